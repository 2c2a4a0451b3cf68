#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "DateText.h"
#include "LogFile.h"
#include "Outcome.h"
#include "ReadAhead.h"
#include "RunCounters.h"
#include "RunOptions.h"
#include "RunView.h"
#include "Zeilenfarbe.h"

class TCounterpartLookup;
class TWalkRelay;

// A file of the source listing as the walk hands it to the pair check.
struct TDirEntry {
    std::string Name;  // bytes as the file system gives them
    int64_t Size = 0;
    time_t MTime = 0;  // modification time, seconds
    // errno when the file is listed but its size and time could not be read
    // (a folder that may be listed but not searched): it is shown and counts
    // as a file that could not be opened, never silently left out.
    int StatError = 0;
    // The file as the walk examined it (links followed), when it did: a
    // check made ahead is taken only while the file is still this one.
    bool Examined = false;
    TFileIdentity Identity;
};

// A file that could not be opened or read in full during a content check.
// what() is "path: reason".
class TFileError : public std::runtime_error {
public:
    TFileError(const std::string& path, const std::string& reason)
        : std::runtime_error(path + ": " + reason), Path(path), Reason(reason) {}
    std::string Path;    // display text
    std::string Reason;  // the system's text
};

// The counterpart of a source folder below the comparison root, opened
// relative to its parent's counterpart as the source walk opens its folders,
// so that no path length limits either side.
struct TCounterpartFolder {
    int Fd = -1;       // O_PATH descriptor; -1 when it could not be opened
    int Error = 0;     // errno of the failed open
    std::string Text;  // display text of its path
};

// What the check of one file found by itself: the outcome and the
// counterpart's size and time. No counters, no view, no shared state, so it
// can be made on any thread while the folders' descriptors stay open.
struct TPairCheck {
    TOutcome Outcome;
    bool TargetKnown = false;  // the counterpart's size and time were read
    int64_t TargetSize = 0;
    time_t TargetTime = 0;
};

// Checks entry of the source folder sourceFd (display text sourceText)
// against the file of the same name in counterpart: lookup, time, size and,
// with options.Suchmethode, contents (two passes when the first finds them
// equal). ahead, a content check of the pair made earlier in the run, is
// taken instead of reading the files again when the source and the
// counterpart found now are still the files it read; with
// options.AheadStands the counterpart is not looked at again, and without
// contents ahead is the lookup of the counterpart made earlier in the run.
TPairCheck CheckPair(const TRunOptions& options, int sourceFd, const std::string& sourceText,
                     const TCounterpartFolder& counterpart, const TDirEntry& entry,
                     const TAheadCheck* ahead = nullptr);

// The content check of the two files at these paths on a thread of the
// read-ahead; false when either cannot be opened or read in full, or stop
// is raised on the way.
bool CheckAhead(TReadAhead::TFile source, TReadAhead::TFile target, const std::atomic<bool>& stop,
                TAheadCheck& check);

// The comparison engine: the walk, the pair check and the counters and lines
// of the run. Paths are bytes; the texts handed to the view and the log are
// UTF-8. A run goes on the caller's thread; the view says when to stop.
class TComparison {
public:
    // red and green are the window's colour objects; they must outlive the engine.
    TComparison(TRunView& view, const TZeilenfarbe& red, const TZeilenfarbe& green,
                TDateText dateText = TDateText());
    TComparison(const TComparison&) = delete;
    TComparison& operator=(const TComparison&) = delete;
    ~TComparison();

    // One run: the counters from 0, then the walk of folder (sourceRoot or
    // a folder below it) in listing order, its subfolders too with
    // options.Subfolders (not those whose name begins with "."); every file
    // is checked against its counterpart below targetRoot and logged as
    // options ask. A link to a folder is walked, except into a folder
    // already on the way down; such a folder still counts in FolderCount.
    // A dangling link is a file with the link's own size and time. A folder
    // that cannot be listed gets a line pair of its own, counts in
    // OpenErrorCount and in FolderCount, and the walk goes on. Stops at the
    // next entry of every level once the view asks to stop. Throws
    // TLogError when the log cannot be written (the walk ends there, every
    // folder closed).
    void SucheInVerzeichnis(const TRunOptions& options, const std::string& folder,
                            const std::string& sourceRoot, const std::string& targetRoot);

    // True when both files have the same length and bytes. Reads block by
    // block with bounded memory. Throws TFileError when either cannot be
    // opened (anything but a regular file cannot) or read in full.
    static bool AreFileEqual(const std::string& fileA, const std::string& fileB);

    // The counters of the last run (all 0 before the first).
    const RunCounters& Counters() const { return FCounters; }
    // The two lines of the last entry handled.
    const std::string& ListingLine() const { return FListingLine; }
    const std::string& ResultLine() const { return FResultLine; }
    // The read-ahead of the run under way, or null (also while the run
    // walks on a thread of its own).
    TReadAhead* ReadAheadOfRun() const { return Ahead.get(); }
    // Folders of the walk open on the way down from its start folder; 0
    // outside a walk.
    int OpenFolders() const { return int(Ancestors.size()); }

private:
    // The run with options.WalkAhead: the walk goes on a thread of its own
    // and every call it makes of its view is made here again, in order.
    void ShowWalkAhead(TWalkRelay& relay);
    // A source folder being walked and its counterpart.
    struct TWalkFolder {
        int Fd;                   // the open listing's descriptor
        const std::string& Text;  // its display text
        const TCounterpartFolder& Counterpart;
    };

    // Walks the open folder dirFd (taken over and closed), whose display
    // text is folderText, against counterpart. Entries are opened relative
    // to dirFd, so a tree deeper than PATH_MAX is still listed.
    void Walk(int dirFd, const std::string& folderText, const TCounterpartFolder& counterpart);
    // The subfolder name of folder: walked, or reported when it cannot be listed.
    void EnterSubfolder(const TWalkFolder& folder, const char* name);
    // The line pair of a folder that could not be listed, err its errno.
    void ReportFolderNotListed(const std::string& folderText, const std::string& counterpartText,
                               int err);
    // Checks one file of folder and shows what was found; true when the
    // file has a problem. fileText is the file's display text, the start of
    // its listing line.
    // lookup, when given, is that of the counterpart made ahead.
    bool CompareFile(const TWalkFolder& folder, const TDirEntry& entry, std::string_view fileText,
                     const TAheadCheck* lookup);
    // Counts what check found and appends the result line; true when the
    // file has a problem. nameText is "/" and the file name's display text.
    bool Deliver(const TCounterpartFolder& counterpart, std::string_view nameText,
                 const TPairCheck& check);
    void ShowFileCounters();
    void Log(bool problem);
    void CountOpenError();

    TRunView& View;
    const TZeilenfarbe& Red;
    const TZeilenfarbe& Green;
    TDateText DateText;
    TRunOptions Options;
    RunCounters FCounters;
    std::string FListingLine;
    std::string FResultLine;
    std::unique_ptr<TReadAhead> Ahead;
    std::unique_ptr<TCounterpartLookup> Lookups;
    // Device and inode of every folder on the way down from the root, so a
    // folder link cycle is not entered twice.
    std::vector<std::pair<dev_t, ino_t>> Ancestors;
};
