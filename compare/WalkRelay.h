#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DateText.h"
#include "Outcome.h"
#include "RunCounters.h"
#include "RunOptions.h"
#include "RunView.h"
#include "Zeilenfarbe.h"

class TComparison;

// One call the walk made of its view, kept until the showing thread makes
// it of the real view.
struct TRelayEvent {
    enum TKind : uint8_t { reListing, reResult, reCounter, reProcess, reStop };
    TKind Kind;
    TCounter Which = ctFileCount;          // reCounter
    int32_t Value = 0;                     // reCounter: the value; reStop: folders open
    uint32_t Text = 0, Length = 0;         // reListing, reResult: the line in TRelayBatch::Text
    uint32_t FolderLength = 0;             // reListing: the folder text at the line's start
    const TZeilenfarbe* Colour = nullptr;  // reResult
    uint32_t Detail = 0;  // reResult: index of its outcome; reResult, reStop: of its counters
};

// Calls of the walk in their order, handed from its thread to the showing
// one a batch at a time, so that the two threads meet once a batch, not
// once a call.
struct TRelayBatch {
    std::string Text;
    std::vector<TRelayEvent> Events;
    std::vector<TOutcome> Outcomes;
    // The walk's counters at each reResult and reStop, as they were when it
    // made that call.
    std::vector<RunCounters> Counters;
    int Files = 0;
    std::chrono::steady_clock::time_point Started;  // when its first file came

    std::string_view Line(const TRelayEvent& event) const {
        return std::string_view(Text).substr(event.Text, event.Length);
    }
    void Clear();
};

// Runs the walk of a run on a thread of its own, with a view that keeps
// every call, so that the thread that shows the run (the window's) does
// only the showing: lines, counters, log, message processing and the stop
// question, made by TComparison of the real view in exactly the order the
// walk made them. The walk stays a bounded number of files ahead; it ends
// at its next entry once the relay is destroyed. Paths are bytes.
class TWalkRelay {
public:
    // Starts the walk of folder (sourceRoot or a folder below it) at once,
    // with options as the run has them except the log, which is the
    // showing thread's to write.
    TWalkRelay(const TRunOptions& options, const std::string& folder, const std::string& sourceRoot,
               const std::string& targetRoot, const TZeilenfarbe& red, const TZeilenfarbe& green,
               const TDateText& dateText);
    TWalkRelay(const TWalkRelay&) = delete;
    TWalkRelay& operator=(const TWalkRelay&) = delete;
    // Stops the walk at its next entry and waits for its thread.
    ~TWalkRelay();

    // The next batch of calls, waiting at most `wait` for one; null when
    // none came in that time or the walk has ended and everything has been
    // taken (Ended() then says so). Hand it back with Recycle, so that the
    // walk fills it again instead of a new one.
    std::unique_ptr<TRelayBatch> Next(std::chrono::microseconds wait);
    void Recycle(std::unique_ptr<TRelayBatch> batch);
    // The walk has returned and every batch has been taken.
    bool Ended() const;
    // What the walk left when it returned: its counters and last lines, and
    // what it threw, if anything. Valid once Ended() is true.
    const RunCounters& FinalCounters() const { return Final; }
    const std::string& FinalListingLine() const { return FinalListing; }
    const std::string& FinalResultLine() const { return FinalResult; }
    std::exception_ptr Failure() const { return Thrown; }

private:
    class TKeepingView;
    friend class TKeepingView;

    // Called by the walk's view: hands the current batch over when it is
    // full or the showing thread waits for it.
    void MaybeHandOver();
    void HandOver();

    std::unique_ptr<TKeepingView> Keeper;
    std::unique_ptr<TComparison> Walker;
    std::unique_ptr<TRelayBatch> Current;  // filled by the walk's thread

    mutable std::mutex Lock;
    std::condition_variable Filled;   // a batch was handed over, or the walk ended
    std::condition_variable Emptied;  // a batch was taken, or the relay is ending
    std::deque<std::unique_ptr<TRelayBatch>> Ready;
    std::vector<std::unique_ptr<TRelayBatch>> Spare;
    bool WalkReturned = false;
    std::atomic<bool> Quit{false};
    std::atomic<bool> Waiting{false};  // the showing thread waits for a batch

    RunCounters Final;
    std::string FinalListing;
    std::string FinalResult;
    std::exception_ptr Thrown;
    std::thread Thread;
};
