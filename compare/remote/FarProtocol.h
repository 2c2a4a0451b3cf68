#pragma once

// The protocol between vellum-check and the program it starts on the far
// machine (`vellum-check --serve`, reached by ssh), over the pipe ssh gives.
//
// Everything travels in frames: a 4-byte length (little-endian) of what
// follows, then one byte of message type, then the message's fields. Numbers
// are little-endian and of fixed width (u8, u32, u64, i64); a byte string is
// a u32 length and that many bytes. Paths and names are such byte strings,
// exactly the bytes of the file system: no name ever passes through the far
// shell's command line, so none can become a command there, and a name that
// is not UTF-8 or holds a newline arrives as it is. A frame longer than
// MostFrame is an error of the peer, never read.
//
// Both ends send mtHello first, without waiting for the other's: the magic
// bytes, the protocol's version and the program's version text. A peer whose
// first bytes are not the magic is no vellum-check; one of another protocol
// version is refused by both ends (the far end sends its hello and ends), and
// the user is told both versions. Nothing else is negotiated.
//
// Then the near end sends requests, each with a number of its own choosing
// (unique while it is open), and the far end answers each by that number, in
// whatever order its work finishes: many requests may be in flight, so that
// the latency of the link is paid once for many folders and files.
//
//   mtList  u64 id, bytes path          -> one or more mtListed, the last one with
//                                          u8 last = 1
//   mtStat  u64 id, bytes path          -> mtStated
//   mtHash  u64 id, u8 kind, bytes path -> mtHashed
//
//   mtListed  u64 id, u8 last, u32 openError, u32 listError, u32 count, count x entry
//             openError: errno of opening path as a folder (links followed);
//             listError: errno of what stopped reading it (entries so far are sent).
//             entry: bytes name, u8 d_type, stat
//   mtStated  u64 id, stat
//   mtHashed  u64 id, u32 errno, bytes reason, i64 size, i64 mtime s, u32 mtime ns,
//             u8 kind, bytes digest (size and times as the open file had them)
//             errno 0 with a reason: the engine's own reason (not a regular file);
//             errno 0 and no reason: digest of size bytes.
//   stat:     u32 errno (0: found), u8 link (1: a link that leads nowhere, stat of
//             the link itself), u32 mode, i64 size, i64 mtime s, u32 mtime ns,
//             u64 dev, u64 ino, i64 ctime s, u32 ctime ns
//             A stat follows links; a dangling link is stat'ed as itself.
//
// The far end only reads: it opens files and folders read-only and writes
// nothing but frames to its standard output. It ends when its standard input
// ends (the near end closed the pipe, ssh went away), whatever it is doing.

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace FarProtocol {

inline constexpr char Magic[8] = {'V', 'E', 'L', 'L', 'U', 'M', 'F', 'P'};
inline constexpr uint32_t Version = 1;
inline constexpr uint32_t MostFrame = 16u << 20;
// Entries of a listing sent in one frame, at most.
inline constexpr uint32_t ListChunk = 2048;

enum TMessage : uint8_t {
    mtHello = 1,
    mtList = 2,
    mtStat = 3,
    mtHash = 4,
    mtListed = 0x82,
    mtStated = 0x83,
    mtHashed = 0x84,
};

// What a far stat found.
struct TFarStat {
    int Error = 0;  // errno; 0 when found
    bool DanglingLink = false;
    uint32_t Mode = 0;
    int64_t Size = 0;
    int64_t MTime = 0;
    uint32_t MTimeNs = 0;
    uint64_t Dev = 0;
    uint64_t Ino = 0;
    int64_t CTime = 0;
    uint32_t CTimeNs = 0;

    static TFarStat Of(const struct stat& st, bool danglingLink);
    // As a local struct stat, for the checks made on both kinds of counterpart.
    struct stat AsStat() const;
    bool Folder() const { return Error == 0 && S_ISDIR(Mode); }
};

// Builds one frame.
class TWriter {
public:
    explicit TWriter(TMessage type);
    TWriter& U8(uint8_t v);
    TWriter& U32(uint32_t v);
    TWriter& U64(uint64_t v);
    TWriter& I64(int64_t v) { return U64(uint64_t(v)); }
    TWriter& Bytes(std::string_view v);
    TWriter& Stat(const TFarStat& st);
    // The whole frame, its length filled in.
    const std::string& Frame();

private:
    // The low width bytes of v, little-endian.
    TWriter& U64Bytes(uint64_t v, int width);
    std::string Out;
};

// Reads the fields of one frame's body (after its type); a read beyond the
// end sets Bad and yields zeros, so that a short frame is told, never
// overrun.
class TReader {
public:
    explicit TReader(std::string_view body) : In(body) {}
    uint8_t U8();
    uint32_t U32();
    uint64_t U64();
    int64_t I64() { return int64_t(U64()); }
    std::string Bytes();
    TFarStat Stat();
    bool Bad() const { return Failed; }

private:
    bool Take(void* out, std::size_t n);
    std::string_view In;
    bool Failed = false;
};

// The hello of this program.
std::string HelloFrame(std::string_view programVersion);

// Reads whole frames from a descriptor through a buffer of its own.
class TFrameInput {
public:
    explicit TFrameInput(int fd) : Fd(fd) {}
    // The next frame's type and body; false at the end of the input (errno
    // 0, also for one cut off inside a frame: EPIPE then) or on an error
    // (errno set; EPROTO for a frame too long or empty).
    bool Next(uint8_t& type, std::string& body);

private:
    // Until at least n bytes are buffered; false at the end or an error.
    bool Fill(std::size_t n);
    int Fd;
    std::string Buffer;
    std::size_t At = 0;
};
// Writes all of data to fd; false with errno on failure.
bool WriteAll(int fd, std::string_view data);

// Frames to a descriptor, gathered and written by a thread of its own, so
// that many small frames leave in few writes and no sender waits for the
// pipe. failed is called once, on that thread, when a write fails (errno);
// the frames sent after that go nowhere.
class TFrameOutput {
public:
    TFrameOutput(int fd, std::function<void(int)> failed);
    // Writes what has been sent, then ends the thread (and closes nothing).
    ~TFrameOutput();
    TFrameOutput(const TFrameOutput&) = delete;
    TFrameOutput& operator=(const TFrameOutput&) = delete;
    void Send(std::string_view frame);

private:
    void Run();
    const int Fd;
    const std::function<void(int)> Failed;
    std::mutex Lock;
    std::condition_variable Wake;
    std::string Pending;
    bool Ending = false;
    bool Broken = false;
    std::thread Writer;
};

}  // namespace FarProtocol
