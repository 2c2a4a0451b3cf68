#pragma once

#include "RunView.h"

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

class QLabel;
class TListBox;

// Shows a run in the main window. Lines go to the two lists and counter
// values are stored; both reach the screen at Flush, which the window calls
// at screen rate and once at the end of the run. Repainting, re-laying out a
// label and scrolling for every file would cost about a millisecond each;
// coalesced, a 100,000-file run is not slowed by its display. Only the
// open-error counter is shown at once.
class TFormRunView : public TRunView {
public:
    // labels in TCounter order; abortRequested is the window's abort flag,
    // which the run's stop question is answered from.
    TFormRunView(TListBox& listing, TListBox& results, std::array<QLabel*, CounterCount> labels,
                 const bool& abortRequested);

    void AddListing(std::string_view line, std::string_view folder) override;
    // The window's lines keep their texts; the outcome adds nothing to them.
    void AddResult(std::string_view line, const TZeilenfarbe& colour,
                   const TOutcome& outcome) override;
    void ShowCounter(TCounter which, int32_t value) override;
    void ProcessMessages() override;
    bool StopRequested() const override { return AbortRequested; }

    // Brings lists and counter labels up to date.
    void Flush();
    // Shows "0" in every counter label at once, in TCounter order.
    void ResetCounters();
    // Takes the counters of the run that has ended, shown at the next
    // Flush: the walk shows the folders' counter only with a file, so
    // folders finished after the last file would otherwise never show.
    void TakeFinalCounters(const RunCounters& counters);

    // Sets a label's text; its width follows the text.
    static void SetCaption(QLabel& label, const QString& text);

private:
    void WriteCounter(TCounter which);

    TListBox& Listing;
    TListBox& Results;
    std::array<QLabel*, CounterCount> Labels;
    const bool& AbortRequested;
    std::array<int32_t, CounterCount> Values{};
    std::array<bool, CounterCount> Dirty{};
    // How often a run's calls of ProcessMessages ask an event loop that had
    // nothing to serve.
    static constexpr std::chrono::microseconds AskIdleLoopEvery{250};
    std::chrono::steady_clock::time_point LastAsked;
    bool LoopIdle = false;
};
