#include "Comparison.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "CounterpartLookup.h"
#include "DisplayText.h"
#include "ReadAhead.h"
#include "WalkRelay.h"

namespace {

// Bytes per read of the content check; two such buffers are all the memory
// it needs, whatever the size of the files.
constexpr std::size_t BlockSize = 256 * 1024;
// Bytes of both files compared by the first pass before the second pass
// compares them again: small enough to be still in the page cache, whatever
// else the machine does, large enough to keep the disk reading ahead.
constexpr uint64_t SecondPassWindow = 16 * 1024 * 1024;
// Names of a folder read before the walk examines them: enough for the
// lookups of their counterparts to keep ahead of the walk, little memory
// whatever the size of the folder.
constexpr std::size_t ListingStretch = 1024;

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

// The system's text for errno err; safe on any thread, unlike strerror.
std::string SystemText(int err) {
    char buffer[256];
    return ::strerror_r(err, buffer, sizeof buffer);
}

void SetFailure(TOutcome& outcome, TOutcomeFlag flag, std::string path, int err) {
    outcome.Flags |= flag;
    outcome.Path = std::move(path);
    outcome.Reason = SystemText(err);
}

// A file named relative to an open folder, with what the user reads of its
// path made only when something fails.
struct TFileRef {
    int DirFd;                      // AT_FDCWD with a whole path as Name
    const char* Name;               // bytes
    const std::string* FolderText;  // display text of the folder; null with a whole path
    std::string Text() const {
        std::string text;
        if (FolderText) text.append(*FolderText).append("/");
        AppendDisplayText(text, Name);
        return text;
    }
};

[[noreturn]] void ThrowFileError(const TFileRef& file, int err) {
    throw TFileError(file.Text(), SystemText(err));
}

// Opens file for the content check. O_NONBLOCK keeps a FIFO or a device
// from stalling the open; anything that is not a regular file is refused
// before a byte is read.
int OpenRegular(const TFileRef& file, struct stat& st) {
    const int fd = ::openat(file.DirFd, file.Name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) ThrowFileError(file, errno);
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ThrowFileError(file, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw TFileError(file.Text(), "not a regular file");
    }
    return fd;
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
            ThrowFileError(file, errno);
        }
        if (n == 0) break;
        got += std::size_t(n);
        if (got >= expected) break;
    }
    if (got < expected) throw TFileError(file.Text(), "file ended early");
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
    // stop, when given, ends a pass between two blocks with a TFileError;
    // tick, when given and set, is called between two blocks.
    TOpenPair(const TFileRef& fileA, const TFileRef& fileB, const std::atomic<bool>* stop = nullptr,
              const std::function<void()>* tick = nullptr);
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
    const struct stat& StatA() const { return StA; }
    const struct stat& StatB() const { return StB; }

private:
    // Compares the bytes of [from, the next window's start or the end).
    // Past the last block one more byte is asked for, to notice a file that
    // has grown since it was opened.
    bool SameRange(uint64_t from, uint64_t window = ~uint64_t(0)) const;

    const TFileRef& FileA;
    const TFileRef& FileB;
    const std::atomic<bool>* Stop;
    const std::function<void()>* Tick;
    struct stat StA, StB;
    TFd A, B;
    uint64_t SizeA, SizeB;
};

TOpenPair::TOpenPair(const TFileRef& fileA, const TFileRef& fileB, const std::atomic<bool>* stop,
                     const std::function<void()>* tick)
    : FileA(fileA),
      FileB(fileB),
      Stop(stop),
      Tick(tick && *tick ? tick : nullptr),
      A(OpenRegular(fileA, StA)),
      B(OpenRegular(fileB, StB)),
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
        if (Stop && Stop->load(std::memory_order_relaxed))
            throw TFileError(FileA.Text(), "stopped");
        if (Tick && done != from) (*Tick)();
        const uint64_t remaining = to - done;
        const bool last = remaining <= BlockSize;
        const bool end = last && to == SizeA;
        const std::size_t expected = last ? std::size_t(remaining) : BlockSize;
        const std::size_t request = end ? expected + 1 : expected;
        const std::size_t gotA = ReadBlock(A.Get(), FileA, bufferA, done, expected, request);
        const std::size_t gotB = ReadBlock(B.Get(), FileB, bufferB, done, expected, request);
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
// err is the errno of ekUnreadable.
TEntryKind Examine(int dirFd, const char* name, unsigned char type, struct stat& st, int& err) {
    if (type == DT_DIR) return ekFolder;
    int flags = 0;
    // Anything but a link or an unknown type is what lstat sees, and lstat
    // of a regular file costs the same without the link question.
    if (type != DT_LNK && type != DT_UNKNOWN) flags = AT_SYMLINK_NOFOLLOW;
    if (::fstatat(dirFd, name, &st, flags) != 0 &&
        (flags != 0 || ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)) {
        err = errno;
        return err == ENOENT ? ekGone : ekUnreadable;
    }
    return S_ISDIR(st.st_mode) ? ekFolder : ekFile;
}

}  // namespace

bool CheckAhead(TReadAhead::TFile sourceFile, TReadAhead::TFile targetFile,
                const std::atomic<bool>& stop, TAheadCheck& check) {
    try {
        const TFileRef source{sourceFile.Folder, sourceFile.Name, nullptr};
        const TFileRef target{targetFile.Folder, targetFile.Name, nullptr};
        const TOpenPair files(source, target, &stop);
        check.Source = TFileIdentity::Of(files.StatA());
        check.Target = TFileIdentity::Of(files.StatB());
        check.Equal = files.SameSize() && files.SameBytesTwice();
        return true;
    } catch (const TFileError&) {
        // Left to the walk, which finds out why and says so.
        return false;
    }
}

TPairCheck CheckPair(const TRunOptions& options, int sourceFd, const std::string& sourceText,
                     const TCounterpartFolder& counterpart, const TDirEntry& entry,
                     const TAheadCheck* ahead) {
    TPairCheck check;
    TOutcome& outcome = check.Outcome;
    const char* name = entry.Name.c_str();
    // A content check made ahead is of the source file as it was read: it
    // stands only for the file the walk examined, never with the size and
    // time of another.
    struct stat source;
    const bool sourceAsRead = ahead && options.Suchmethode &&
                              (entry.Examined ? entry.Identity == ahead->Source
                                              : ::fstatat(sourceFd, name, &source, 0) == 0 &&
                                                    TFileIdentity::Of(source) == ahead->Source);
    const bool aheadStands = ahead && options.AheadStands && counterpart.Fd >= 0 &&
                             (!options.Suchmethode || sourceAsRead);
    TFileIdentity target;
    int err = counterpart.Error;
    bool found = false;
    if (aheadStands) {
        found = !ahead->TargetMissing;
        if (found)
            target = ahead->Target;
        else
            err = ENOENT;
    } else if (counterpart.Fd >= 0) {
        struct stat st;
        found = LookUpCounterpart(counterpart.Fd, name, st);
        if (found)
            target = TFileIdentity::Of(st);
        else
            err = errno;
    }
    if (!found) {
        if (IsMissing(err)) {
            outcome.Flags = ofNotFound;
        } else {
            // The counterpart folder is there but may not be searched: nothing
            // is known of the file, which is no proof that it is missing.
            SetFailure(outcome, ofNotOpened,
                       counterpart.Fd >= 0
                           ? TFileRef{counterpart.Fd, name, &counterpart.Text}.Text()
                           : counterpart.Text,
                       err);
        }
        return check;
    }
    check.TargetKnown = true;
    check.TargetSize = target.Size;
    check.TargetTime = target.MTime.tv_sec;

    if (entry.StatError != 0) {
        // Nothing of the source file can be compared: it counts as a file
        // that could not be opened, whatever the content option says.
        SetFailure(outcome, ofNotOpened, TFileRef{sourceFd, name, &sourceText}.Text(),
                   entry.StatError);
        return check;
    }
    if (TimeStep(entry.MTime) != TimeStep(check.TargetTime)) outcome.Flags |= ofTime;
    if (entry.Size != int64_t(check.TargetSize)) outcome.Flags |= ofSize;
    if (options.Suchmethode) {
        if (sourceAsRead && (aheadStands || target == ahead->Target)) {
            if (!ahead->Equal) outcome.Flags |= ofContents;
            return check;
        }
        try {
            // Two passes, as two calls of AreFileEqual would make, but
            // through one opening of each file: on a tree of small files the
            // opens cost more than the reads.
            const TFileRef source{sourceFd, name, &sourceText};
            const TFileRef targetFile{counterpart.Fd, name, &counterpart.Text};
            const TOpenPair files(source, targetFile, options.Abandon, &options.WhileLong);
            if (!files.SameSize() || !files.SameBytesTwice()) outcome.Flags |= ofContents;
        } catch (const TFileError& e) {
            outcome.Flags |= ofNotOpened;
            outcome.Path = e.Path;
            outcome.Reason = e.Reason;
        }
    }
    return check;
}

TComparison::TComparison(TRunView& view, const TZeilenfarbe& red, const TZeilenfarbe& green,
                         TDateText dateText)
    : View(view), Red(red), Green(green), DateText(std::move(dateText)) {}

TComparison::~TComparison() = default;

void TComparison::SucheInVerzeichnis(const TRunOptions& options, const std::string& folder,
                                     const std::string& sourceRoot, const std::string& targetRoot) {
    Options = options;
    FCounters.Reset();
    Ancestors.clear();
    if (Options.WalkAhead) {
        std::unique_ptr<TWalkRelay> relay;
        try {
            relay = std::make_unique<TWalkRelay>(Options, folder, sourceRoot, targetRoot, Red,
                                                 Green, DateText);
        } catch (const std::exception&) {
            // No thread for the walk: it goes on this one, as it would.
            Options.WalkAhead = false;
        }
        if (relay) {
            ShowWalkAhead(*relay);
            return;
        }
    }
    // The counterpart of a folder below the root is the part below the
    // root appended to the comparison root, joined as it stands.
    const std::size_t rootLength = std::min(sourceRoot.size(), folder.size());
    const std::string targetFolder = targetRoot + folder.substr(rootLength);
    TCounterpartFolder counterpart;
    AppendDisplayText(counterpart.Text, targetFolder);
    // An empty comparison root makes the counterpart of a file "/name".
    counterpart.Fd =
        ::open(targetFolder.empty() ? "/" : targetFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (counterpart.Fd < 0) counterpart.Error = errno;
    const TFd counterpartFd(counterpart.Fd);

    const std::string folderText = DisplayText(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ReportFolderNotListed(folderText, counterpart.Text, errno);
        return;
    }
    // Ends with the walk, also when the log fails: nothing is read for a
    // run that is over.
    struct TReadAheadOfRun {
        std::unique_ptr<TReadAhead>& Ahead;
        ~TReadAheadOfRun() { Ahead.reset(); }
    } readAhead{Ahead};
    struct TLookupsOfRun {
        std::unique_ptr<TCounterpartLookup>& Lookups;
        ~TLookupsOfRun() { Lookups.reset(); }
    } lookups{Lookups};
    // Helpers that cannot be had (no thread, no memory) are done without:
    // the walk then looks up and reads everything itself.
    try {
        if (Options.AheadStands && !Options.Suchmethode)
            Lookups = std::make_unique<TCounterpartLookup>();
    } catch (const std::exception&) {
    }
    try {
        if (Options.ReadAhead)
            Ahead = std::make_unique<TReadAhead>(
                folder, sourceRoot, targetRoot, Options.Subfolders,
                Options.Suchmethode ? CheckAhead : TReadAhead::TContentCheck());
    } catch (const std::exception&) {
    }
    Walk(fd, folderText, counterpart);
}

void TComparison::ShowWalkAhead(TWalkRelay& relay) {
    // How often a wait for the walk's thread stops to serve input.
    constexpr std::chrono::microseconds ServeEvery(1000);
    for (;;) {
        std::unique_ptr<TRelayBatch> batch = relay.Next(ServeEvery);
        if (!batch) {
            if (relay.Ended()) break;
            View.ServeWhileWaiting();
            continue;
        }
        for (const TRelayEvent& event : batch->Events) {
            switch (event.Kind) {
                case TRelayEvent::reListing: {
                    FListingLine.assign(batch->Line(event));
                    View.AddListing(FListingLine,
                                    std::string_view(FListingLine).substr(0, event.FolderLength));
                    break;
                }
                case TRelayEvent::reResult: {
                    const TOutcome& outcome = batch->Outcomes[event.Detail];
                    FCounters = batch->Counters[event.Detail];
                    FResultLine.assign(batch->Line(event));
                    View.AddResult(FResultLine, *event.Colour, outcome);
                    Log(!outcome.Equal());
                    break;
                }
                case TRelayEvent::reCounter:
                    View.ShowCounter(event.Which, event.Value);
                    break;
                case TRelayEvent::reProcess:
                    View.ProcessMessages();
                    break;
                case TRelayEvent::reStop:
                    FCounters = batch->Counters[event.Detail];
                    if (View.StopRequested()) {
                        // Here the walk would return from each folder it is in;
                        // each one below the start counts when its walk is over,
                        // and its parent processes messages before it stops too.
                        for (int level = 1; level < event.Value; ++level) {
                            ++FCounters.FolderCount;
                            View.ProcessMessages();
                        }
                        return;
                    }
                    break;
            }
        }
        relay.Recycle(std::move(batch));
    }
    FCounters = relay.FinalCounters();
    FListingLine = relay.FinalListingLine();
    FResultLine = relay.FinalResultLine();
    if (relay.Failure()) std::rethrow_exception(relay.Failure());
}

void TComparison::Walk(int dirFd, const std::string& folderText,
                       const TCounterpartFolder& counterpart) {
    struct stat self;
    if (::fstat(dirFd, &self) != 0) {
        const int err = errno;
        ::close(dirFd);
        ReportFolderNotListed(folderText, counterpart.Text, err);
        return;
    }
    const std::pair<dev_t, ino_t> key(self.st_dev, self.st_ino);
    if (std::find(Ancestors.begin(), Ancestors.end(), key) != Ancestors.end()) {
        ::close(dirFd);
        return;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        const int err = errno;
        ::close(dirFd);
        ReportFolderNotListed(folderText, counterpart.Text, err);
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

    const TWalkFolder folder{::dirfd(dir), folderText, counterpart};
    TDirEntry entry;
    struct stat st;
    // The folder is read a stretch at a time, so that the counterparts of
    // its files can be looked up while the walk examines them.
    std::vector<TListedName> listed;
    TCounterpartLookup::TStretch lookups;
    for (;;) {
        listed.clear();
        bool listingOver = false;
        int listingError = 0;
        while (listed.size() < ListingStretch) {
            errno = 0;
            const dirent* d = ::readdir(dir);
            if (!d) {
                listingOver = true;
                listingError = errno;
                break;
            }
            if (!IsDotOrDotDot(d->d_name)) listed.push_back({d->d_name, d->d_type});
        }
        const bool lookingUp = Lookups && counterpart.Fd >= 0 && !listed.empty();
        if (lookingUp) Lookups->Begin(lookups, counterpart.Fd, listed);
        // Also when the walk ends early: the lookups use the counterpart's
        // descriptor, which the caller closes.
        struct TLookupsOfStretch {
            TCounterpartLookup* Lookups;
            TCounterpartLookup::TStretch& Stretch;
            ~TLookupsOfStretch() {
                if (Lookups) Lookups->End(Stretch);
            }
        } endLookups{lookingUp ? Lookups.get() : nullptr, lookups};
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const char* name = listed[i].Name.c_str();
            if (View.StopRequested()) return;
            if (lookingUp) lookups.Reached(i);
            int err = 0;
            const TEntryKind kind = Examine(folder.Fd, name, listed[i].Type, st, err);
            switch (kind) {
                case ekGone:
                    break;
                case ekFolder:
                    if (Options.Subfolders && name[0] != '.') EnterSubfolder(folder, name);
                    break;
                case ekFile:
                case ekUnreadable: {
                    ++FCounters.FileCount;
                    entry.Name.assign(listed[i].Name);
                    entry.StatError = kind == ekUnreadable ? err : 0;
                    entry.Size = entry.StatError ? 0 : st.st_size;
                    entry.MTime = entry.StatError ? 0 : st.st_mtime;
                    // A dangling link was examined as itself, not as what an
                    // open would reach.
                    entry.Examined = !entry.StatError && !S_ISLNK(st.st_mode);
                    if (entry.Examined) entry.Identity = TFileIdentity::Of(st);
                    FListingLine.assign(folderText).append("/");
                    AppendDisplayText(FListingLine, entry.Name);
                    const std::size_t fileTextLength = FListingLine.size();
                    if (entry.StatError) {
                        FListingLine += UnknownSizeAndTime;
                    } else {
                        FListingLine += ", ";
                        AppendNumber(FListingLine, entry.Size);
                        FListingLine += ", ";
                        DateText.AppendTo(FListingLine, entry.MTime);
                    }
                    View.AddListing(FListingLine, folderText);
                    TAheadCheck lookup;
                    const bool looked = lookingUp && lookups.Take(i, lookup);
                    const bool problem = CompareFile(
                        folder, entry, std::string_view(FListingLine).substr(0, fileTextLength),
                        looked ? &lookup : nullptr);
                    if (Ahead) Ahead->Passed();
                    Log(problem);
                    ShowFileCounters();
                    break;
                }
            }
            View.ProcessMessages();
        }
        if (listingOver) {
            // What was listed has been handled; the rest cannot be reached,
            // and the user must know the folder was not read in full.
            if (listingError != 0)
                ReportFolderNotListed(folderText, counterpart.Text, listingError);
            return;
        }
    }
}

void TComparison::EnterSubfolder(const TWalkFolder& folder, const char* name) {
    std::string text = folder.Text;
    text += '/';
    AppendDisplayText(text, name);
    TCounterpartFolder counterpart;
    counterpart.Text = folder.Counterpart.Text;
    counterpart.Text += '/';
    AppendDisplayText(counterpart.Text, name);

    const int fd = ::openat(folder.Fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A folder removed since it was listed has nothing left to miss.
        const int err = errno;
        if (err != ENOENT) ReportFolderNotListed(text, counterpart.Text, err);
    } else {
        if (folder.Counterpart.Fd >= 0) {
            counterpart.Fd =
                ::openat(folder.Counterpart.Fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (counterpart.Fd < 0) counterpart.Error = errno;
        } else {
            counterpart.Error = folder.Counterpart.Error;
        }
        const TFd counterpartFd(counterpart.Fd);
        Walk(fd, text, counterpart);
    }
    ++FCounters.FolderCount;
}

void TComparison::ReportFolderNotListed(const std::string& folderText,
                                        const std::string& counterpartText, int err) {
    TOutcome outcome;
    SetFailure(outcome, ofFolderNotListed, folderText, err);
    FListingLine.assign(folderText).append(UnknownSizeAndTime);
    View.AddListing(FListingLine, folderText);
    CountOpenError();
    FResultLine.assign(ResultPrefix::NotOpened).append(counterpartText).append(UnknownSizeAndTime);
    View.AddResult(FResultLine, Red, outcome);
    Log(true);
}

void TComparison::ShowFileCounters() {
    View.ShowCounter(ctFileCount, FCounters.FileCount);
    View.ShowCounter(ctFolderCount, FCounters.FolderCount);
    View.ShowCounter(ctNotFoundCount, FCounters.NotFoundCount);
    View.ShowCounter(ctDateDiffCount, FCounters.DateDiffCount);
    View.ShowCounter(ctSizeDiffCount, FCounters.SizeDiffCount);
    View.ShowCounter(ctCompareErrorCount, FCounters.CompareErrorCount);
}

void TComparison::Log(bool problem) {
    if (!Options.LogFile) return;
    if (Options.Mode == LogAll || (Options.Mode == LogErrors && problem)) {
        Options.LogFile->WriteLine(FListingLine);
        Options.LogFile->WriteLine(FResultLine);
    }
}

bool TComparison::CompareFile(const TWalkFolder& folder, const TDirEntry& entry,
                              std::string_view fileText, const TAheadCheck* lookup) {
    TAheadCheck ahead;
    const bool taken =
        Ahead && Options.Suchmethode &&
        Ahead->Take(fileText, entry.Size >= (1 << 20), ahead, Options.Abandon, Options.WhileLong);
    // fileText is the folder's text, then "/" and the name's.
    return Deliver(folder.Counterpart, fileText.substr(folder.Text.size()),
                   CheckPair(Options, folder.Fd, folder.Text, folder.Counterpart, entry,
                             taken ? &ahead : lookup));
}

bool TComparison::Deliver(const TCounterpartFolder& counterpart, std::string_view nameText,
                          const TPairCheck& check) {
    const TOutcome& outcome = check.Outcome;
    if (outcome.Has(ofNotFound)) ++FCounters.NotFoundCount;
    if (outcome.Has(ofTime)) ++FCounters.DateDiffCount;
    if (outcome.Has(ofSize)) ++FCounters.SizeDiffCount;
    if (outcome.Has(ofContents)) ++FCounters.CompareErrorCount;
    if (outcome.Failed()) CountOpenError();

    if (outcome.Has(ofNotFound))
        FResultLine.assign(ResultPrefix::NotFound);
    else if (outcome.Failed())
        FResultLine.assign(ResultPrefix::NotOpened);
    else if (!outcome.Equal())
        FResultLine.assign(ResultPrefix::Different);
    else
        FResultLine.clear();
    FResultLine.append(counterpart.Text).append(nameText);
    if (!outcome.Has(ofNotFound)) {
        if (check.TargetKnown) {
            FResultLine += ", ";
            AppendNumber(FResultLine, check.TargetSize);
            FResultLine += ", ";
            DateText.AppendTo(FResultLine, check.TargetTime);
        } else {
            FResultLine += UnknownSizeAndTime;
        }
    }
    View.AddResult(FResultLine, outcome.Equal() ? Green : Red, outcome);
    return !outcome.Equal();
}

void TComparison::CountOpenError() {
    ++FCounters.OpenErrorCount;
    View.ShowCounter(ctOpenErrorCount, FCounters.OpenErrorCount);
}

bool TComparison::AreFileEqual(const std::string& fileA, const std::string& fileB) {
    const TFileRef a{AT_FDCWD, fileA.c_str(), nullptr};
    const TFileRef b{AT_FDCWD, fileB.c_str(), nullptr};
    const TOpenPair files(a, b);
    return files.SameSize() && files.SameBytes();
}
