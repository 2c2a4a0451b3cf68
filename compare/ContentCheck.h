#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FileTrust.h"
// A check's failures carry the system's texts.
#include "SystemText.h"

// The engine's own reasons for a file that could not be read, beside the
// system's texts; in the program's language, as its other texts.
namespace FailureReason {
inline constexpr std::string_view NotRegular = "keine reguläre Datei";
inline constexpr std::string_view EndedEarly = "Datei endet vorzeitig";
inline constexpr std::string_view CheckStopped = "Prüfung abgebrochen";
}  // namespace FailureReason

// A file named relative to an open folder. What the user reads of its path
// is made only when something fails.
struct TFileRef {
    int DirFd;                      // AT_FDCWD with a whole path as Name
    const char* Name;               // bytes
    const std::string* FolderText;  // display text of the folder; null with a whole path
    const std::string* FolderPath;  // the folder's path, bytes; null with a whole path
    std::string Text() const;
    // The whole path as bytes: what Text shows, without the loss of a name
    // that is not UTF-8 or holds control characters.
    std::string Bytes() const;
};

// A file that could not be opened or read in full during a content check.
// what() is "path: reason".
class TFileError : public std::runtime_error {
public:
    TFileError(const TFileRef& file, const std::string& reason, int error = 0)
        : TFileError(file.Text(), file.Bytes(), reason, error) {}
    std::string Path;       // display text
    std::string PathBytes;  // the same path as bytes
    std::string Reason;     // the system's text, or one of FailureReason
    int Error;              // errno, 0 for the engine's own reasons

private:
    TFileError(const std::string& path, std::string bytes, const std::string& reason, int error)
        : std::runtime_error(path + ": " + reason),
          Path(path),
          PathBytes(std::move(bytes)),
          Reason(reason),
          Error(error) {}
};

// A content check given up between two blocks because the run stops. Its
// Reason is FailureReason::CheckStopped.
class TCheckStopped : public TFileError {
public:
    explicit TCheckStopped(const TFileRef& file)
        : TFileError(file, std::string(FailureReason::CheckStopped)) {}
};

// Whether errno err means that the process (or the system) has no descriptor
// to spare at the moment: nothing about the file itself.
inline bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// Whether a failed lookup's or open's errno means that the file is not there.
inline bool IsMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// Asked between two blocks of a content check: true gives the check up.
using TBetweenBlocks = std::function<bool()>;

// Which file of a pair a check has in hand: written by the thread that
// checks before each call that may block on a file system, read by the
// thread that shows the run when a stop cuts the check short, so that the
// file that hung is the one named, on its side.
enum TPairSide : uint8_t { psSource, psTarget };
struct TCheckPlace {
    std::atomic<TPairSide> Side{psSource};
    void At(TPairSide side) { Side.store(side, std::memory_order_relaxed); }
    // What the counterpart's lookup found, published by Found once it has
    // returned: a check cut short later still shows the counterpart's size
    // and time, with no call made for them after the stop.
    struct stat Target {};
    std::atomic<bool> Found{false};
};

// Handed the source's bytes by a content check as its first pass reads
// them: every byte once, in order, from the start; all of them when the
// check finds the files equal. Lets a run hash what it checks without
// reading the file again.
using TSourceBytes = std::function<void(const char* data, std::size_t size)>;

// What a content check read.
struct TContentCheck {
    bool Equal = false;  // same length and bytes, in both passes
    TFileIdentity Source;
    TFileIdentity Target;
};

// Compares the contents of source and target as two calls of AreFileEqual
// would, through one opening of each file: their lengths, then their bytes
// block by block, twice when the first pass finds them equal. Memory stays
// two blocks whatever the size. Anything but a regular file is not read (a
// FIFO or a device would block). Throws TFileError when either cannot be
// opened or read in full; when both cannot be opened, the error is the
// target's, the file a result line names. Throws TCheckStopped when
// between (when set) asks to give up. compared, when set, grows by the bytes
// of source the first pass has compared, block by block. sourceBytes, when
// given, is handed the source's bytes. place, when given, is kept at the
// side of each open and read.
TContentCheck CompareContents(const TFileRef& source, const TFileRef& target,
                              const TBetweenBlocks& between,
                              std::atomic<uint64_t>* compared = nullptr,
                              const TSourceBytes* sourceBytes = nullptr,
                              TCheckPlace* place = nullptr);

// True when both files have the same length and bytes, in one pass; throws
// TFileError as CompareContents does.
bool SameContents(const TFileRef& fileA, const TFileRef& fileB);
