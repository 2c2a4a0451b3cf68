#include "Comparison.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "DisplayText.h"

namespace {

// Bytes per read of the content check; two such buffers are all the memory
// it needs, whatever the size of the files.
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

[[noreturn]] void ThrowFileError(const std::string& path, int err) {
    throw TFileError(path + ": " + std::strerror(err));
}

// Opens path for the content check. O_NONBLOCK keeps a FIFO or a device
// from stalling the open; anything that is not a regular file is refused
// before a byte is read.
int OpenRegular(const std::string& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) ThrowFileError(path, errno);
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ThrowFileError(path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw TFileError(path + ": not a regular file");
    }
    return fd;
}

// Reads the block at offset of a file expected to hold `expected` bytes
// there, asking for `request` (expected, or one more on the last block, to
// notice a file that has grown). A short read after the expected bytes is
// the end of a regular file, which saves a read that would return 0.
std::size_t ReadBlock(int fd, const std::string& path, char* buffer, uint64_t offset,
                      std::size_t expected, std::size_t request) {
    std::size_t got = 0;
    while (got < request) {
        const ssize_t n = ::pread(fd, buffer + got, request - got, off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowFileError(path, errno);
        }
        if (n == 0) break;
        got += std::size_t(n);
        if (got >= expected) break;
    }
    if (got < expected) throw TFileError(path + ": file ended early");
    return got;
}

char* Buffer(int which) {
    static thread_local std::unique_ptr<char[]> buffers[2];
    if (!buffers[which]) buffers[which] = std::make_unique<char[]>(BlockSize + 1);
    return buffers[which].get();
}

void AppendNumber(std::string& out, long long value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// Two regular files open for the content check, their sizes known equal
// or not from the open descriptors.
class TOpenPair {
public:
    TOpenPair(const std::string& pathA, const std::string& pathB);
    bool SameSize() const { return SizeA == SizeB; }
    // One full pass over both files from their start; the files must have
    // the same size. Throws TFileError when either cannot be read in full.
    bool SameBytes() const { return SameRange(0); }
    // Two full passes, the second only when the first finds the files
    // equal, as two calls of SameBytes make. They go window by window: each
    // window is compared a second time at once, while it is still in the
    // page cache, so files bigger than memory are read from the disk once,
    // not twice. Every byte is still read and compared in both passes.
    bool SameBytesTwice() const;

private:
    // Compares the bytes of [from, the next window's start or the end).
    // Past the last block one more byte is asked for, to notice a file that
    // has grown since it was opened.
    bool SameRange(uint64_t from, uint64_t window = ~uint64_t(0)) const;

    const std::string& PathA;
    const std::string& PathB;
    struct stat StA, StB;
    TFd A, B;
    uint64_t SizeA, SizeB;
};

TOpenPair::TOpenPair(const std::string& pathA, const std::string& pathB)
    : PathA(pathA),
      PathB(pathB),
      A(OpenRegular(pathA, StA)),
      B(OpenRegular(pathB, StB)),
      SizeA(uint64_t(StA.st_size)),
      SizeB(uint64_t(StB.st_size)) {
    if (SizeA > BlockSize && SizeA == SizeB) {
        ::posix_fadvise(A.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        ::posix_fadvise(B.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

bool TOpenPair::SameRange(uint64_t from, uint64_t window) const {
    char* bufferA = Buffer(0);
    char* bufferB = Buffer(1);
    const uint64_t to = SizeA - from > window ? from + window : SizeA;
    uint64_t done = from;
    while (true) {
        const uint64_t remaining = to - done;
        const bool last = remaining <= BlockSize;
        const bool end = last && to == SizeA;
        const std::size_t expected = last ? std::size_t(remaining) : BlockSize;
        const std::size_t request = end ? expected + 1 : expected;
        const std::size_t gotA = ReadBlock(A.Get(), PathA, bufferA, done, expected, request);
        const std::size_t gotB = ReadBlock(B.Get(), PathB, bufferB, done, expected, request);
        // More than expected: a file has grown since it was opened, so the
        // lengths read differ from the ones that were equal.
        if (gotA != expected || gotB != expected) return false;
        if (std::memcmp(bufferA, bufferB, expected) != 0) return false;
        if (last) return true;
        done += expected;
    }
}

bool TOpenPair::SameBytesTwice() const {
    for (uint64_t from = 0;; from += SecondPassWindow) {
        if (!SameRange(from, SecondPassWindow) || !SameRange(from, SecondPassWindow)) return false;
        if (SizeA - from <= SecondPassWindow) return true;
    }
}

// The 2-second step of a time in seconds. The shift of a negative value
// rounds down (C++20), so times before 1970 fall into the right step.
time_t TimeStep(time_t t) { return t >> 1; }

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

enum TEntryKind { ekGone, ekFolder, ekFile, ekUnreadable };

// What the entry name of the folder dirFd is: a folder when stat (links
// followed) says so, a file otherwise; a dangling link is a file with its
// own size and time. ekGone when it vanished since the listing;
// ekUnreadable when it is there but cannot be examined (the folder grants
// no search right), which a user must still see.
TEntryKind Examine(int dirFd, const char* name, unsigned char type, struct stat& st) {
    if (type == DT_DIR) return ekFolder;
    int flags = 0;
    // Anything but a link or an unknown type is what lstat sees, and lstat
    // of a regular file costs the same without the link question.
    if (type != DT_LNK && type != DT_UNKNOWN) flags = AT_SYMLINK_NOFOLLOW;
    if (::fstatat(dirFd, name, &st, flags) != 0 &&
        (flags != 0 || ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0))
        return errno == ENOENT ? ekGone : ekUnreadable;
    return S_ISDIR(st.st_mode) ? ekFolder : ekFile;
}

}  // namespace

TComparison::TComparison(TRunView& view, const TZeilenfarbe& red, const TZeilenfarbe& green,
                         TDateText dateText)
    : View(view), Red(red), Green(green), DateText(std::move(dateText)) {}

TComparison::~TComparison() { CloseTargetFolder(); }

void TComparison::SucheInVerzeichnis(const std::string& folder, const std::string& sourceRoot,
                                     const std::string& targetRoot) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The open counterpart folder is only trusted within one walk: between
    // runs the comparison tree may have changed.
    struct TWalking {
        TComparison& Self;
        bool Outer;
        ~TWalking() {
            if (Outer) {
                Self.Walking = false;
                Self.CloseTargetFolder();
            }
        }
    } walking{*this, !Walking};
    Walking = true;
    Walk(fd, folder, sourceRoot, targetRoot);
}

void TComparison::CloseTargetFolder() {
    if (Counterpart.Fd >= 0) ::close(Counterpart.Fd);
    Counterpart = TCounterpartFolder{};
}

void TComparison::UseTargetFolder() {
    if (Counterpart.Known && Counterpart.Path == TargetFolder) return;
    CloseTargetFolder();
    Counterpart.Known = true;
    Counterpart.Path = TargetFolder;
    AppendDisplayText(Counterpart.Text, TargetFolder);
    // A counterpart folder that cannot be opened (missing, no right to
    // search it, a path too long) finds no file, as a lookup of the whole
    // path would not. An empty counterpart folder makes the path "/name".
    if (Walking)
        Counterpart.Fd = ::open(TargetFolder.empty() ? "/" : TargetFolder.c_str(),
                                O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool TComparison::StatTarget(const std::string& name, struct stat& st) {
    if (!Walking) {
        // A dangling link fails stat; lstat then finds it, as the walk
        // lists such a link on the source side.
        TargetFile.assign(TargetFolder).append("/").append(name);
        return ::stat(TargetFile.c_str(), &st) == 0 || ::lstat(TargetFile.c_str(), &st) == 0;
    }
    if (Counterpart.Fd < 0) return false;
    return ::fstatat(Counterpart.Fd, name.c_str(), &st, 0) == 0 ||
           ::fstatat(Counterpart.Fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void TComparison::Walk(int dirFd, const std::string& folder, const std::string& sourceRoot,
                       const std::string& targetRoot) {
    struct stat self;
    if (::fstat(dirFd, &self) != 0) {
        ::close(dirFd);
        return;
    }
    const std::pair<dev_t, ino_t> key(self.st_dev, self.st_ino);
    if (std::find(Ancestors.begin(), Ancestors.end(), key) != Ancestors.end()) {
        ::close(dirFd);
        return;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    Ancestors.push_back(key);
    struct TListing {
        DIR* Dir;
        std::vector<std::pair<dev_t, ino_t>>& Ancestors;
        ~TListing() {
            ::closedir(Dir);
            Ancestors.pop_back();
        }
    } listing{dir, Ancestors};

    // The folder's display text serves all its files.
    std::string folderText;
    AppendDisplayText(folderText, folder);
    TDirEntry entry;
    std::string subfolder;
    struct stat st;
    // A read error of the listing ends it like its end: what was listed
    // has been handled, the rest cannot be reached.
    while (const dirent* d = ::readdir(dir)) {
        const char* name = d->d_name;
        if (IsDotOrDotDot(name)) continue;
        if (AbortRequested) return;
        const TEntryKind kind = Examine(::dirfd(dir), name, d->d_type, st);
        switch (kind) {
            case ekGone:
                break;
            case ekFolder:
                if (View.SubfoldersChecked() && name[0] != '.') {
                    subfolder.assign(folder).append("/").append(name);
                    const int fd = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    if (fd >= 0) Walk(fd, subfolder, sourceRoot, targetRoot);
                    ++Counters.FolderCount;
                }
                break;
            case ekFile:
            case ekUnreadable: {
                ++Counters.FileCount;
                entry.Name.assign(name);
                entry.Unreadable = kind == ekUnreadable;
                entry.Size = entry.Unreadable ? 0 : st.st_size;
                entry.MTime = entry.Unreadable ? 0 : st.st_mtime;
                ListingLine.assign(folderText).append("/");
                AppendDisplayText(ListingLine, entry.Name);
                if (entry.Unreadable) {
                    ListingLine += ", ?, ?";
                } else {
                    ListingLine += ", ";
                    AppendNumber(ListingLine, entry.Size);
                    ListingLine += ", ";
                    DateText.AppendTo(ListingLine, entry.MTime);
                }
                View.AddListing(ListingLine);
                const bool problem = CompareFile(folder, sourceRoot, targetRoot, entry);
                Log(problem);
                ShowFileCounters();
                break;
            }
        }
        View.ProcessMessages();
    }
}

void TComparison::ShowFileCounters() {
    View.ShowCounter(ctFileCount, Counters.FileCount);
    View.ShowCounter(ctFolderCount, Counters.FolderCount);
    View.ShowCounter(ctNotFoundCount, Counters.NotFoundCount);
    View.ShowCounter(ctDateDiffCount, Counters.DateDiffCount);
    View.ShowCounter(ctSizeDiffCount, Counters.SizeDiffCount);
    View.ShowCounter(ctCompareErrorCount, Counters.CompareErrorCount);
}

void TComparison::Log(bool problem) {
    if (!LogFile) return;
    if (Mode == LogAll || (Mode == LogErrors && problem)) {
        LogFile->WriteLine(ListingLine);
        LogFile->WriteLine(ResultLine);
    }
}

bool TComparison::CompareFile(const std::string& folder, const std::string& sourceRoot,
                              const std::string& targetRoot, const TDirEntry& entry) {
    const std::size_t rootLength = std::min(sourceRoot.size(), folder.size());
    TargetFolder.assign(targetRoot).append(folder, rootLength);
    UseTargetFolder();

    struct stat st;
    const bool found = StatTarget(entry.Name, st);
    ResultLine.clear();
    const auto appendTargetFile = [&] {
        ResultLine.append(Counterpart.Text).append("/");
        AppendDisplayText(ResultLine, entry.Name);
    };
    if (!found) {
        ResultLine += "File Not Found:";
        appendTargetFile();
        View.AddResult(ResultLine, Red);
        ++Counters.NotFoundCount;
        return true;
    }

    bool problem = false;
    bool openError = false;
    if (entry.Unreadable) {
        // Nothing of the source file can be compared: it counts as a file
        // that could not be opened, whatever the content option says.
        problem = true;
        openError = true;
        CountOpenError();
    } else {
        CompareFound(folder, entry, st, problem, openError);
    }

    if (openError)
        ResultLine += "OPEN: ";
    else if (problem)
        ResultLine += "ERROR: ";
    appendTargetFile();
    ResultLine += ", ";
    AppendNumber(ResultLine, st.st_size);
    ResultLine += ", ";
    DateText.AppendTo(ResultLine, st.st_mtime);
    View.AddResult(ResultLine, problem ? Red : Green);
    return problem;
}

void TComparison::CompareFound(const std::string& folder, const TDirEntry& entry,
                               const struct stat& st, bool& problem, bool& openError) {
    if (TimeStep(entry.MTime) != TimeStep(st.st_mtime)) {
        ++Counters.DateDiffCount;
        problem = true;
    }
    if (entry.Size != int64_t(st.st_size)) {
        ++Counters.SizeDiffCount;
        problem = true;
    }
    if (Suchmethode) {
        try {
            // Two passes, as two calls of AreFileEqual would make, but
            // through one opening of each file: on a tree of small files the
            // opens cost more than the reads.
            SourceFile.assign(folder).append("/").append(entry.Name);
            TargetFile.assign(TargetFolder).append("/").append(entry.Name);
            const TOpenPair files(SourceFile, TargetFile);
            if (!files.SameSize() || !files.SameBytesTwice()) {
                ++Counters.CompareErrorCount;
                problem = true;
            }
        } catch (const TFileError&) {
            problem = true;
            openError = true;
            CountOpenError();
        }
    }
}

void TComparison::CountOpenError() {
    ++Counters.OpenErrorCount;
    View.ShowCounter(ctOpenErrorCount, Counters.OpenErrorCount);
}

bool TComparison::AreFileEqual(const std::string& fileA, const std::string& fileB) {
    const TOpenPair files(fileA, fileB);
    return files.SameSize() && files.SameBytes();
}
