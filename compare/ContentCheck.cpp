#include "ContentCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "DisplayText.h"

namespace {

// Bytes per read; two such buffers are all the memory a check needs,
// whatever the size of the files.
constexpr std::size_t BlockSize = 256 * 1024;
// Bytes of both files compared by the first pass before the second pass
// compares them again: small enough to be still in the page cache, whatever
// else the machine does, large enough to keep the disk reading ahead.
constexpr uint64_t SecondPassWindow = 16 * 1024 * 1024;

class TFd {
public:
    explicit TFd(int fd) : Fd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
    int Get() const { return Fd; }

private:
    int Fd;
};

// Opens file for reading. O_NONBLOCK keeps a FIFO or a device from stalling
// the open; anything that is not a regular file is refused before a byte is
// read. Returns -1 with error set when it cannot be had.
int OpenRegular(const TFileRef& file, struct stat& st, int& err) {
    const int fd = ::openat(file.DirFd, file.Name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        err = 0;
        ::close(fd);
        return -1;
    }
    return fd;
}

// The failure of OpenRegular with err; 0 is a file that is not regular.
[[noreturn]] void ThrowOpenError(const TFileRef& file, int err) {
    if (err == 0) throw TFileError(file, std::string(FailureReason::NotRegular));
    throw TFileError(file, SystemText(err), err);
}

// Reads the block at offset of a file expected to hold `expected` bytes
// there, asking for `request` (expected, or one more on the last block, to
// notice a file that has grown). A short read after the expected bytes is
// the end of a regular file, which saves a read that would return 0.
std::size_t ReadBlock(int fd, const TFileRef& file, char* buffer, uint64_t offset,
                      std::size_t expected, std::size_t request) {
    std::size_t got = 0;
    while (got < request) {
        const ssize_t n = ::pread(fd, buffer + got, request - got, off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw TFileError(file, SystemText(errno), errno);
        }
        if (n == 0) break;
        got += std::size_t(n);
        if (got >= expected) break;
    }
    if (got < expected) throw TFileError(file, std::string(FailureReason::EndedEarly));
    return got;
}

char* Buffer(int which) {
    static thread_local std::unique_ptr<char[]> buffers[2];
    // Not zeroed: a page of it costs memory only once a read has filled it,
    // so a reader of small files keeps a few pages, not two whole blocks.
    if (!buffers[which]) buffers[which] = std::make_unique_for_overwrite<char[]>(BlockSize + 1);
    return buffers[which].get();
}

// Two regular files open for the content check.
class TOpenPair {
public:
    TOpenPair(const TFileRef& fileA, const TFileRef& fileB, const TBetweenBlocks* between,
              TCheckPlace* place = nullptr);
    bool SameSize() const { return SizeA == SizeB; }
    // One full pass over both files from their start; the files must have
    // the same size.
    bool SameBytes() const { return SameRange(0); }
    // Two full passes, the second only when the first finds the files
    // equal, as two calls of SameBytes make. They go window by window: each
    // window is compared a second time at once, while it is still in the
    // page cache, so files bigger than memory are read from the disk once,
    // not twice. Every byte is still read and compared in both passes.
    // The first pass hands what it reads of the first file to firstBytes.
    bool SameBytesTwice(std::atomic<uint64_t>* compared, const TSourceBytes* firstBytes) const;
    const struct stat& StatA() const { return StA; }
    const struct stat& StatB() const { return StB; }

private:
    static int Open(const TFileRef& fileA, struct stat& stA, const TFileRef& fileB,
                    TCheckPlace* place);
    static int OpenOrThrow(const TFileRef& file, struct stat& st, TCheckPlace* place);
    static void At(TCheckPlace* place, TPairSide side) {
        if (place) place->At(side);
    }
    // Compares the bytes of [from, the next window's start or the end).
    // Past the last block one more byte is asked for, to notice a file that
    // has grown since it was opened. compared, when set, grows by each
    // block compared. Bytes of the first file found equal go to bytesA
    // when given.
    bool SameRange(uint64_t from, uint64_t window = ~uint64_t(0),
                   std::atomic<uint64_t>* compared = nullptr,
                   const TSourceBytes* bytesA = nullptr) const;

    const TFileRef& FileA;
    const TFileRef& FileB;
    const TBetweenBlocks* Between;
    TCheckPlace* const Place;
    struct stat StA, StB;
    TFd A, B;
    uint64_t SizeA, SizeB;
};

int TOpenPair::OpenOrThrow(const TFileRef& file, struct stat& st, TCheckPlace* place) {
    At(place, psTarget);
    int err = 0;
    const int fd = OpenRegular(file, st, err);
    if (fd < 0) ThrowOpenError(file, err);
    return fd;
}

int TOpenPair::Open(const TFileRef& fileA, struct stat& stA, const TFileRef& fileB,
                    TCheckPlace* place) {
    At(place, psSource);
    int err = 0;
    const int fd = OpenRegular(fileA, stA, err);
    if (fd >= 0) return fd;
    // When neither opens, the failure told is the second file's: the
    // counterpart, which the result line names. An identical dangling link
    // on both sides then gives a line and a reason about the same file.
    struct stat stB;
    int errB = 0;
    At(place, psTarget);
    const int fdB = OpenRegular(fileB, stB, errB);
    if (fdB < 0) ThrowOpenError(fileB, errB);
    ::close(fdB);
    ThrowOpenError(fileA, err);
}

TOpenPair::TOpenPair(const TFileRef& fileA, const TFileRef& fileB, const TBetweenBlocks* between,
                     TCheckPlace* place)
    : FileA(fileA),
      FileB(fileB),
      Between(between && *between ? between : nullptr),
      Place(place),
      A(Open(fileA, StA, fileB, place)),
      B(OpenOrThrow(fileB, StB, place)),
      SizeA(uint64_t(StA.st_size)),
      SizeB(uint64_t(StB.st_size)) {
    if (SizeA > BlockSize && SizeA == SizeB) {
        ::posix_fadvise(A.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        ::posix_fadvise(B.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

bool TOpenPair::SameRange(uint64_t from, uint64_t window, std::atomic<uint64_t>* compared,
                          const TSourceBytes* bytesA) const {
    char* bufferA = Buffer(0);
    char* bufferB = Buffer(1);
    const uint64_t to = SizeA - from > window ? from + window : SizeA;
    uint64_t done = from;
    while (true) {
        // Said of the counterpart, the file the result line names.
        if (Between && done != 0 && (*Between)()) throw TCheckStopped(FileB);
        const uint64_t remaining = to - done;
        const bool last = remaining <= BlockSize;
        const bool end = last && to == SizeA;
        const std::size_t expected = last ? std::size_t(remaining) : BlockSize;
        const std::size_t request = end ? expected + 1 : expected;
        At(Place, psSource);
        const std::size_t gotA = ReadBlock(A.Get(), FileA, bufferA, done, expected, request);
        At(Place, psTarget);
        const std::size_t gotB = ReadBlock(B.Get(), FileB, bufferB, done, expected, request);
        // More than expected: a file has grown since it was opened, so the
        // lengths read differ from the ones that were equal.
        if (gotA != expected || gotB != expected) return false;
        if (std::memcmp(bufferA, bufferB, expected) != 0) return false;
        if (compared) compared->fetch_add(expected, std::memory_order_relaxed);
        if (bytesA) (*bytesA)(bufferA, expected);
        if (last) return true;
        done += expected;
    }
}

bool TOpenPair::SameBytesTwice(std::atomic<uint64_t>* compared,
                               const TSourceBytes* firstBytes) const {
    for (uint64_t from = 0;; from += SecondPassWindow) {
        if (!SameRange(from, SecondPassWindow, compared, firstBytes) ||
            !SameRange(from, SecondPassWindow))
            return false;
        if (SizeA - from <= SecondPassWindow) return true;
    }
}

}  // namespace

std::string TFileRef::Text() const {
    std::string text;
    if (FolderText) text.append(*FolderText).append("/");
    AppendDisplayText(text, Name);
    return text;
}

std::string TFileRef::Bytes() const {
    std::string bytes;
    if (FolderPath) bytes.append(*FolderPath).append("/");
    bytes += Name;
    return bytes;
}

TContentCheck CompareContents(const TFileRef& source, const TFileRef& target,
                              const TBetweenBlocks& between, std::atomic<uint64_t>* compared,
                              const TSourceBytes* sourceBytes, TCheckPlace* place) {
    const TOpenPair files(source, target, &between, place);
    TContentCheck check;
    check.Source = TFileIdentity::Of(files.StatA());
    check.Target = TFileIdentity::Of(files.StatB());
    check.Equal = files.SameSize() && files.SameBytesTwice(compared, sourceBytes);
    return check;
}

bool SameContents(const TFileRef& fileA, const TFileRef& fileB) {
    const TOpenPair files(fileA, fileB, nullptr);
    return files.SameSize() && files.SameBytes();
}
