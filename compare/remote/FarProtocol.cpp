/*
 * Encodes and decodes the frames of the far protocol and moves them over descriptors. TWriter
 * appends little-endian fields after a 4-byte length placeholder and a type byte, and Frame fills
 * in the length. TReader takes fields back out of a body and turns any overrun into a failure that
 * stays set and yields zeros. TFrameInput buffers reads until a whole frame is present.
 * TFrameOutput gathers sent frames and writes them from a thread of its own.
 */
#include "FarProtocol.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace FarProtocol {

TFarStat TFarStat::Of(const struct stat& st, bool danglingLink) {
    TFarStat out;
    out.DanglingLink = danglingLink;
    out.Mode = st.st_mode;
    out.Size = st.st_size;
    out.MTime = st.st_mtim.tv_sec;
    // Nanoseconds stay below 10^9, so they fit the u32 the protocol carries.
    out.MTimeNs = uint32_t(st.st_mtim.tv_nsec);
    out.Dev = st.st_dev;
    out.Ino = st.st_ino;
    out.CTime = st.st_ctim.tv_sec;
    out.CTimeNs = uint32_t(st.st_ctim.tv_nsec);
    return out;
}

struct stat TFarStat::AsStat() const {
    struct stat st {};
    st.st_mode = mode_t(Mode);
    st.st_size = off_t(Size);
    st.st_mtim.tv_sec = time_t(MTime);
    st.st_mtim.tv_nsec = long(MTimeNs);
    st.st_dev = dev_t(Dev);
    st.st_ino = ino_t(Ino);
    st.st_ctim.tv_sec = time_t(CTime);
    st.st_ctim.tv_nsec = long(CTimeNs);
    return st;
}

TWriter::TWriter(TMessage type) {
    // Four zero bytes hold the length's place until Frame writes it, once the fields are complete.
    Out.assign(4, '\0');
    Out.push_back(char(type));
}

TWriter& TWriter::U8(uint8_t v) {
    Out.push_back(char(v));
    return *this;
}

TWriter& TWriter::U32(uint32_t v) { return U64Bytes(v, 4); }

TWriter& TWriter::U64(uint64_t v) { return U64Bytes(v, 8); }

TWriter& TWriter::U64Bytes(uint64_t v, int width) {
    // Lowest byte first: U32(0x01020304) appends 04 03 02 01.
    for (int i = 0; i < width; ++i) Out.push_back(char((v >> (8 * i)) & 0xFF));
    return *this;
}

TWriter& TWriter::Bytes(std::string_view v) {
    U32(uint32_t(v.size()));
    Out.append(v);
    return *this;
}

TWriter& TWriter::Stat(const TFarStat& st) {
    // This order must match TReader::Stat exactly, because nothing on the wire marks the fields.
    U32(uint32_t(st.Error)).U8(st.DanglingLink ? 1 : 0).U32(st.Mode).I64(st.Size);
    I64(st.MTime).U32(st.MTimeNs).U64(st.Dev).U64(st.Ino).I64(st.CTime).U32(st.CTimeNs);
    return *this;
}

const std::string& TWriter::Frame() {
    // The length counts the type byte and the fields but not the length bytes themselves.
    // TWriter(mtStat).U64(id).Bytes("ab") is 4+1+8+4+2 = 19 bytes, so 15 is written.
    const uint32_t length = uint32_t(Out.size() - 4);
    for (int i = 0; i < 4; ++i) Out[std::size_t(i)] = char((length >> (8 * i)) & 0xFF);
    return Out;
}

bool TReader::Take(void* out, std::size_t n) {
    // Once Failed is set, every later read fails too, even with bytes left, so the caller checks
    // Bad only once at the end.
    if (Failed || In.size() < n) {
        Failed = true;
        std::memset(out, 0, n);
        return false;
    }
    std::memcpy(out, In.data(), n);
    In.remove_prefix(n);
    return true;
}

uint8_t TReader::U8() {
    unsigned char v;
    Take(&v, 1);
    return v;
}

namespace {

// A little-endian number of T's width from bytes.
template <class T>
T Little(const unsigned char* bytes) {
    T v = 0;
    // Built from the last byte down: bytes 04 03 02 01 give 0x01020304.
    for (int i = int(sizeof(T)) - 1; i >= 0; --i) v = T(v << 8) | bytes[i];
    return v;
}

}  // namespace

uint32_t TReader::U32() {
    unsigned char b[4];
    Take(b, 4);
    return Little<uint32_t>(b);
}

uint64_t TReader::U64() {
    unsigned char b[8];
    Take(b, 8);
    return Little<uint64_t>(b);
}

std::string TReader::Bytes() {
    const uint32_t n = U32();
    // A length beyond what is left fails the reader, and nothing further is consumed.
    if (Failed || In.size() < n) {
        Failed = true;
        return {};
    }
    std::string v(In.substr(0, n));
    In.remove_prefix(n);
    return v;
}

TFarStat TReader::Stat() {
    TFarStat st;
    st.Error = int(U32());
    st.DanglingLink = U8() != 0;
    st.Mode = U32();
    st.Size = I64();
    st.MTime = I64();
    st.MTimeNs = U32();
    st.Dev = U64();
    st.Ino = U64();
    st.CTime = I64();
    st.CTimeNs = U32();
    return st;
}

std::string HelloFrame(std::string_view programVersion) {
    TWriter hello(mtHello);
    for (const char c : Magic) hello.U8(uint8_t(c));
    // Magic, then the protocol version, then the program's version text: the order in which Greet
    // and ServeFar read a hello back.
    hello.U32(Version).Bytes(programVersion);
    return hello.Frame();
}

bool TFrameInput::Fill(std::size_t n) {
    // Consumed frames are dropped only when more bytes are needed, so the buffer does not grow
    // with every frame read.
    if (At > 0 && Buffer.size() - At < n) {
        Buffer.erase(0, At);
        At = 0;
    }
    while (Buffer.size() - At < n) {
        char chunk[64 * 1024];
        const ssize_t got = ::read(Fd, chunk, sizeof chunk);
        if (got < 0) {
            // A read interrupted by a signal is retried, not treated as an end.
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) {
            // Cut off inside a frame: the peer went away in the middle of it.
            errno = Buffer.size() > At ? EPIPE : 0;
            return false;
        }
        Buffer.append(chunk, std::size_t(got));
    }
    return true;
}

bool TFrameInput::Next(uint8_t& type, std::string& body) {
    if (!Fill(4)) return false;
    const uint32_t length =
        Little<uint32_t>(reinterpret_cast<const unsigned char*>(Buffer.data() + At));
    // A length of zero would leave no type byte. A length over MostFrame is refused before any of
    // that frame is buffered.
    if (length == 0 || length > MostFrame) {
        errno = EPROTO;
        return false;
    }
    if (!Fill(4 + std::size_t(length))) return false;
    type = uint8_t(Buffer[At + 4]);
    // The body follows the length and type bytes and is one byte shorter than the length.
    body.assign(Buffer, At + 5, length - 1);
    // The frame's bytes stay in Buffer until a later Fill needs room.
    At += 4 + length;
    return true;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // A write may take only part of the data; the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

TFrameOutput::TFrameOutput(int fd, std::function<void(int)> failed)
    : Fd(fd), Failed(std::move(failed)), Writer([this] { Run(); }) {}

TFrameOutput::~TFrameOutput() {
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Ending = true;
        Wake.notify_one();
    }
    // Run returns only once Pending is empty, so everything sent before destruction is written
    // first, unless a write has already failed.
    Writer.join();
}

void TFrameOutput::Send(std::string_view frame) {
    const std::lock_guard<std::mutex> guard(Lock);
    // After a failed write, nothing takes Pending any more, so frames are dropped instead of
    // piling up.
    if (Broken) return;
    Pending += frame;
    Wake.notify_one();
}

void TFrameOutput::Run() {
    ::pthread_setname_np(::pthread_self(), "vellum-send");
    std::string out;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(Lock);
            Wake.wait(guard, [this] { return !Pending.empty() || Ending; });
            // Pending can be empty here only when Ending is set: the normal way out.
            if (Pending.empty()) return;
            // Swapping the batch out lets Send keep appending while this batch is written without
            // the lock.
            out.swap(Pending);
        }
        if (!WriteAll(Fd, out)) {
            const int err = errno;
            {
                const std::lock_guard<std::mutex> guard(Lock);
                Broken = true;
                Pending.clear();
            }
            // Called outside the lock, and once only, since the thread ends right after.
            Failed(err);
            return;
        }
        out.clear();
    }
}

}  // namespace FarProtocol
