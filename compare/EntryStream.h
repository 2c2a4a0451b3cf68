#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PairCheck.h"
#include "RunOptions.h"
#include "RunStop.h"
#include "SourceListing.h"

struct TStreamSlot;

// What a wait of the showing thread may do meanwhile.
struct TWaiter {
    std::function<void()> Serve;  // serves input, now and then while a wait lasts
    std::function<bool()> Stop;   // whether the run is to stop
};

// The walk of one run as one ordered stream of numbered entries (see
// TSourceLister), taken one after the other by the thread that shows them.
// With strategy.WalkAhead, helper threads list the tree and examine and
// check its files ahead of that thread, a bounded number of entries ahead;
// the thread that shows takes each entry's examination and check by its
// number, or makes them itself when no helper has (one that could not be
// started, or could not get a descriptor or memory for it). Without, every
// entry is listed, examined and checked when it is taken. What is shown is
// the same either way.
//
// The stream owns its run's stop (TRunStop) and hands it to every helper,
// wait and content check; it is requested when the waiter asks to stop and
// when the stream is destroyed. Helpers then stop between two blocks of a
// content check, at once where they wait, and make no new call on a file
// system. One blocked in the kernel (a network mount that does not answer)
// is not waited for: it ends on its own, holding everything it uses itself.
// Where readers can be had, the thread that shows makes no call that may
// block on a file system: it waits for them, and its waits end at the stop.
class TEntryStream {
public:
    TEntryStream(const TRunOptions& options, const TRunStrategy& strategy,
                 const std::string& folder, const std::string& sourceRoot,
                 const std::string& targetRoot, TWaiter waiter);
    TEntryStream(const TEntryStream&) = delete;
    TEntryStream& operator=(const TEntryStream&) = delete;
    ~TEntryStream();

    enum TTaken { tkEntry, tkEnd, tkStopped };
    // Takes the next entry (then Current()). Waits while none has come,
    // serving input; tkStopped when the waiter asks to stop meanwhile.
    // Rethrows what stopped the listing (no memory).
    TTaken Next();
    const TEntry& Current() const;
    enum TExamination {
        exDone,     // examined
        exStopped,  // the run stops before the file: nothing of it is shown
        // The run stops while a helper has it in hand (it may hang there):
        // it is shown as examined (Stopped when its examination is what was
        // cut short), and its check names the file and side it was at.
        exCutShort,
    };
    // The examination of the current entry (a file).
    TExamination Examine(TExamined& examined);
    // The check of the current entry as examined. A check that had to be
    // given up because the run stops is marked Stopped.
    TPairCheck Check(const TExamined& examined);

    // Helper threads started so far.
    int Helpers() const { return int(Threads.size()); }
    // The helpers of this run, which a helper blocked in the kernel may
    // keep running after the stream is gone.
    std::shared_ptr<const TRunHelpers> HelpersOfRun() const { return RunHelpers; }

    // Waits until count files have been checked ahead, or no more will be;
    // returns the number checked ahead. For tests that change files after
    // they were checked ahead.
    uint64_t WaitCheckedAhead(uint64_t count);

    struct TShared;

private:
    // Starts the lister, or one more reader; false when no thread can be had.
    bool StartHelper(bool lister);
    // Starts one more reader when the files listed and not yet taken by a
    // reader are more than the readers running keep up with, or, needed,
    // when none waits for work.
    void MaybeStartReader(std::unique_lock<std::mutex>& guard, bool needed = false);
    // Calls a reader to the files queued: wakes one that waits, or starts
    // one when every reader is busy.
    void CallReader(std::unique_lock<std::mutex>& guard);
    // Whether the run is to stop: asks the waiter, and requests the run's
    // stop when it says so.
    bool StopAsked();
    TExamination Stopped(const TStreamSlot& slot, TExamined& examined);
    // Waits on the shared state until ready(), serving input each time a
    // while has passed without it; false when the waiter asks to stop.
    // waitsFor is the number of the entry waited for, so that only the
    // helper that has it wakes this thread.
    template <class TPredicate>
    bool WaitShown(std::unique_lock<std::mutex>& guard, uint64_t waitsFor, TPredicate ready);
    // Once the run stops: waits a short while for the current file to
    // leave its reader's hands; whether ready() came meanwhile.
    template <class TPredicate>
    bool Grace(std::unique_lock<std::mutex>& guard, TPredicate ready);
    TPairCheck CheckHere(const TExamined& examined, const TEarlierCheck* earlier);
    // The check of the current file given up for a stop.
    TPairCheck StoppedCheck() const;

    const std::shared_ptr<TRunStop> RunStop;
    const std::shared_ptr<TRunHelpers> RunHelpers;
    std::shared_ptr<TShared> Shared;
    std::vector<std::jthread> Threads;
    const TWaiter Waiter;
    const TBetweenBlocks Between;  // of a content check made on the showing thread
    const TPairRule Rule;
    // Without helpers: the listing, made as entries are taken.
    std::unique_ptr<TSourceLister> Lister;
    std::vector<TEntry> Pending;
    std::size_t PendingAt = 0;
    TEntry Inline;
    // With helpers: the slot of the entry taken last (none when it came from
    // Ahead, then in Inline), and what a reader had found of it when it was
    // taken.
    TStreamSlot* CurrentSlot = nullptr;
    uint64_t CurrentNumber = 0;
    bool CutShort = false;  // the current file is exCutShort
    bool Taken = false;
    TExamined TakenExamined;
    TPairCheck TakenCheck;
    // Entries taken with the one before, in order; File when it is a file
    // with its examination and check.
    struct TTakenAhead {
        TEntry Entry;
        bool File = false;
        TExamined Examined;
        TPairCheck Check;
    };
    std::vector<TTakenAhead> Ahead;
    std::size_t AheadAt = 0;
    uint64_t AheadFolders = 0;  // folders entered among them
};
