#include "ManifestRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CheckRun.h"
#include "ControlTable.h"
#include "DateText.h"
#include "DisplayText.h"
#include "HashReaders.h"
#include "JsonView.h"
#include "Outcome.h"
#include "PairCheck.h"
#include "SourceListing.h"
#include "SystemText.h"
#include "remote/FarHashReaders.h"
#include "remote/FarSide.h"
#include "TerminalView.h"
#include "Texts.h"

namespace {

// Files handed to the readers ahead of the one shown, at most: their
// results wait in memory until they are shown.
constexpr std::size_t FilesAhead = 4096;

// Reader threads that hash at once: a cold disk serves several reads at a
// time, a warm cache feeds one hashing core each.
int ReaderCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores, 2u, 4u));
}

// Opens a root folder to read below; -1 after saying why.
int OpenRoot(const std::string& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Message(FolderNotListedText(root, SystemText(errno)));
    return fd;
}

// The path of a manifest's line as a path below the folder it is checked in,
// made plain by its text alone: "./" and doubled slashes, which find(1) and
// hand-made lists bring, are dropped, and "name/.." with them
// ("./sub/../sub/x" is "sub/x"). A whole path and a ".." that climbs above
// the folder would reach outside it: the line cannot be used, as a
// malformed one.
bool BelowRoot(std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + at, end - at);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    if (parts.empty()) return false;
    std::string clean;
    for (const std::string_view part : parts) {
        if (!clean.empty()) clean += '/';
        clean += part;
    }
    path = std::move(clean);
    return true;
}

void AppendSizeAndTime(std::string& line, int64_t size, time_t time, const TDateText& dates) {
    line += ", ";
    line += std::to_string(size);
    line += ", ";
    dates.AppendTo(line, time);
}

}  // namespace

TManifestRecorder::TManifestRecorder(const std::string& path, TTerminalView& view)
    : Writer(path), View(view) {
    // An unnamed new file leaves nothing to remove.
    if (!Writer.TemporaryPath().empty()) RemoveOnForcedEnd(Writer.TemporaryPath().c_str());
}

TManifestRecorder::~TManifestRecorder() { RemoveOnForcedEnd(nullptr); }

namespace {
std::optional<std::string> RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string result(real);
    std::free(real);
    return result;
}
}  // namespace

void TManifestRecorder::LeaveOut(const std::string& root, TExcludeList& list) const {
    const auto folder = RealPath(Writer.FolderPath());
    const auto top = RealPath(root);
    if (!folder || !top) return;
    std::string below;
    if (*folder != *top) {
        const std::string prefix = *top == "/" ? *top : *top + '/';
        if (folder->compare(0, prefix.size(), prefix) != 0) return;
        below = folder->substr(prefix.size()) + '/';
    }
    for (const std::string* name : {&Writer.TemporaryName(), &Writer.FinalName()})
        if (!name->empty()) list.AddExact(below + *name);
}

void TManifestRecorder::Take(const TListedFolder& folder, const std::string& name,
                             const TPairCheck& check) {
    if (check.Outcome.Equal() && check.SourceDigest.Valid()) {
        Writer.Add(folder.Relative.empty() ? name : folder.Relative + '/' + name,
                   check.SourceDigest);
        return;
    }
    // After the lines of the file, also when both streams go to one place.
    std::fflush(stdout);
    View.ClearProgress();
    std::string text = "nicht ins Manifest aufgenommen: " + folder.Text + '/';
    AppendDisplayText(text, name);
    Message(text);
}

std::string TManifestRecorder::Finish() {
    try {
        Writer.Commit();
        RemoveOnForcedEnd(nullptr);
        return std::string();
    } catch (const TManifestError& e) {
        return e.what();
    }
}

int RunRecord(const TCheckOptions& options) {
    const std::string& source = options.Source;
    const int root = OpenRoot(source);
    if (root < 0) return esTrouble;
    TWalkRules rules;
    if (!MakeRules(options, rules)) {
        ::close(root);
        return esTrouble;
    }
    const std::atomic<int>& stop = CatchStopSignalsOfCheck();
    std::unique_ptr<TManifestWriter> writer;
    try {
        writer = std::make_unique<TManifestWriter>(*options.WriteManifest);
    } catch (const TManifestError& e) {
        ::close(root);
        Message(e.what());
        return esTrouble;
    }
    if (!writer->TemporaryPath().empty()) RemoveOnForcedEnd(writer->TemporaryPath().c_str());
    const auto stopAsked = [&stop] { return stop.load() != 0; };

    // The root's descriptor is the readers' from now on.
    THashReaders readers(root, source, ReaderCount(), stopAsked);

    // The walk's rules of one side: dot folders and exclusions.
    TSourceLister lister(source, source, source, options.Subfolders, rules);
    lister.StopAsked = stopAsked;
    // The manifest's own files, when it is written into the folder it records.
    const auto isManifest = [&writer](const TEntry& entry) {
        if (entry.Name != writer->TemporaryName() && entry.Name != writer->FinalName())
            return false;
        struct stat st;
        return ::fstat(entry.Folder->Fd(), &st) == 0 && st.st_dev == writer->FolderDev() &&
               st.st_ino == writer->FolderIno();
    };
    bool folderNotListed = false;
    std::size_t notRecorded = 0;
    std::vector<TEntry> listed;
    bool more = true;
    while (!stopAsked()) {
        while (more && readers.Ahead() < FilesAhead && !stopAsked()) {
            listed.clear();
            more = lister.Step(listed);
            for (const TEntry& entry : listed) {
                if (entry.Kind == enNotListed) {
                    Message(FolderNotListedText(entry.Text, SystemText(entry.Error)));
                    folderNotListed = true;
                } else if (entry.Kind == enFile && !isManifest(entry)) {
                    const std::string& below = entry.Folder->Relative;
                    readers.Add(THashJob{below.empty() ? entry.Name : below + '/' + entry.Name,
                                         options.ManifestDigest});
                }
            }
        }
        if (!more) readers.Close();
        THashJob job;
        THashResult result;
        if (!readers.Next(job, result, nullptr)) {
            if (!more) break;
            continue;
        }
        switch (result.State) {
            case THashResult::hsHashed:
                writer->Add(job.Name, result.File.Digest);
                break;
            case THashResult::hsMissing: {
                // Listed, but nothing to read: a link that leads nowhere, or a
                // file gone since. Either is left out, and said, never silently.
                ++notRecorded;
                struct stat st;
                const bool link = ::fstatat(root, job.Name.c_str(), &st,
                                            AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISLNK(st.st_mode);
                Message(DisplayText(source + '/' + job.Name) + ": " +
                        (link ? "Link ohne Ziel" : "verschwunden während der Prüfung"));
                break;
            }
            case THashResult::hsFailed:
                ++notRecorded;
                Message(result.Path + ": " + result.Reason);
                break;
            default:
                break;
        }
    }
    if (const int signo = stop.load(); signo != 0) {
        writer.reset();
        RemoveOnForcedEnd(nullptr);
        SayAborted();
        return esSignalBase + signo;
    }
    try {
        writer->Commit();
    } catch (const TManifestError& e) {
        RemoveOnForcedEnd(nullptr);
        Message(e.what());
        return esTrouble;
    }
    RemoveOnForcedEnd(nullptr);
    if (options.Report != TCheckOptions::rpNothing)
        std::fprintf(stderr, "%zu Dateien in %s aufgenommen, %zu nicht aufgenommen.\n", writer->Count(),
                     DisplayText(*options.WriteManifest).c_str(), notRecorded);
    if (folderNotListed) return esTrouble;
    return notRecorded > 0 ? esProblems : esSame;
}

int RunVerify(const TCheckOptions& options) {
    const std::string& target = options.Target;
    std::vector<TManifestEntry> entries;
    try {
        entries = ReadManifest(*options.VerifyManifest);
        for (TManifestEntry& entry : entries)
            if (!BelowRoot(entry.Path))
                throw TManifestError(DisplayText(*options.VerifyManifest), entry.Line,
                                     "Pfad liegt nicht unter ZIEL: " + DisplayText(entry.Path));
    } catch (const TManifestError& e) {
        Message(e.what());
        return esTrouble;
    }
    if (RefuseFarOperands(options)) return esTrouble;
    const bool farTarget = FarOperandOf(target).has_value();
    // What the copy holds beside the manifest is listed by a walk of this machine.
    if (farTarget && options.Both) {
        Message("--both geht mit --verify-manifest nur für ein ZIEL auf diesem Rechner");
        return esTrouble;
    }
        // The readers' once they are made.
    int root = farTarget ? -1 : OpenRoot(target);
    if (!farTarget && root < 0) return esTrouble;
    TWalkRules rules;
    if (!MakeRules(options, rules)) {
        ::close(root);
        return esTrouble;
    }

    const bool pipeSignalEnds = PipeSignalEnds();
    const std::atomic<int>& stop = CatchStopSignalsOfCheck();
    // On another machine, the far end hashes the copy's files and only the
    // digests cross.
    TFarTarget far = ConnectFarTarget(options);
    if (far.Status != 0) return far.Status;
    const bool quiet = options.Report == TCheckOptions::rpNothing;
    const bool reportAll = options.Report == TCheckOptions::rpAll;
    TTerminalView view(reportAll, !quiet, !quiet && ::isatty(STDERR_FILENO), stop);
    std::optional<TJsonView> json;
    if (options.Json) {
        view.SetLinesWritten(false);
        json.emplace(view, reportAll, !quiet, rules);
    }
    TRunView& reporting = json ? static_cast<TRunView&>(*json) : view;
    const TZeilenfarbe red = LineColour(RedColourIndex);
    const TZeilenfarbe green = LineColour(GreenColourIndex);
    const TDateText dates;
    const std::string rootText = DisplayText(target);
    RunCounters counters;
    std::unordered_set<std::string> folders;

    const auto verify = [&](auto& readers) {
        std::size_t added = 0;
        std::size_t shown = 0;
        const auto serve = [&view] { view.ProcessMessages(); };
        while (!view.StopRequested()) {
            while (added < entries.size() && readers.Ahead() < FilesAhead)
                readers.Add(THashJob{entries[added].Path, entries[added++].Expected.Kind});
            if (added == entries.size()) readers.Close();
            THashJob job;
            THashResult result;
            if (!readers.Next(job, result, serve)) break;
            // A file cut short by the stop still gets its line, naming it.
            const bool cutShort = result.State == THashResult::hsStopped;
            const TManifestEntry& entry = entries[shown++];

            ++counters.FileCount;
            const std::size_t slash = entry.Path.rfind('/');
            // Every folder on the way to the file counts, as the check's walk
            // counts each folder it goes through; once one is known, so are
            // the folders above it.
            for (std::size_t end = slash; end != std::string::npos && end > 0;
                 end = entry.Path.rfind('/', end - 1))
                if (!folders.insert(entry.Path.substr(0, end)).second) break;
            counters.FolderCount = int32_t(folders.size());
            std::string folderText = rootText;
            if (slash != std::string::npos) {
                folderText += '/';
                AppendDisplayText(folderText, std::string_view(entry.Path).substr(0, slash));
            }
            reporting.AddListing(DisplayText(entry.Path), folderText);

            TOutcome outcome;
            std::string line;
            switch (result.State) {
                case THashResult::hsHashed:
                    if (!(result.File.Digest == entry.Expected)) {
                        outcome.Flags = ofContents;
                        line = ResultPrefix::Different;
                        ++counters.CompareErrorCount;
                    }
                    break;
                case THashResult::hsMissing:
                    outcome.Flags = ofNotFound;
                    line = ResultPrefix::NotFound;
                    ++counters.NotFoundCount;
                    break;
                default:
                    outcome.Flags = ofNotOpened;
                    outcome.Path = result.Path;
                    outcome.PathBytes = result.PathBytes;
                    outcome.Reason = result.Reason;
                    line = ResultPrefix::NotOpened;
                    ++counters.OpenErrorCount;
                    break;
            }
            line += rootText;
            line += '/';
            AppendDisplayText(line, entry.Path);
            if (result.State == THashResult::hsHashed)
                AppendSizeAndTime(line, result.File.Size, result.File.MTime, dates);
            else if (result.State != THashResult::hsMissing && result.Known)
                AppendSizeAndTime(line, result.Size, result.MTime, dates);
            else if (result.State != THashResult::hsMissing)
                line += UnknownSizeAndTime;
            // The manifest stands for the source: only the file below ZIEL
            // has a size and a time.
            TResultFacts facts;
            facts.Name = entry.Path;
            if (result.State == THashResult::hsHashed) {
                facts.TargetKnown = true;
                facts.TargetSize = result.File.Size;
                facts.TargetTime = {result.File.MTime, result.File.MTimeNs};
            } else if (result.State != THashResult::hsMissing && result.Known) {
                facts.TargetKnown = true;
                facts.TargetSize = result.Size;
                facts.TargetTime = {result.MTime, result.MTimeNs};
            }
            reporting.DescribeResult(facts);
            reporting.AddResult(line, outcome.Equal() ? green : red, outcome);
            for (int i = 0; i < CounterCount; ++i)
                reporting.ShowCounter(TCounter(i), counters.Get(TCounter(i)));
            if (cutShort) break;
            reporting.ProcessMessages();
        }
    };
    const auto stopAsked = [&stop] { return stop.load() != 0; };
    if (far.Copy) {
        view.StopWhen(&far.Copy->Side().LostFlag());
        TFarHashReaders readers(far.Root, rootText, target, stopAsked);
        verify(readers);
    } else {
        THashReaders readers(std::exchange(root, -1), target, ReaderCount(), stopAsked);
        verify(readers);
    }
    const std::string farLost = far.Copy ? far.Copy->End() : std::string();

    // The files below the target that the manifest does not list, by the
    // walk's rules, after those it lists: what a check with --both shows as
    // only in the copy. The manifest itself, when it lies there, is none of them.
    if (options.Both && !view.StopRequested()) {
        std::unordered_set<std::string> listed;
        for (const TManifestEntry& entry : entries) listed.insert(entry.Path);
        struct stat manifest;
        const bool manifestKnown = ::stat(options.VerifyManifest->c_str(), &manifest) == 0;
        // One side only: the target's files, by its dot folders and exclusions.
        TWalkRules oneSide = rules;
        oneSide.BothWays = false;
        TSourceLister lister(target, target, target, true, oneSide);
        lister.StopAsked = [&view] { return view.StopRequested(); };
        std::vector<TEntry> step;
        for (bool more = true; more && !view.StopRequested();) {
            step.clear();
            more = lister.Step(step);
            for (const TEntry& entry : step) {
                TOutcome outcome;
                TResultFacts facts;
                std::string listing;
                std::string line;
                if (entry.Kind == enNotListed) {
                    // Files it holds may be missing from the manifest unseen.
                    outcome.Flags = ofFolderNotListed;
                    outcome.Folder = true;
                    outcome.Path = entry.Text;
                    outcome.PathBytes = entry.FailedPath;
                    outcome.Reason = SystemText(entry.Error);
                    ++counters.OpenErrorCount;
                    facts.Kind = TResultFacts::rkFolder;
                    facts.Folder = entry.Relative;
                    listing = entry.Text + std::string(UnknownSizeAndTime);
                    line = std::string(ResultPrefix::NotOpened) + entry.Text +
                           std::string(UnknownSizeAndTime);
                    reporting.AddListing(listing, entry.Text);
                } else if (entry.Kind == enFile) {
                    const TListedFolder& folder = *entry.Folder;
                    const std::string path =
                        folder.Relative.empty() ? entry.Name : folder.Relative + '/' + entry.Name;
                    if (listed.count(path)) continue;
                    struct stat st;
                    const bool known =
                        ::fstatat(folder.Fd(), entry.Name.c_str(), &st, 0) == 0 ||
                        ::fstatat(folder.Fd(), entry.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                    if (known && manifestKnown && st.st_dev == manifest.st_dev &&
                        st.st_ino == manifest.st_ino)
                        continue;
                    outcome.Flags = ofOnlyInTarget;
                    ++counters.OnlyInTargetCount;
                    listing = std::string(NotInSource) + DisplayText(path);
                    line = std::string(ResultPrefix::OnlyInTarget) + folder.Text + '/';
                    AppendDisplayText(line, entry.Name);
                    facts.Folder = folder.Relative;
                    facts.Name = entry.Name;
                    if (known) {
                        facts.TargetKnown = true;
                        facts.TargetSize = st.st_size;
                        facts.TargetTime = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
                        AppendSizeAndTime(line, st.st_size, st.st_mtim.tv_sec, dates);
                    } else {
                        line += UnknownSizeAndTime;
                    }
                    reporting.AddListing(listing, folder.Text);
                } else {
                    continue;
                }
                reporting.DescribeResult(facts);
                reporting.AddResult(line, red, outcome);
                for (int i = 0; i < AllCounterCount; ++i)
                    reporting.ShowCounter(TCounter(i), counters.Get(TCounter(i)));
                reporting.ProcessMessages();
            }
        }
    }

    const int signo = stop.load();
    const bool aborted = signo != 0 && view.OutputError() == 0;
    if (json) json->WriteCounters(counters, signo != 0);
    const bool outputDone = view.Finish();
    const bool readerGone = view.OutputError() == EPIPE;
    if (readerGone && pipeSignalEnds) return EndForGoneReader();
    if (!quiet && !readerGone) PrintCounters(counters, rules);
    if (!outputDone) {
        Message("Standardausgabe: " + SystemText(view.OutputError()));
        return esTrouble;
    }
    // Cut off from its copy, a verification is trouble; a stop asked for comes first.
    if (!farLost.empty() && signo == 0) {
        Message(farLost);
        return esTrouble;
    }
    if (aborted) {
        SayAborted();
        return esSignalBase + signo;
    }
    // Each such folder of the target has been named on standard error.
    if (view.AnyFolderNotListed()) return esTrouble;
    return view.AnyProblem() ? esProblems : esSame;
}
