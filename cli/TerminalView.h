#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "RunCounters.h"
#include "RunView.h"
#include "Zeilenfarbe.h"

// The run's view in a terminal: reported files go to standard output as
// their listing line and result line, the progress to standard error when
// that is a terminal, and a signal takes the place of the abort button.
class TTerminalView : public TRunView {
public:
    // problem is the colour object the engine gives the result line of a
    // file with a problem; it must outlive the view. signal is set by the
    // signal handler, 0 while none has come.
    TTerminalView(const TZeilenfarbe& problem, bool reportAll, bool reportProblems, bool subfolders,
                  bool progress, const volatile std::sig_atomic_t& signal);

    // Where ProcessMessages puts the abort request: the engine's flag.
    void AttachAbortFlag(bool& abortRequested) { AbortRequested = &abortRequested; }

    void AddListing(std::string_view line) override;
    void AddResult(std::string_view line, const TZeilenfarbe& colour) override;
    void ShowCounter(TCounter which, int32_t value) override;
    // Copies a signal into the abort flag, stops the walk once standard
    // output has failed, and redraws the progress line at most ten times a second.
    void ProcessMessages() override;
    bool SubfoldersChecked() const override { return Subfolders; }

    // Flushes standard output and removes the progress line. False when
    // standard output could not take everything; OutputError() says why.
    bool Finish();
    bool AnyProblem() const { return Problems > 0; }
    // errno of the first failed write to standard output, 0 when none.
    int OutputError() const { return OutputErrno; }
    // Removes the progress line, so that a message can take its place.
    void ClearProgress();

private:
    void Write(std::string_view text);
    void DrawProgress();

    const TZeilenfarbe& Problem;
    const bool ReportAll;
    const bool ReportProblems;
    const bool Subfolders;
    const bool Progress;
    const bool OutputIsTerminal;
    const volatile std::sig_atomic_t& Signal;
    bool* AbortRequested = nullptr;

    std::string Listing;  // of the file whose result is still to come
    std::array<int32_t, CounterCount> Counters{};
    int64_t Problems = 0;
    int OutputErrno = 0;
    bool ProgressShown = false;
    std::chrono::steady_clock::time_point LastDrawn;
};
