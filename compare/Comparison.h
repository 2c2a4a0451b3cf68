#pragma once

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
#include "RunCounters.h"
#include "RunView.h"
#include "Zeilenfarbe.h"

// A file of the source listing as the walk hands it to the pair check.
struct TDirEntry {
    std::string Name;  // bytes as the file system gives them
    int64_t Size = 0;
    time_t MTime = 0;  // modification time, seconds
    // Listed, but its size and time could not be read (a folder that may be
    // listed but not searched): it is shown and counts as a file that could
    // not be opened, never silently left out.
    bool Unreadable = false;
};

class TReadAhead;

// A file that could not be opened or read in full during a content check.
class TFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The comparison engine: the walk, the pair check and the run state they
// share. Paths are bytes; the texts handed to the view and the log are UTF-8.
// All of it runs on the caller's thread; the view's ProcessMessages is the
// only place where the abort flag can change.
class TComparison {
public:
    // red and green are the window's colour objects; they must outlive the run.
    TComparison(TRunView& view, const TZeilenfarbe& red, const TZeilenfarbe& green,
                TDateText dateText = TDateText());
    TComparison(const TComparison&) = delete;
    TComparison& operator=(const TComparison&) = delete;
    ~TComparison();

    // Lists folder and, when the view's subfolder option is on, its
    // subfolders (not those whose name begins with "."), in listing order;
    // checks every file against its counterpart. A link to a folder is
    // walked, except into a folder already on the way down from the first
    // call; such a folder and one that cannot be listed still count in
    // FolderCount. A dangling link is a file with the link's own size and
    // time. Stops at the next entry of every level once AbortRequested is
    // set. Throws TLogError when the log cannot be written (the walk ends
    // there, every listing closed).
    void SucheInVerzeichnis(const std::string& folder, const std::string& sourceRoot,
                            const std::string& targetRoot);

    // Checks one file of folder against its counterpart below targetRoot and
    // appends its result line. Returns true when the file has a problem.
    // Times are equal when they lie in the same 2-second step; a failed
    // content check counts in OpenErrorCount and is shown at once.
    bool CompareFile(const std::string& folder, const std::string& sourceRoot,
                     const std::string& targetRoot, const TDirEntry& entry);

    // True when both files have the same length and bytes. Reads block by
    // block with bounded memory. Throws TFileError when either cannot be
    // opened (anything but a regular file cannot) or read in full.
    static bool AreFileEqual(const std::string& fileA, const std::string& fileB);

    // Run state, shared with the run that owns this engine.
    RunCounters Counters;
    bool AbortRequested = false;
    LogMode Mode = LogOff;
    bool Suchmethode = false;     // compare contents
    TLogFile* LogFile = nullptr;  // open log of this run, or none
    std::string ListingLine;
    std::string ResultLine;
    // Whether a walk checks the next files on other threads while it shows
    // the current ones. Lines, their order, counters and log stay those of
    // a walk that checks one file after the other: a check made ahead is
    // taken only while both files are still those that were read.
    bool ReadAhead = true;
    // The read-ahead of the walk under way, or null.
    TReadAhead* ReadAheadOfWalk() const { return Ahead.get(); }

private:
    // Walks the open folder dirFd (taken over and closed) whose path is
    // folder. Entries are opened relative to dirFd, so a tree deeper than
    // PATH_MAX is still listed.
    void Walk(int dirFd, const std::string& folder, const std::string& sourceRoot,
              const std::string& targetRoot);
    void ShowFileCounters();
    void Log(bool problem);
    // Makes Counterpart describe TargetFolder: its display text and, during
    // a walk, the folder opened once for all its files, so that each file
    // costs a lookup of its name, not of its whole path and text.
    void UseTargetFolder();
    // stat of the counterpart name in TargetFolder.
    bool StatTarget(const std::string& name, struct stat& st);
    void CloseTargetFolder();
    // Time, size and (with Suchmethode) contents of a file whose counterpart
    // st was found; sets problem and openError and counts.
    void CompareFound(const std::string& folder, const TDirEntry& entry, const struct stat& st,
                      bool& problem, bool& openError);
    void CountOpenError();
    // The two passes of the content check of SourceFile and TargetFile,
    // whose counterpart was found as target; taken from the read-ahead
    // when it checked the same two files. Throws TFileError.
    bool SameContents(const struct stat& target);

    std::unique_ptr<TReadAhead> Ahead;
    TRunView& View;
    const TZeilenfarbe& Red;
    const TZeilenfarbe& Green;
    TDateText DateText;
    // Device and inode of every folder on the way down from the root, so a
    // folder link cycle is not entered twice.
    std::vector<std::pair<dev_t, ino_t>> Ancestors;
    // Reused for every file, so that a run allocates nothing per file once
    // these have grown to the longest path.
    std::string TargetFolder;
    std::string SourceFile;
    std::string TargetFile;
    bool Walking = false;
    // What is known of the counterpart folder of the files being checked.
    struct TCounterpartFolder {
        bool Known = false;
        std::string Path;  // the TargetFolder it describes
        std::string Text;  // its display text
        int Fd = -1;       // opened during a walk; -1 when it cannot be opened
    } Counterpart;
};
