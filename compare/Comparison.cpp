/*
 * Runs one comparison walk. SucheInVerzeichnis pulls entries from a TEntryStream one at a time.
 * For a file, ShowFile builds the listing line, has the stream check the pair, and Deliver builds
 * the result line. For a folder that cannot be listed, and for what only the walk rules find,
 * ReportFolderNotListed and ReportByRules build the line pair themselves. FListingLine and
 * FResultLine are shared by every report: each report overwrites both before Log writes them, so
 * Log must run after both are built. FCounters starts at 0 each run, and each count reaches the
 * view through ShowCounter.
 */
#include "Comparison.h"

#include <fcntl.h>

#include <charconv>
#include <utility>

#include "ContentCheck.h"
#include "DisplayText.h"
#include "EntryStream.h"

namespace {

// A long long needs at most 20 characters (19 digits and a sign), so to_chars into 24 bytes cannot
// run out of room.
void AppendNumber(std::string& out, long long value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

}  // namespace

TComparison::TComparison(TRunView& view, const TZeilenfarbe& red, const TZeilenfarbe& green,
                         TDateText dateText)
    : View(view), Red(red), Green(green), DateText(std::move(dateText)) {}

TComparison::~TComparison() = default;

void TComparison::SucheInVerzeichnis(const TRunOptions& options, const std::string& folder,
                                     const std::string& sourceRoot, const std::string& targetRoot,
                                     const TRunStrategy& strategy) {
    // The copy keeps this run's options for Log, the rule counters and CheckedFiles after the
    // caller's object is gone.
    Options = options;
    FCounters.Reset();
    // While the stream is blocked, the waiter keeps serving the view and asks it whether to stop.
    TEntryStream stream(
        options, strategy, folder, sourceRoot, targetRoot,
        TWaiter{[this] { View.ServeWhileWaiting(); }, [this] { return View.StopRequested(); }});
    // Stream points at the local stream only while the walk runs. On every exit, a TLogError
    // thrown by Log included, the destructor saves the helper figures and clears the pointer, so
    // StreamOfRun never returns a stream that has been destroyed.
    struct TStreamOfRun {
        TComparison& Engine;
        TEntryStream& Stream;
        TStreamOfRun(TComparison& engine, TEntryStream& stream) : Engine(engine), Stream(stream) {
            Engine.Stream = &stream;
        }
        ~TStreamOfRun() {
            Engine.Helpers = Stream.Helpers();
            Engine.RunHelpers = Stream.HelpersOfRun();
            Engine.Stream = nullptr;
        }
    } streamOfRun(*this, stream);

    // Folders being walked, the start folder's included.
    int depth = 1;
    // Normally the walk ends with tkEnd, after the stream has closed every folder. tkStopped and
    // every stop check below hand the current depth to StopAt, which counts the folders still
    // open.
    for (;;) {
        const TEntryStream::TTaken taken = stream.Next();
        if (taken == TEntryStream::tkEnd) return;
        if (taken == TEntryStream::tkStopped) return StopAt(depth);
        const TEntry& entry = stream.Current();
        switch (entry.Kind) {
            case enFile: {
                // The stop is checked before a file is examined, so no new examination starts once
                // the view has asked to stop.
                if (View.StopRequested()) return StopAt(depth);
                TExamined examined;
                const TEntryStream::TExamination made = stream.Examine(examined);
                if (made == TEntryStream::exStopped) return StopAt(depth);
                // Cut short where it hangs: its lines name the file and side.
                if (made == TEntryStream::exCutShort) {
                    if (!examined.Gone) ShowFile(stream, entry, examined);
                    return StopAt(depth);
                }
                // Gone since it was listed: as if it had not been listed.
                if (examined.Gone) break;
                ShowFile(stream, entry, examined);
                View.ProcessMessages();
                break;
            }
            case enSkipped:
                if (View.StopRequested()) return StopAt(depth);
                View.ProcessMessages();
                break;
            // depth counts the folders entered and not yet left, starting at 1 for the start
            // folder. StopAt needs this count.
            case enEntered:
                if (View.StopRequested()) return StopAt(depth);
                ++depth;
                break;
            case enLeft:
                --depth;
                ++FCounters.FolderCount;
                View.ProcessMessages();
                break;
            // There is no stop check here: an unlistable folder is always reported before the next
            // entry is taken.
            case enNotListed:
                ReportFolderNotListed(entry);
                break;
            case enOnlyInTarget:
            case enFolderNotFound:
            case enFolderConflict:
                if (View.StopRequested()) return StopAt(depth);
                ReportByRules(entry);
                View.ProcessMessages();
                break;
        }
    }
}

// Counts each open folder below the start as closed. Example: the start folder plus two entered
// subfolders gives depth 3, so levels 1 and 2 add 2 to FolderCount. At depth 1 nothing is added.
void TComparison::StopAt(int depth) {
    for (int level = 1; level < depth; ++level) {
        ++FCounters.FolderCount;
        View.ProcessMessages();
    }
}

void TComparison::ShowFile(TEntryStream& stream, const TEntry& entry, const TExamined& examined) {
    const TListedFolder& folder = *entry.Folder;
    ++FCounters.FileCount;
    // Listing line: folder text, "/", the name's display text, then ", size, date". When stat
    // failed or the examination stopped, UnknownSizeAndTime replaces the size and date.
    FListingLine.assign(folder.Text).append("/");
    AppendDisplayText(FListingLine, entry.Name);
    const std::size_t nameEnd = FListingLine.size();
    if (examined.StatError || examined.Stopped) {
        FListingLine += UnknownSizeAndTime;
    } else {
        FListingLine += ", ";
        AppendNumber(FListingLine, examined.Size);
        FListingLine += ", ";
        DateText.AppendTo(FListingLine, examined.MTime);
    }
    // The listing line reaches the view before stream.Check does the pair check.
    View.AddListing(FListingLine, folder.Text);
    const TPairCheck check = stream.Check(examined);
    // nameText views FListingLine from the end of the folder text to nameEnd, e.g. "/x" from
    // "a/b/x, 10, …". FListingLine must stay unchanged until Deliver has used it.
    std::string_view nameText =
        std::string_view(FListingLine).substr(folder.Text.size(), nameEnd - folder.Text.size());
    TResultFacts facts;
    facts.Folder = folder.Relative;
    facts.Name = entry.Name;
    facts.SourceKnown = examined.StatError == 0 && !examined.Stopped;
    facts.SourceSize = examined.Size;
    facts.SourceTime = {examined.MTime, examined.MTimeNs};
    facts.TargetKnown = check.TargetKnown;
    facts.TargetSize = check.TargetSize;
    facts.TargetTime = {check.TargetTime, check.TargetTimeNs};
    facts.TargetName = entry.CounterpartName;
    View.DescribeResult(facts);
    // Found by the name rules: the result shows the counterpart as it is named.
    std::string counterpartName;
    // When the name rules found a counterpart with a different name, the result line uses that
    // name instead.
    if (!entry.CounterpartName.empty()) {
        counterpartName = "/";
        AppendDisplayText(counterpartName, entry.CounterpartName);
        nameText = counterpartName;
    }
    // Deliver's problem flag decides whether the pair is logged in LogErrors mode. The pair is
    // logged only once both lines are built.
    const bool problem = Deliver(folder, nameText, check);
    Log(problem);
    ShowFileCounters();
    if (Options.CheckedFiles) Options.CheckedFiles->Take(folder, entry.Name, check);
}

// outcome.Path names the side that failed: the counterpart text when the entry is from the target
// side.
void TComparison::ReportFolderNotListed(const TEntry& entry) {
    const std::string& folderText = entry.Text;
    const std::string& counterpartText = entry.CounterpartText;
    TOutcome outcome;
    outcome.Flags = ofFolderNotListed;
    outcome.Folder = true;
    outcome.Path = entry.TargetSide ? counterpartText : folderText;
    outcome.PathBytes = entry.FailedPath;
    outcome.Reason = SystemText(entry.Error);
    FListingLine.assign(folderText).append(UnknownSizeAndTime);
    View.AddListing(FListingLine, folderText);
    CountOpenError();
    // The result line also carries UnknownSizeAndTime, and the pair is always logged as a problem.
    FResultLine.assign(ResultPrefix::NotOpened).append(counterpartText).append(UnknownSizeAndTime);
    TResultFacts facts;
    facts.Kind = TResultFacts::rkFolder;
    facts.Folder = entry.Relative;
    View.DescribeResult(facts);
    View.AddResult(FResultLine, Red, outcome);
    Log(true);
}

void TComparison::ReportByRules(const TEntry& entry) {
    TOutcome outcome;
    outcome.Folder = true;
    // Only-in-target entries: the listing line puts NotInSource before the source folder's path,
    // and the result prefix depends on whether the entry is a directory.
    if (entry.Kind == enOnlyInTarget) {
        const TListedFolder& folder = *entry.Folder;
        outcome.Flags = ofOnlyInTarget;
        outcome.Folder = entry.Type == DT_DIR;
        FListingLine.assign(NotInSource).append(folder.Text).append("/");
        AppendDisplayText(FListingLine, entry.Name);
        FResultLine.assign(outcome.Folder ? ResultPrefix::FolderOnlyInTarget
                                          : ResultPrefix::OnlyInTarget);
        FResultLine.append(folder.CounterpartText).append("/");
        AppendDisplayText(FResultLine, entry.Name);
        if (entry.Error != 0) {
            // There, but not to be examined: as a file that cannot be opened.
            outcome.Flags |= ofNotOpened;
            // The path is the result line without its prefix: the counterpart folder text, "/" and
            // the name.
            outcome.Path =
                FResultLine.substr(outcome.Folder ? ResultPrefix::FolderOnlyInTarget.size()
                                                  : ResultPrefix::OnlyInTarget.size());
            outcome.PathBytes = folder.CounterpartPath + '/' + entry.Name;
            outcome.Reason = SystemText(entry.Error);
            // A file that could not be examined shows UnknownSizeAndTime; a folder never shows a
            // size or time.
            if (!outcome.Folder) FResultLine += UnknownSizeAndTime;
        } else if (!outcome.Folder) {
            FResultLine += ", ";
            AppendNumber(FResultLine, entry.Size);
            FResultLine += ", ";
            DateText.AppendTo(FResultLine, entry.MTime);
        }
        ++FCounters.OnlyInTargetCount;
    } else {
        // A missing folder or a name conflict: the listing is the source folder's text and the
        // result is the prefix plus the counterpart's text.
        const bool missing = entry.Kind == enFolderNotFound;
        outcome.Flags = missing ? ofFolderNotFound : ofNameConflict;
        FListingLine.assign(entry.Text);
        FResultLine.assign(missing ? ResultPrefix::FolderNotFound : ResultPrefix::NameConflict)
            .append(entry.CounterpartText);
        if (missing)
            ++FCounters.FolderNotFoundCount;
        else
            ++FCounters.NameConflictCount;
    }
    View.AddListing(FListingLine, entry.Kind == enOnlyInTarget ? entry.Folder->Text : entry.Text);
    // An open error is counted only when the outcome counts as failed, e.g. with ofNotOpened set
    // above.
    if (outcome.Failed()) CountOpenError();
    TResultFacts facts;
    facts.Kind = outcome.Folder ? TResultFacts::rkFolder : TResultFacts::rkFile;
    if (entry.Kind == enOnlyInTarget) {
        facts.Folder = entry.Folder->Relative;
        facts.Name = entry.Name;
        facts.TargetKnown = entry.Error == 0;
        facts.TargetSize = entry.Size;
        facts.TargetTime = {entry.MTime, entry.MTimeNs};
    } else {
        facts.Folder = entry.Relative;
    }
    View.DescribeResult(facts);
    View.AddResult(FResultLine, Red, outcome);
    Log(true);
    ShowRuleCounters();
}

// Shows only the counters of rules this run has on.
void TComparison::ShowRuleCounters() {
    if (Options.Rules.BothWays) {
        View.ShowCounter(ctOnlyInTargetCount, FCounters.OnlyInTargetCount);
        View.ShowCounter(ctFolderNotFoundCount, FCounters.FolderNotFoundCount);
    }
    if (Options.Rules.MatchNames)
        View.ShowCounter(ctNameConflictCount, FCounters.NameConflictCount);
}

void TComparison::ShowFileCounters() {
    View.ShowCounter(ctFileCount, FCounters.FileCount);
    View.ShowCounter(ctFolderCount, FCounters.FolderCount);
    View.ShowCounter(ctNotFoundCount, FCounters.NotFoundCount);
    View.ShowCounter(ctDateDiffCount, FCounters.DateDiffCount);
    View.ShowCounter(ctSizeDiffCount, FCounters.SizeDiffCount);
    View.ShowCounter(ctCompareErrorCount, FCounters.CompareErrorCount);
}

// Without a log file nothing is written. LogAll writes every pair and LogErrors writes only
// problem pairs. A failing write ends the walk with its exception.
void TComparison::Log(bool problem) {
    if (!Options.LogFile) return;
    if (Options.Mode == LogAll || (Options.Mode == LogErrors && problem)) {
        Options.LogFile->WriteLine(FListingLine);
        Options.LogFile->WriteLine(FResultLine);
    }
}

// Each flag raises its own counter, so a file whose time and size both differ counts in both.
bool TComparison::Deliver(const TListedFolder& folder, std::string_view nameText,
                          const TPairCheck& check) {
    const TOutcome& outcome = check.Outcome;
    if (outcome.Has(ofNotFound)) ++FCounters.NotFoundCount;
    if (outcome.Has(ofTime)) ++FCounters.DateDiffCount;
    if (outcome.Has(ofSize)) ++FCounters.SizeDiffCount;
    if (outcome.Has(ofContents)) ++FCounters.CompareErrorCount;
    if (outcome.Has(ofNameConflict)) {
        ++FCounters.NameConflictCount;
        // The name-conflict counter is not among the file counters, so it is shown here when it
        // changes.
        ShowRuleCounters();
    }
    if (outcome.Failed()) CountOpenError();

    // The prefix is chosen in this order: not found, then name conflict, then failed to open, then
    // different. An equal pair gets no prefix at all.
    if (outcome.Has(ofNotFound))
        FResultLine.assign(ResultPrefix::NotFound);
    else if (outcome.Has(ofNameConflict))
        FResultLine.assign(ResultPrefix::NameConflict);
    else if (outcome.Failed())
        FResultLine.assign(ResultPrefix::NotOpened);
    else if (!outcome.Equal())
        FResultLine.assign(ResultPrefix::Different);
    else
        FResultLine.clear();
    FResultLine.append(folder.CounterpartText).append(nameText);
    // A not-found result names only the counterpart path, with no size or time.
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
    // Green only for an equal pair; anything else is red and returned as a problem.
    View.AddResult(FResultLine, outcome.Equal() ? Green : Red, outcome);
    return !outcome.Equal();
}

void TComparison::CountOpenError() {
    ++FCounters.OpenErrorCount;
    View.ShowCounter(ctOpenErrorCount, FCounters.OpenErrorCount);
}

// Both paths are resolved against the current directory (AT_FDCWD) and have no folder text, so an
// error names each file by its own path.
bool TComparison::AreFileEqual(const std::string& fileA, const std::string& fileB) {
    return SameContents(TFileRef{AT_FDCWD, fileA.c_str(), nullptr, nullptr},
                        TFileRef{AT_FDCWD, fileB.c_str(), nullptr, nullptr});
}
