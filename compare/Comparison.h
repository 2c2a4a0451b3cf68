#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "DateText.h"
#include "LogFile.h"
#include "Outcome.h"
#include "PairCheck.h"
#include "RunCounters.h"
#include "RunOptions.h"
#include "RunStop.h"
#include "RunView.h"
#include "SourceListing.h"
#include "Zeilenfarbe.h"

class TEntryStream;

// The comparison engine: the walk that shows, with the counters and lines
// of the run and its log. Paths are bytes; the texts handed to the view and
// the log are UTF-8. Every call of the view is made on the thread that runs
// SucheInVerzeichnis, in the walk's order; the view says when to stop.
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
    // next entry of every level once the view asks to stop; a content check
    // under way then is given up between two blocks, and its file gets an
    // "OPEN: " line, never one that agrees. strategy says how the work is
    // carried out, never what is shown. Throws TLogError when the log cannot
    // be written (the walk ends there, every folder closed). options.Rules
    // add what the terminal checker may ask beyond the window's walk (see
    // TSourceLister): what is only in the comparison folder, missing
    // folders, dot folders, exclusions, counterparts found by name rules.
    void SucheInVerzeichnis(const TRunOptions& options, const std::string& folder,
                            const std::string& sourceRoot, const std::string& targetRoot,
                            const TRunStrategy& strategy = TRunStrategy());

    // True when both files have the same length and bytes. Reads block by
    // block with bounded memory. Throws TFileError when either cannot be
    // opened (anything but a regular file cannot) or read in full.
    static bool AreFileEqual(const std::string& fileA, const std::string& fileB);

    // The counters of the last run (all 0 before the first).
    const RunCounters& Counters() const { return FCounters; }
    // The two lines of the last entry handled.
    const std::string& ListingLine() const { return FListingLine; }
    const std::string& ResultLine() const { return FResultLine; }
    // The stream of the run under way, or null.
    TEntryStream* StreamOfRun() const { return Stream; }
    // Helper threads the last run started.
    int HelpersOfLastRun() const { return Helpers; }
    // The helpers of the last run, which one blocked in the kernel may
    // outlive; null before the first run.
    std::shared_ptr<const TRunHelpers> LastRunHelpers() const { return RunHelpers; }

private:
    // The walk returns from each folder it is in: each one below the start
    // counts as its walk ends, and its parent processes messages.
    void StopAt(int depth);
    // Shows the file entry of folder as examined, checks it and logs it.
    void ShowFile(TEntryStream& stream, const TEntry& entry, const TExamined& examined);
    // The line pair of a folder that could not be listed (an enNotListed
    // entry; its counterpart with TargetSide, for what is only there).
    void ReportFolderNotListed(const TEntry& entry);
    // The line pair of what only the walk rules find: an entry only in the
    // comparison folder, a source folder without counterpart, a folder
    // sharing its counterpart with another by the name rules.
    void ReportByRules(const TEntry& entry);
    // The counters of the rules the run has, after the window's.
    void ShowRuleCounters();
    // Counts what check found and appends the result line; true when the
    // file has a problem. nameText is "/" and the file name's display text.
    bool Deliver(const TListedFolder& folder, std::string_view nameText, const TPairCheck& check);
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
    TEntryStream* Stream = nullptr;
    int Helpers = 0;
    std::shared_ptr<const TRunHelpers> RunHelpers;
};
