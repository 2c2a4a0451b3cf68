#include "CheckRun.h"

#include "Comparison.h"
#include "ControlTable.h"
#include "DisplayText.h"
#include "FarCopy.h"
#include "JsonView.h"
#include "LogFile.h"
#include "ManifestRun.h"
#include "Paths.h"
#include "RunSession.h"
#include "SourceListing.h"
#include "SystemText.h"
#include "TerminalView.h"
#include "Texts.h"
#include "WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Set by the thread that takes the stop signals, or by the handler on
// whichever thread, and read by the run's helpers: it must be an atomic,
// which a lock-free one is also in a signal handler; a volatile
// sig_atomic_t is safe only within one thread.
std::atomic<int> StopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// When the first stop signal came, in milliseconds of the monotonic clock.
std::atomic<long long> FirstSignalAt{0};
// A descriptor of the open log, and the ends of the lines last written to
// it, for an end forced by a later signal.
std::atomic<int> ForcedLogFd{-1};
TLogLineEnds* LogLineEnds = nullptr;
// A file a forced end removes: the unfinished new file of a manifest.
std::atomic<const char*> ForcedRemoval{nullptr};
// A signal this soon after the first is the same request: "timeout -s INT"
// signals the program and then its whole process group, and a terminal's
// Ctrl-C may come twice from a hasty hand.
constexpr long long SameRequestWithinMs = 1000;

long long NowMs() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Ends the program at once, from the signal handler: the log keeps whole
// lines only (what a write failing in the middle of a line left is cut off),
// and the user reads why the check did not end.
[[noreturn]] void ForceEnd(int signo) {
    const int fd = ForcedLogFd.load();
    struct stat st;
    if (fd >= 0 && LogLineEnds && ::fstat(fd, &st) == 0) {
        const uint64_t whole = LogLineEnds->WholeUpTo(uint64_t(st.st_size));
        if (whole < uint64_t(st.st_size)) {
            [[maybe_unused]] const int cut = ::ftruncate(fd, off_t(whole));
        }
    }
    if (const char* removal = ForcedRemoval.load()) ::unlink(removal);
    static const char text[] = "vellum-check: Abbruch erzwungen.\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(esSignalBase + signo);
}

extern "C" void OnStopSignal(int signo) {
    const long long now = NowMs();
    int none = 0;
    if (StopSignal.load() == 0) {
        FirstSignalAt = now;
        if (StopSignal.compare_exchange_strong(none, signo)) return;
    }
    if (now - FirstSignalAt.load() < SameRequestWithinMs) return;
    // The run has not ended since the first request: it hangs in a call
    // that does not return (a write to a disk that stopped answering).
    ForceEnd(signo);
}

// The stop signals are taken by a thread that waits for them, and held back
// from every other thread, which inherits that from the main thread: a
// signal then never lands on a helper that is ending, nor waits for a
// thread busy in a long computation to reach a runtime's next check, as a
// runtime that catches signals first may make it wait (ThreadSanitizer's).
// Without a thread to be had, a handler takes them on whichever thread.
sigset_t StopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    return stop;
}

void CatchStopSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        const sigset_t stop = StopSignals();
        if (::pthread_sigmask(SIG_BLOCK, &stop, nullptr) == 0) {
            try {
                std::thread([stop] {
                    // While it waits, the kernel lets this thread alone take them.
                    ::pthread_setname_np(::pthread_self(), "vellum-signals");
                    for (;;) {
                        int signo = 0;
                        if (::sigwait(&stop, &signo) == 0) OnStopSignal(signo);
                    }
                }).detach();
                return;
            } catch (const std::system_error&) {
                ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
            } catch (const std::bad_alloc&) {
                ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
            }
        }
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // Reads and writes go on after the handler; the run looks at the
        // flag at the next entry and between two blocks of a content check.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    });
}

// A root the walk could not list would silently contribute nothing; from a
// cron job that must be trouble, not a clean result.
bool CanList(const std::string& root) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir) {
        const int err = errno;
        Message(FolderNotListedText(root, SystemText(err)));
        return false;
    }
    ::closedir(dir);
    return true;
}

// The window's text alone ("Ungültiger Dateiname.") tells neither which
// file failed nor whether the folder is missing, the file system refuses new
// files or is read-only; a terminal user gets the path and the system's
// reason beside it.
std::string LogFailureText(const TLogError& e) {
    std::string text = "Logfile " + Quoted(e.Path);
    text += e.Creating ? " kann nicht angelegt werden: " : " kann nicht geschrieben werden: ";
    text += e.Reason;
    text += " (";
    text += e.what();
    text += ')';
    return text;
}

// The captions of the counters the window does not have.
std::string_view RuleCounterCaption(TCounter which) {
    switch (which) {
        case ctOnlyInTargetCount:
            return "Nur im Ziel:";
        case ctFolderNotFoundCount:
            return "Verzeichnis nicht gefunden:";
        case ctNameConflictCount:
            return "Namenskonflikt:";
        default:
            return CounterCaption(which);
    }
}

// What a check says whose exclusions left it no file to compare.
constexpr std::string_view NothingLeftToCheck = "--exclude lässt keine Datei zu prüfen übrig";

// Whether the walk by rules, without its exclusions (leave, the paths left
// out all the same: a manifest's own), finds a file below source: then a
// check that compared none was emptied by the exclusions. Stops at the
// first file.
bool AnyFileWithoutExclusions(const TCheckOptions& options, const TWalkRules& rules,
                              std::shared_ptr<const TExcludeList> leave) {
    TWalkRules plain = rules;
    plain.BothWays = false;
    plain.MatchNames = 0;
    plain.Exclude = std::move(leave);
    TSourceLister lister(options.Source, options.Source, options.Source, options.Subfolders, plain);
    std::vector<TEntry> step;
    for (bool more = true; more;) {
        step.clear();
        more = lister.Step(step);
        for (const TEntry& entry : step)
            if (entry.Kind == enFile) return true;
    }
    return false;
}

}  // namespace

void HoldStopSignals() {
    const sigset_t stop = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

void Message(std::string_view text) {
    std::fprintf(stderr, "vellum-check: %.*s\n", int(text.size()), text.data());
}

void SayAborted() {
    std::fprintf(stderr, "%.*s\n", int(Texts::Aborted.size()), Texts::Aborted.data());
}

TZeilenfarbe LineColour(int index) {
    const TColourSpec& c = LineColours()[index];
    return TZeilenfarbe::FromRgb(c.Red, c.Green, c.Blue);
}

bool PipeSignalEnds() { return std::signal(SIGPIPE, SIG_IGN) == SIG_DFL; }

int EndForGoneReader() {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    std::raise(SIGPIPE);
    return esSignalBase + SIGPIPE;  // only if the signal could not end the program
}

bool MakeRules(const TCheckOptions& options, TWalkRules& rules) {
    rules.BothWays = options.Both;
    rules.DotFolders = options.DotFolders;
    rules.MatchNames = options.MatchNames;
    auto exclude = std::make_shared<TExcludeList>();
    for (const std::string& pattern : options.Excludes) exclude->Add(pattern);
    for (const std::string& path : options.ExcludeFiles) {
        std::string text;
        if (const int err = ReadWholeFile(path, text); err != 0) {
            Message("--exclude-from " + Quoted(path) + ": " + SystemText(err));
            return false;
        }
        exclude->AddLines(text);
    }
    if (!exclude->Empty()) rules.Exclude = std::move(exclude);
    return true;
}

int RunCheck(const TCheckOptions& options) {
    const std::optional<TFarOperand> farTarget = FarOperandOf(options.Target);
    if (RefuseFarOperands(options)) return esTrouble;
    if (!farTarget && AreSameRoots(options.Source, options.Target)) {
        Message(Texts::EqualFolders);
        return esTrouble;
    }
    if (!CanList(options.Source) || (!farTarget && !CanList(options.Target))) return esTrouble;
    TWalkRules rules;
    if (!MakeRules(options, rules)) return esTrouble;

    // A reader that has gone away shows as a failed write, not as death by
    // SIGPIPE in the middle of the log. Who started the program with the
    // signal ignored asked for the failed write instead of that death, and
    // gets it said, as diff and grep say it.
    const bool pipeSignalEnds = PipeSignalEnds();
    CatchStopSignalsOfCheck();

    // The copy on another machine: its far end started, greeted, and its
    // root listed before anything is shown, as a local root is.
    TFarTarget farCopy = ConnectFarTarget(options);
    if (farCopy.Status != 0) return farCopy.Status;
    TFarCopy* const far = farCopy.Copy.get();
    if (far) {
        rules.FarTarget = farCopy.Root;
        // Each side hashes its own files, in the manifest's kind when one is written.
        if (options.Contents)
            far->Side().SetDigests(options.WriteManifest ? options.ManifestDigest : dkSha256);
    }

    const bool quiet = options.Report == TCheckOptions::rpNothing;
    const TZeilenfarbe red = LineColour(RedColourIndex);
    const TZeilenfarbe green = LineColour(GreenColourIndex);
    const bool reportAll = options.Report == TCheckOptions::rpAll;
    const bool progress = !quiet && ::isatty(STDERR_FILENO);
    TTerminalView view(reportAll, !quiet, progress, StopSignal);
    if (far) view.StopWhen(&far->Side().LostFlag());
    std::optional<TJsonView> json;
    if (options.Json) {
        view.SetLinesWritten(false);
        json.emplace(view, reportAll, !quiet, rules);
    }
    TComparison comparison(json ? static_cast<TRunView&>(*json) : view, red, green);
    TRunOptions run;
    run.Subfolders = options.Subfolders;
    run.Suchmethode = options.Contents;
    run.Times = options.Times;
    if (progress && options.Contents) {
        run.BytesCompared = std::make_shared<std::atomic<uint64_t>>(0);
        view.ShowSpeed(run.BytesCompared);
    }
    run.Rules = rules;

    std::unique_ptr<TManifestRecorder> manifest;
    // What is left out whatever the patterns say: the manifest's own files.
    auto leave = std::make_shared<TExcludeList>();
    if (options.WriteManifest) {
        try {
            manifest = std::make_unique<TManifestRecorder>(*options.WriteManifest, view);
        } catch (const TManifestError& e) {
            Message(e.what());
            return esTrouble;
        }
        run.SourceDigest = options.ManifestDigest;
        run.CheckedFiles = manifest.get();
        // A manifest written into either tree is not part of the check.
        auto exclude = rules.Exclude ? std::make_shared<TExcludeList>(*rules.Exclude)
                                     : std::make_shared<TExcludeList>();
        manifest->LeaveOut(options.Source, *exclude);
        if (!far) manifest->LeaveOut(options.Target, *exclude);
        manifest->LeaveOut(options.Source, *leave);
        if (!exclude->Empty()) run.Rules.Exclude = std::move(exclude);
    }

    TRunSession session(comparison, view);
    TLogLineEnds lineEnds;
    if (options.LogPath) {
        run.Mode = options.Mode;
        // The log's descriptor, for cutting it back to whole lines when a
        // later signal forces the end.
        session.ShareLogDescriptor(ForcedLogFd);
        view.TrackLog(options.Mode, &lineEnds);
        LogLineEnds = &lineEnds;
    }
    const TRunResult result =
        session.Run(run, options.LogPath, options.Source, far ? farTarget->Path : options.Target);
    // Whatever the far end has not answered is answered now as lost.
    const std::string farLost = far ? far->End() : std::string();
    if (!result.Ran) {
        Message(LogFailureText(*result.LogFailure));
        return esTrouble;
    }
    std::string trouble;
    if (result.LogFailure)
        trouble = LogFailureText(*result.LogFailure);
    else if (result.Failure)
        trouble = WithFullStop(*result.Failure);
    // A check cut off from its copy is trouble, not a result; a stop asked
    // for comes first (Ctrl-C may end ssh as well).
    else if (!farLost.empty() && StopSignal.load() == 0)
        trouble = farLost;
    // A signal after the last entry still counts, as an abort pressed while
    // the last file is handled does in the window.
    const int signo = StopSignal.load();
    const bool aborted = signo != 0 && view.OutputError() == 0;
    // A manifest stands for a whole check; one cut short is not written.
    if (manifest) {
        if (trouble.empty() && signo == 0 && view.OutputError() == 0) trouble = manifest->Finish();
        manifest.reset();
    }

    if (json) json->WriteCounters(comparison.Counters(), signo != 0);
    const bool outputDone = view.Finish();
    const bool readerGone = view.OutputError() == EPIPE;
    if (readerGone && pipeSignalEnds && trouble.empty()) return EndForGoneReader();
    if (!outputDone && trouble.empty())
        trouble = "Standardausgabe: " + SystemText(view.OutputError());
    // Counters after "| head" would only be noise below what the reader took.
    if (!quiet && !readerGone) PrintCounters(comparison.Counters(), run.Rules);
    if (!trouble.empty()) {
        Message(trouble);
        return esTrouble;
    }
    if (aborted) {
        SayAborted();
        return esSignalBase + signo;
    }
    // Each such folder has been named on standard error as it came up.
    if (view.AnyFolderNotListed()) return esTrouble;
    // A check of nothing is no proof that the copy is whole: from a cron job
    // a mistyped --exclude '*' would pass unseen.
    if (rules.Excludes() && comparison.Counters().FileCount == 0 &&
        AnyFileWithoutExclusions(options, rules, leave)) {
        Message(NothingLeftToCheck);
        return esProblems;
    }
    return view.AnyProblem() ? esProblems : esSame;
}

bool RefuseFarOperands(const TCheckOptions& options) {
    if (FarOperandOf(options.Source)) {
        Message(
            "QUELLE auf einem anderen Rechner prüft vellum-check nicht; "
            "ZIEL darf dort liegen (QUELLE RECHNER:ZIEL)");
        return true;
    }
    const std::optional<TFarOperand> far = FarOperandOf(options.Target);
    // HOST::PATH is an rsync daemon's; a host beginning with "-" would be an option of ssh.
    if (far && (far->Path[0] == ':' || far->Host[0] == '-')) {
        Message("ZIEL " + DisplayText(options.Target) +
                " ist kein [BENUTZER@]RECHNER:PFAD (ein lokaler Pfad mit \":\" wird ./" +
                DisplayText(options.Target) + " geschrieben)");
        return true;
    }
    return false;
}

TFarTarget ConnectFarTarget(const TCheckOptions& options) {
    TFarTarget far;
    far.Operand = FarOperandOf(options.Target);
    if (!far.Operand) return far;
    try {
        far.Copy =
            std::make_unique<TFarCopy>(*far.Operand, options.Rsh, options.RemoteProgram,
                                       VELLUM_VERSION, [] { return StopSignal.load() != 0; });
    } catch (const TFarTrouble& e) {
        // Empty: a stop signal came while ssh was connecting.
        if (*e.what() == '\0') {
            SayAborted();
            far.Status = esSignalBase + StopSignal.load();
        } else {
            Message(e.what());
            far.Status = esTrouble;
        }
        return far;
    }
    far.Root = far.Copy->Side().Root(far.Operand->Path);
    if (const int err = far.Root->ListError(); err != 0) {
        Message(FolderNotListedText(DisplayText(options.Target), far.Root->ReasonOf(err)));
        far.Status = esTrouble;
    }
    return far;
}

const std::atomic<int>& CatchStopSignalsOfCheck() {
    StopSignal.store(0);
    CatchStopSignals();
    return StopSignal;
}

void RemoveOnForcedEnd(const char* path) { ForcedRemoval.store(path); }

// The window's seven counters, then those of the walk rules the check was given.
void PrintCounters(const RunCounters& counters, const TWalkRules& rules) {
    auto width = [](std::string_view s) {
        std::size_t n = 0;
        for (const char c : s)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
        return n;
    };
    // In TCounter order, which is the window's order of the counters.
    std::vector<TCounter> rows;
    for (int i = 0; i < CounterCount; ++i) rows.push_back(TCounter(i));
    if (rules.BothWays) rows.insert(rows.end(), {ctOnlyInTargetCount, ctFolderNotFoundCount});
    if (rules.MatchNames) rows.push_back(ctNameConflictCount);
    std::size_t column = 0;
    for (const TCounter row : rows) column = std::max(column, width(RuleCounterCaption(row)));
    std::string text;
    for (const TCounter row : rows) {
        const std::string_view caption = RuleCounterCaption(row);
        text += caption;
        text.append(column + 1 - width(caption), ' ');
        text += std::to_string(counters.Get(row));
        text += '\n';
    }
    std::fputs(text.c_str(), stderr);
}
