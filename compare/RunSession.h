#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "Comparison.h"
#include "LogFile.h"
#include "RunOptions.h"
#include "RunView.h"

// How one run session ended, for the front end to show in its own way (the
// window in its boxes, the terminal checker on standard error and in its
// exit status).
struct TRunResult {
    // Whether the walk was started; not when the log could not be had.
    bool Ran = false;
    // Whether the view asked the run to stop (an abort, a signal, output that
    // could not be written), asked once the log is closed: a request that
    // came while the last file was handled still counts.
    bool Stopped = false;
    // The first failure of the log: at its creation (a missing folder, no
    // right, a lock another run holds: code 32), while it was written (a
    // full disk, a file system gone read-only) or at its close.
    std::optional<TLogError> LogFailure;
    // The text (what()) of any other failure the run ended by.
    std::optional<std::string> Failure;

    bool Failed() const { return LogFailure || Failure; }
    // The window's text of the failure, without a final full stop; empty
    // when none.
    std::string FailureText() const {
        return LogFailure ? LogFailure->what() : Failure.value_or(std::string());
    }
};

// One run as the window and the terminal checker both carry it out: the
// log created and locked, the walk, the log closed, and every failure on
// the way caught and turned into the result. The engine and the view must
// outlive the session.
class TRunSession {
public:
    TRunSession(TComparison& engine, const TRunView& view) : Engine(engine), View(view) {}

    // While a run's log is open, a second descriptor of it (the same open
    // file) is kept in fd, -1 otherwise: a signal handler that has to end
    // the program at once can still cut the log back to whole lines.
    void ShareLogDescriptor(std::atomic<int>& fd) { ForcedEndFd = &fd; }

    // Walks sourceRoot against targetRoot with options and strategy. With a
    // logPath the log is created there first (a failure then means no walk)
    // and written as options.Mode says; options.LogFile is the session's
    // own. Once the walk has ended, also by a failure, the log is closed;
    // its failure is reported only when nothing failed before. Never throws
    // what the run throws as a std::exception.
    TRunResult Run(TRunOptions options, const std::optional<std::string>& logPath,
                   const std::string& sourceRoot, const std::string& targetRoot,
                   const TRunStrategy& strategy = TRunStrategy());

private:
    TComparison& Engine;
    const TRunView& View;
    std::atomic<int>* ForcedEndFd = nullptr;
};
