#include "EntryStream.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <stop_token>
#include <system_error>

#include "ProcessLimits.h"
#include "WorkerThread.h"

namespace {

// Readers that check files ahead, at most, while they work on the
// processors (files in the page cache): one or two keep up with what a
// window can show, four with a terminal.
constexpr int MostReaders = 4;
// Readers at most while the readers mostly wait for the disk (a cold cache,
// a slow or network disk): a disk serves many requests at a time, faster
// the more it is given, and a reader that waits costs no processor. Four
// times the readers a run may have otherwise.
constexpr int MostReadersOnDisk = 16;
// A batch of files mostly waited for the disk when its reader was put to
// sleep at least once a file and took no more than a quarter of its time
// on a processor (a reader kept from a processor by others is not put to
// sleep, it is preempted).
constexpr int DiskWaitCpuShare = 4;
// Folders entered ahead of the entry shown, at most: two descriptors each,
// far below the 1,024 a process may usually have open. Fewer when the
// process may open few more: an eighth of those free, so that the walk, its
// pair and the readers still have theirs.
constexpr uint64_t MostFoldersAheadEver = 128;
// Entries the lister hands over at a time, and files a reader takes at a
// time, so that the lock is taken once for them: taken for every file, the
// one lock of five threads and the showing thread costs more than the work.
constexpr std::size_t ListingBatch = 16;
constexpr std::size_t ReadBatch = 8;
// Entries the showing thread takes at a time, when helpers have done them.
constexpr std::size_t TakeAhead = 16;
// A reader hands over what it has done of its batch after a file at least
// this big, so that no read of the size of a few blocks waits behind a batch
// that goes on; and also after any file the showing thread waits for.
constexpr int64_t HandOverAfter = 64 * 1024;
// Files listed and not yet taken by a reader, per reader running, beyond
// which one more is started.
constexpr uint64_t BacklogPerReader = 64;
// How long a wait of the showing thread goes before it serves input.
constexpr auto ServeAfter = std::chrono::milliseconds(2);
// How often a content check on the showing thread serves input.
constexpr auto ServeEvery = std::chrono::milliseconds(10);
// How long the end of a stream waits for its helpers to end. One that is
// still not done then is blocked in the kernel and is left to end on its own.
constexpr auto HelpersEndWithin = std::chrono::milliseconds(250);
// How long the showing thread still waits, once the run stops, for a file a
// reader has in hand: a reader that is not blocked sees the stop at once and
// hands the file over, which is then shown as a walk here would show it; one
// still not done then hangs, and the file is shown as cut short there.
constexpr auto StopGrace = std::chrono::milliseconds(100);
// From this size on a file's examination is handed over before its check
// is done, so that its listing line is shown while it is read; with
// LookAgain a check made ahead of such a file is waited for rather than
// made again.
constexpr int64_t LongFile = 1 << 20;

TPairRule PairRuleOf(const TRunOptions& options) {
    return TPairRule{options.Suchmethode, options.Times, options.BytesCompared,
                     options.Suchmethode ? options.SourceDigest : dkNone};
}

// What a reader's thread spent on a batch of files: the time, its time on a
// processor and how often it was put to sleep.
class TBatchClock {
public:
    TBatchClock() : Start(std::chrono::steady_clock::now()), Usage(Now()) {}
    bool MostlyWaited(std::size_t files) const {
        const rusage end = Now();
        const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - Start)
                              .count();
        const long cpu = Microseconds(end) - Microseconds(Usage);
        return end.ru_nvcsw - Usage.ru_nvcsw >= long(files) && wall >= DiskWaitCpuShare * cpu;
    }

private:
    static rusage Now() {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage;
    }
    static long Microseconds(const rusage& usage) {
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L +
               usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    }
    const std::chrono::steady_clock::time_point Start;
    const rusage Usage;
};

}  // namespace

// An entry of the stream and what was found of it.
struct TStreamSlot {
    enum TState : uint8_t {
        slOther,     // not a file: nothing to check
        slQueued,    // a file nobody has taken yet
        slClaimed,   // a reader is examining it
        slExamined,  // a reader has examined it and is checking it
        slDone,      // a reader has examined and checked it
        slRefused,   // examined, but a reader could not check it (no descriptor, no memory)
        slShowing,   // the showing thread examines and checks it itself
    };
    TEntry Entry;
    TState State = slOther;
    // While a reader has the file, written by it alone, without the lock:
    // Examined, published by Examined Ready, then Check, published by
    // Checked. The showing thread takes either as soon as it is published,
    // before the reader hands the file over, so that no result waits behind
    // a later file of the reader's batch that hangs.
    TExamined Examined;
    TPairCheck Check;
    std::atomic<bool> ExaminedReady{false};
    std::atomic<bool> Checked{false};
    // The side the reader's check has in hand, so that a stop while it
    // hangs names the right file.
    TCheckPlace At{psSource};
};

struct TEntryStream::TShared {
    TShared(const TRunOptions& options, const TRunStrategy& strategy, const std::string& folder,
            const std::string& sourceRoot, const std::string& targetRoot,
            std::shared_ptr<TRunStop> stop, std::shared_ptr<TRunHelpers> helpers)
        : Rule(PairRuleOf(options)),
          Contents(options.Suchmethode),
          LookAgain(strategy.LookAgain),
          Depth(uint64_t(std::max(strategy.Depth, 16))),
          MaxReaders(
              strategy.LookAgain && !options.Suchmethode ? 0
              : Rule.Digest != dkNone && strategy.Readers > 0
                  // Hashing adds work to every reader of a content
                  // check: as many more readers carry it where the
                  // cache serves the bytes.
                  ? std::min(2 * std::clamp(strategy.Readers, 0, MostReaders), MostReadersOnDisk)
                  : std::clamp(strategy.Readers, 0, MostReaders)),
          MaxReadersOnDisk(
              std::min(MaxReaders * (MostReadersOnDisk / MostReaders), MostReadersOnDisk)),
          BeforeReading(strategy.BeforeReading),
          Listing(folder, sourceRoot, targetRoot, options.Subfolders, options.Rules),
          MostFoldersAhead(FreeDescriptors(8 * MostFoldersAheadEver) / 8),
          Stop(std::move(stop)),
          Helpers(std::move(helpers)),
          HelperDone(std::size_t(1 + MostReadersOnDisk), false) {
        const std::stop_token token = Stop->Token();
        Listing.StopAsked = [token] { return token.stop_requested(); };
    }

    using enum TStreamSlot::TState;
    using TSlot = TStreamSlot;
    static bool InReadersHands(TSlot::TState state) {
        return state == slClaimed || state == slExamined;
    }

    TSlot& Slot(uint64_t number) { return Slots[std::size_t(number - Base)]; }
    bool ListerMayGo() const {
        if (DescriptorsShort.load(std::memory_order_relaxed))
            return Listed <= Taken &&
                   ShowWaitsFor.load(std::memory_order_relaxed) == WaitsForListing;
        return Listed - Taken < Depth && (FoldersAhead < MostFoldersAhead || Listed <= Taken);
    }
    // Marks descriptors short for the rest of the run; readers that wait
    // for files end.
    void GoShort() {
        DescriptorsShort = true;
        ReaderWake.notify_all();
    }
    // A helper has given its descriptors back while they are short.
    void GaveBack() {
        if (!DescriptorsShort.load(std::memory_order_relaxed)) return;
        ShowWake.notify_all();
        ListerWake.notify_all();
    }
    bool FilesQueued() const { return std::max(NextToRead, Taken) < Listed; }
    // Whether one more reader may be started.
    bool ReaderMayStart() const {
        return !NoMoreThreads && !DescriptorsShort &&
               ReadersStarted < (DiskWaits ? MaxReadersOnDisk : MaxReaders);
    }
    // Whether a reader will come to the queued file number: then the
    // showing thread waits for it rather than make a call that may block
    // on a file system itself. Not when no reader can be had, nor while
    // descriptors are short (the walk then opens every file itself).
    bool ReaderComes(uint64_t number) const {
        return !LookAgain && MaxReaders > 0 && !DescriptorsShort && number >= NextToRead &&
               (ReadersRunning > 0 || ReaderMayStart());
    }
    void List();
    void Read();
    // A file a reader has taken, and how far it has come with it (what it
    // found is in the slot).
    struct TWork {
        TSlot* Slot = nullptr;
        uint64_t Number = 0;
        TSlot::TState State = slClaimed;
        bool ExaminedHanded = false;  // slExamined was published with it
        bool Checked = false;
    };
    // Writes what a reader found of batch[from, to) into its slots; the lock
    // is held. Wakes the showing thread when it waits for one of them.
    void HandOver(std::vector<TWork>& batch, std::size_t from, std::size_t to);
    // Gives a file a reader had back to the queue; the lock is held.
    static void Requeue(TSlot& slot) {
        slot.State = slQueued;
        slot.ExaminedReady.store(false, std::memory_order_relaxed);
        slot.Checked.store(false, std::memory_order_relaxed);
        slot.At.Found.store(false, std::memory_order_relaxed);
        slot.Examined = TExamined();
        slot.Check = TPairCheck();
    }
    void Trim();

    const TPairRule Rule;
    const bool Contents;
    const bool LookAgain;
    const uint64_t Depth;
    const int MaxReaders;
    const int MaxReadersOnDisk;
    const std::function<void(const std::string&)> BeforeReading;
    TSourceLister Listing;  // the lister thread's
    const uint64_t MostFoldersAhead;

    std::mutex Lock;
    std::condition_variable_any ListerWake;  // the showing thread has come nearer
    std::condition_variable_any ReaderWake;  // files were listed, or the listing ended
    std::condition_variable_any ShowWake;    // what the showing thread waits for has come
    std::condition_variable_any HelperEnded;
    const std::shared_ptr<TRunStop> Stop;
    const std::shared_ptr<TRunHelpers> Helpers;

    // Entries in listing order; Slots[0] has the number Base. A slot stays
    // where it is while others are added or removed (a deque's elements do),
    // so a reader works on it without the lock; it writes to it only under
    // the lock, and no slot a reader works on is removed.
    std::deque<TSlot> Slots;
    uint64_t Base = 0;
    uint64_t Listed = 0;
    uint64_t Taken = 0;  // entries the showing thread has taken
    uint64_t NextToRead = 0;
    uint64_t FoldersAhead = 0;  // enEntered entries not taken yet
    uint64_t CheckedAhead = 0;
    bool ListingEnded = false;
    std::exception_ptr ListingFailure;
    bool ListerWaits = false;
    // What the showing thread waits for: an entry's number, WaitsForListing,
    // or NotWaiting. Set under the lock, read without it by the helpers to
    // decide whether to hand over or wake it now.
    static constexpr uint64_t NotWaiting = ~uint64_t(0);
    static constexpr uint64_t WaitsForListing = NotWaiting - 1;
    static constexpr uint64_t WaitsForAnyCheck = NotWaiting - 2;
    static constexpr uint64_t WaitsForDescriptors = NotWaiting - 3;
    std::atomic<uint64_t> ShowWaitsFor{NotWaiting};
    bool ShowWaits() const { return ShowWaitsFor.load(std::memory_order_relaxed) != NotWaiting; }
    int ReadersStarted = 0;
    int ReadersRunning = 0;  // started and not ended
    int ReadersWaiting = 0;
    int ReadersBusy = 0;
    // Whether the last batch a reader finished mostly waited for the disk.
    bool DiskWaits = false;
    bool NoMoreThreads = false;
    // Some thread of the run could not get a descriptor. From then on no
    // reader takes a file and the lister steps only while the showing
    // thread waits for it, so that the walk has the descriptors there are
    // as it has them alone; a file the walk could not open is opened again
    // once the helpers have given theirs back. Read without the lock by
    // the helpers, between two files.
    std::atomic<bool> DescriptorsShort{false};
    bool ListerStepping = false;  // the lister is in a step, which may open folders
    int HelpersRunning = 0;
    std::vector<bool> HelperDone;  // by helper index
};

void TEntryStream::TShared::List() {
    const std::stop_token token = Stop->Token();
    // A folder that cannot be opened for want of descriptors is opened
    // again once the showing thread has taken what is listed, which frees
    // those of the folders it has left, and waits for the listing, and no
    // reader holds any. Failing then, it fails as in a walk without helpers.
    Listing.DescriptorsWanted = [this, &token] {
        std::unique_lock<std::mutex> guard(Lock);
        // The first time, a reader may have closed its files just now: the
        // open is tried again in any case.
        const bool wasShort = DescriptorsShort.load();
        GoShort();
        const auto quiet = [this] {
            return Listed <= Taken &&
                   ShowWaitsFor.load(std::memory_order_relaxed) == WaitsForListing &&
                   ReadersBusy == 0;
        };
        if (wasShort && quiet()) return false;
        ListerStepping = false;
        ShowWake.notify_all();
        ListerWaits = true;
        ListerWake.wait(guard, token, quiet);
        ListerWaits = false;
        ListerStepping = true;
        return !token.stop_requested();
    };
    std::vector<TEntry> out;
    try {
        for (bool more = true; more;) {
            {
                std::unique_lock<std::mutex> guard(Lock);
                ListerWaits = true;
                ListerWake.wait(guard, token, [this] { return ListerMayGo(); });
                ListerWaits = false;
                if (token.stop_requested()) break;
                ListerStepping = true;
            }
            out.clear();
            // A few steps at a time, but at once when the showing thread
            // waits, and one at a time while descriptors are short.
            while ((more = Listing.Step(out)) && out.size() < ListingBatch &&
                   ShowWaitsFor.load(std::memory_order_relaxed) != WaitsForListing &&
                   !DescriptorsShort.load(std::memory_order_relaxed)) {
            }
            const std::lock_guard<std::mutex> guard(Lock);
            ListerStepping = false;
            GaveBack();
            bool files = false;
            for (TEntry& entry : out) {
                TSlot& slot = Slots.emplace_back();
                if (entry.Kind == enFile) {
                    slot.State = slQueued;
                    files = true;
                }
                if (entry.Kind == enEntered) ++FoldersAhead;
                slot.Entry = std::move(entry);
                ++Listed;
            }
            if (files && ReadersWaiting) ReaderWake.notify_one();
            if (ShowWaitsFor == WaitsForListing) ShowWake.notify_all();
        }
    } catch (...) {
        const std::lock_guard<std::mutex> guard(Lock);
        ListingFailure = std::current_exception();
    }
    const std::lock_guard<std::mutex> guard(Lock);
    ListerStepping = false;
    GaveBack();
    ListingEnded = true;
    ReaderWake.notify_all();
    ShowWake.notify_all();
}

void TEntryStream::TShared::HandOver(std::vector<TWork>& batch, std::size_t from, std::size_t to) {
    if (from >= to) return;
    for (std::size_t i = from; i < to; ++i) {
        TWork& work = batch[i];
        if (work.Checked) ++CheckedAhead;
        work.Slot->State = work.State;
    }
    const uint64_t waited = ShowWaitsFor;
    if (waited == WaitsForAnyCheck ||
        (waited >= batch[from].Number && waited <= batch[to - 1].Number))
        ShowWake.notify_all();
}

void TEntryStream::TShared::Read() {
    const std::stop_token token = Stop->Token();
    const TBetweenBlocks between = [&token] { return token.stop_requested(); };
    std::vector<TWork> batch;
    batch.reserve(ReadBatch);
    std::unique_lock<std::mutex> guard(Lock);
    for (;;) {
        ++ReadersWaiting;
        ReaderWake.wait(guard, token, [this] {
            return ListingEnded || FilesQueued() || DescriptorsShort.load();
        });
        --ReadersWaiting;
        // Short of descriptors, the walk opens every file itself.
        if (token.stop_requested() || DescriptorsShort.load()) return;
        batch.clear();
        NextToRead = std::max(NextToRead, Taken);
        while (batch.size() < ReadBatch && NextToRead < Listed) {
            const uint64_t number = NextToRead++;
            TSlot& slot = Slot(number);
            if (slot.State != slQueued) continue;
            slot.State = slClaimed;
            TWork& work = batch.emplace_back();
            work.Slot = &slot;
            work.Number = number;
        }
        if (batch.empty()) {
            if (ListingEnded) return;
            continue;
        }
        // More left: another reader may start on them.
        if (FilesQueued() && ReadersWaiting) ReaderWake.notify_one();
        ++ReadersBusy;
        guard.unlock();
        const TBatchClock clock;
        // Files done and not yet handed over are batch[handed, done).
        std::size_t done = 0, handed = 0;
        try {
            // After a stop, no new call on a file system: the rest of the
            // batch is given back.
            for (; done < batch.size() && !DescriptorsShort.load(std::memory_order_relaxed) &&
                   !token.stop_requested();
                 ++done) {
                TWork& work = batch[done];
                TStreamSlot& slot = *work.Slot;
                const TEntry& entry = slot.Entry;
                slot.At.At(psSource);
                if (BeforeReading) BeforeReading(entry.Name);
                slot.Examined = ExamineFile(*entry.Folder, entry.Name.c_str(), entry.Type);
                slot.ExaminedReady.store(true, std::memory_order_release);
                if (slot.Examined.Gone) {
                    work.State = slDone;
                } else {
                    if (Contents && slot.Examined.Size >= LongFile) {
                        // Its listing line may be shown while it is read.
                        work.State = slExamined;
                        guard.lock();
                        HandOver(batch, handed, done + 1);
                        guard.unlock();
                        work.ExaminedHanded = true;
                        handed = done;
                    }
                    slot.Check = CheckPair(Rule, entry, slot.Examined, nullptr, between, &slot.At);
                    work.Checked = true;
                    work.State = slot.Check.Refused ? slRefused : slDone;
                    // Not the file's result: the walk opens it itself, once
                    // the readers have given their descriptors back.
                    if (slot.Check.DescriptorsShort) DescriptorsShort = true;
                }
                slot.Checked.store(true, std::memory_order_release);
                const uint64_t waited = ShowWaitsFor.load(std::memory_order_relaxed);
                if (work.ExaminedHanded || slot.Examined.Size >= HandOverAfter ||
                    (waited >= batch[handed].Number && waited <= work.Number)) {
                    guard.lock();
                    HandOver(batch, handed, done + 1);
                    guard.unlock();
                    handed = done + 1;
                }
            }
        } catch (...) {
            // No memory for it: what is done is handed over, the showing
            // thread examines and checks the rest itself, and this reader ends.
            guard.lock();
            HandOver(batch, handed, done);
            for (; done < batch.size(); ++done) Requeue(*batch[done].Slot);
            --ReadersBusy;
            if (ShowWaits()) ShowWake.notify_all();
            GaveBack();
            return;
        }
        const bool diskWaits = clock.MostlyWaited(batch.size());
        guard.lock();
        HandOver(batch, handed, done);
        DiskWaits = diskWaits;
        --ReadersBusy;
        if (done < batch.size() || DescriptorsShort) {
            // Descriptors ran short, or the run stops: what is left of the
            // batch is the walk's, and this reader ends.
            if (DescriptorsShort) GoShort();
            for (; done < batch.size(); ++done) Requeue(*batch[done].Slot);
            if (ShowWaits()) ShowWake.notify_all();
            GaveBack();
            return;
        }
    }
}

void TEntryStream::TShared::Trim() {
    // A slot the showing thread has passed goes, unless a reader still works
    // on it (with LookAgain the showing thread need not wait for it).
    while (!Slots.empty() && Base + 1 < Taken && !InReadersHands(Slots.front().State)) {
        Slots.pop_front();
        ++Base;
    }
}

TEntryStream::TEntryStream(const TRunOptions& options, const TRunStrategy& strategy,
                           const std::string& folder, const std::string& sourceRoot,
                           const std::string& targetRoot, TWaiter waiter)
    : RunStop(std::make_shared<TRunStop>()),
      RunHelpers(std::make_shared<TRunHelpers>()),
      Waiter(std::move(waiter)),
      Between([this, last = std::chrono::steady_clock::now()]() mutable {
          const auto now = std::chrono::steady_clock::now();
          if (now - last >= ServeEvery) {
              last = now;
              if (Waiter.Serve) Waiter.Serve();
          }
          return StopAsked();
      }),
      Rule(PairRuleOf(options)) {
    if (strategy.WalkAhead) {
        // Without memory or a thread for the lister, the listing is made
        // here, entry by entry, as the walk reaches it.
        try {
            Shared = std::make_shared<TShared>(options, strategy, folder, sourceRoot, targetRoot,
                                               RunStop, RunHelpers);
            Threads.reserve(std::size_t(1 + MostReadersOnDisk));
        } catch (const std::bad_alloc&) {
            Shared.reset();
        }
        if (Shared && !StartHelper(true)) Shared.reset();
    }
    if (!Shared) {
        Lister = std::make_unique<TSourceLister>(folder, sourceRoot, targetRoot, options.Subfolders,
                                                 options.Rules);
        Lister->StopAsked = [this] { return StopAsked(); };
        Lister->WhileWaiting = [this] {
            if (Waiter.Serve) Waiter.Serve();
        };
    }
}

TEntryStream::~TEntryStream() {
    // The run is over, whatever ended it: its helpers stop where they are.
    RunStop->Request();
    if (!Shared) return;
    std::unique_lock<std::mutex> guard(Shared->Lock);
    Shared->HelperEnded.wait_for(guard, HelpersEndWithin,
                                 [this] { return Shared->HelpersRunning == 0; });
    const std::vector<bool> done = Shared->HelperDone;
    guard.unlock();
    for (std::size_t i = 0; i < Threads.size(); ++i) {
        if (done[i])
            Threads[i].join();
        else
            Threads[i].detach();  // blocked in the kernel: it ends on its own
    }
}

bool TEntryStream::StopAsked() {
    if (!RunStop->Requested() && Waiter.Stop && Waiter.Stop()) RunStop->Request();
    return RunStop->Requested();
}

bool TEntryStream::StartHelper(bool lister) {
    TShared& shared = *Shared;
    const std::size_t index = Threads.size();
    {
        const std::lock_guard<std::mutex> guard(shared.Lock);
        if (shared.NoMoreThreads || index >= shared.HelperDone.size()) return false;
        ++shared.HelpersRunning;
        if (!lister) {
            ++shared.ReadersStarted;
            ++shared.ReadersRunning;
        }
    }
    RunHelpers->Started();
    try {
        Threads.emplace_back([shared = Shared, index, lister] {
            // Named, so that top -H and a profiler tell the helpers from the
            // thread that shows.
            ::pthread_setname_np(::pthread_self(), lister ? "vellum-list" : "vellum-read");
            YieldToShowingThread(lister ? wrWalk : wrReader);
            if (lister)
                shared->List();
            else
                shared->Read();
            {
                const std::lock_guard<std::mutex> guard(shared->Lock);
                shared->HelperDone[index] = true;
                --shared->HelpersRunning;
                if (!lister) {
                    --shared->ReadersRunning;
                    // The showing thread may wait for a reader to come.
                    if (shared->ShowWaits()) shared->ShowWake.notify_all();
                }
                shared->HelperEnded.notify_all();
            }
            shared->Helpers->Ended();
        });
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    RunHelpers->Ended();
    // A task limit, or no memory for a stack: the run goes on with the
    // helpers it has.
    const std::lock_guard<std::mutex> guard(shared.Lock);
    --shared.HelpersRunning;
    if (!lister) {
        --shared.ReadersStarted;
        --shared.ReadersRunning;
    }
    shared.NoMoreThreads = true;
    return false;
}

void TEntryStream::MaybeStartReader(std::unique_lock<std::mutex>& guard, bool needed) {
    TShared& s = *Shared;
    if (!s.ReaderMayStart() || s.ReadersWaiting > 0) return;
    if (!needed) {
        const uint64_t backlog = s.Listed - std::min(s.Listed, std::max(s.NextToRead, s.Taken));
        if (backlog <= BacklogPerReader * uint64_t(s.ReadersStarted) + 1) return;
    }
    guard.unlock();
    StartHelper(false);
    guard.lock();
}

void TEntryStream::CallReader(std::unique_lock<std::mutex>& guard) {
    TShared& s = *Shared;
    // A busy reader comes to it after its batch, as readers take the files
    // in order; more are started as the backlog grows, as ever.
    if (s.ReadersWaiting > 0)
        s.ReaderWake.notify_one();
    else if (s.ReadersRunning == 0)
        MaybeStartReader(guard, true);
}

template <class TPredicate>
bool TEntryStream::WaitShown(std::unique_lock<std::mutex>& guard, uint64_t waitsFor,
                             TPredicate ready) {
    TShared& s = *Shared;
    while (!ready()) {
        if (RunStop->Requested()) return false;
        s.ShowWaitsFor = waitsFor;
        // Short of descriptors, the lister steps only while the walk waits for it.
        if (waitsFor == TShared::WaitsForListing && s.DescriptorsShort && s.ListerWaits)
            s.ListerWake.notify_one();
        s.ShowWake.wait_for(guard, ServeAfter, ready);
        s.ShowWaitsFor = TShared::NotWaiting;
        if (ready()) break;
        // A file waited for that no reader has taken yet calls one.
        const bool queued = waitsFor < TShared::WaitsForDescriptors &&
                            s.Slot(waitsFor).State == TStreamSlot::slQueued;
        if (queued)
            CallReader(guard);
        else
            MaybeStartReader(guard);
        guard.unlock();
        if (Waiter.Serve) Waiter.Serve();
        const bool stop = StopAsked();
        guard.lock();
        if (stop) return false;
    }
    return true;
}

template <class TPredicate>
bool TEntryStream::Grace(std::unique_lock<std::mutex>& guard, TPredicate ready) {
    TShared& s = *Shared;
    s.ShowWaitsFor = CurrentNumber;
    const bool came = s.ShowWake.wait_for(guard, StopGrace, ready);
    s.ShowWaitsFor = TShared::NotWaiting;
    return came;
}

TEntryStream::TTaken TEntryStream::Next() {
    CutShort = false;
    if (!Shared) {
        if (PendingAt >= Pending.size()) {
            Pending.clear();
            PendingAt = 0;
            if (!Lister->Step(Pending)) {
                if (RunStop->Requested()) return tkStopped;
                return tkEnd;
            }
        }
        Inline = std::move(Pending[PendingAt++]);
        return tkEntry;
    }
    if (AheadAt < Ahead.size()) {
        TTakenAhead& next = Ahead[AheadAt++];
        Inline = std::move(next.Entry);
        CurrentSlot = nullptr;
        Taken = next.File;
        if (Taken) {
            TakenExamined = std::move(next.Examined);
            TakenCheck = std::move(next.Check);
        }
        return tkEntry;
    }
    TShared& s = *Shared;
    std::unique_lock<std::mutex> guard(s.Lock);
    // Folders taken ahead count as ahead of the walk until it has passed
    // them, so that the descriptors open stay as few as without.
    s.FoldersAhead -= AheadFolders;
    AheadFolders = 0;
    s.Trim();
    MaybeStartReader(guard);
    if (!WaitShown(guard, TShared::WaitsForListing,
                   [&s] { return s.Taken < s.Listed || s.ListingEnded; }))
        return tkStopped;
    if (s.Taken >= s.Listed) {
        if (s.ListingFailure) std::rethrow_exception(s.ListingFailure);
        // A listing ended by the stop is no end of the walk.
        if (RunStop->Requested()) return tkStopped;
        return tkEnd;
    }
    CurrentNumber = s.Taken;
    CurrentSlot = &s.Slot(s.Taken++);
    if (CurrentSlot->Entry.Kind == enEntered) --s.FoldersAhead;
    // What a reader has done is taken now, under this lock, not under two more.
    Taken = !s.LookAgain && CurrentSlot->State == TShared::slDone;
    if (Taken) {
        // Nobody reads them in the slot again.
        TakenExamined = std::move(CurrentSlot->Examined);
        TakenCheck = std::move(CurrentSlot->Check);
    }
    // The entries that follow and need nothing more from a helper (folders,
    // files a reader has done) are taken under the same lock.
    Ahead.clear();
    AheadAt = 0;
    if (!s.LookAgain && (Taken || CurrentSlot->State == TShared::slOther)) {
        while (Ahead.size() < TakeAhead && s.Taken < s.Listed) {
            TStreamSlot& slot = s.Slot(s.Taken);
            const bool file = slot.State == TShared::slDone;
            if (!file && slot.State != TShared::slOther) break;
            ++s.Taken;
            if (slot.Entry.Kind == enEntered) ++AheadFolders;
            TTakenAhead& taken = Ahead.emplace_back();
            taken.Entry = std::move(slot.Entry);
            taken.File = file;
            if (file) {
                taken.Examined = std::move(slot.Examined);
                taken.Check = std::move(slot.Check);
            }
        }
    }
    if (s.ListerWaits && s.ListerMayGo() &&
        (s.Listed - s.Taken <= s.Depth / 2 || s.FoldersAhead <= s.MostFoldersAhead / 2))
        s.ListerWake.notify_one();
    return tkEntry;
}

const TEntry& TEntryStream::Current() const {
    return Shared && CurrentSlot ? CurrentSlot->Entry : Inline;
}

TEntryStream::TExamination TEntryStream::Examine(TExamined& examined) {
    const TEntry& entry = Current();
    if (Taken) {
        examined = TakenExamined;
        return exDone;
    }
    if (Shared) {
        TShared& s = *Shared;
        TStreamSlot& slot = *CurrentSlot;
        std::unique_lock<std::mutex> guard(s.Lock);
        if (!s.LookAgain) {
            const uint64_t number = CurrentNumber;
            if (slot.State == TShared::slQueued && s.ReaderComes(number)) CallReader(guard);
            // A file no reader has come to is examined here only when none
            // will: where one can be had, this thread makes no call that may
            // block on a file system.
            const auto examinedThere = [&slot] {
                return slot.State != TShared::slClaimed ||
                       slot.ExaminedReady.load(std::memory_order_acquire);
            };
            if (!WaitShown(guard, number,
                           [&s, &slot, number, &examinedThere] {
                               return examinedThere() &&
                                      (slot.State != TShared::slQueued || !s.ReaderComes(number));
                           }) &&
                !Grace(guard, examinedThere))
                return Stopped(slot, examined);
            if (RunStop->Requested() && slot.State == TShared::slQueued) return exStopped;
            // Queued still: no reader came, or its reader had no memory for it.
            if (slot.State != TShared::slQueued) {
                examined = slot.Examined;
                return exDone;
            }
        }
        // A file in a reader's hands stays there (it is checked ahead while
        // this thread looks at it again); one nobody has is this thread's.
        if (slot.State == TShared::slQueued) slot.State = TShared::slShowing;
    }
    examined = ExamineFile(*entry.Folder, entry.Name.c_str(), entry.Type);
    return exDone;
}

TEntryStream::TExamination TEntryStream::Stopped(const TStreamSlot& slot, TExamined& examined) {
    // A file a reader has in hand when the run stops may hang there: its
    // lines name the file it hangs on. One nobody has begun is not shown,
    // as a stop before it.
    if (slot.State != TShared::slClaimed) return exStopped;
    if (slot.ExaminedReady.load(std::memory_order_acquire)) {
        examined = slot.Examined;
        if (examined.Gone) return exStopped;
    } else {
        examined = TExamined();
        examined.Stopped = true;
    }
    CutShort = true;
    return exCutShort;
}

TPairCheck TEntryStream::Check(const TExamined& examined) {
    if (Taken) return std::move(TakenCheck);
    if (CutShort) return StoppedCheck();
    if (Shared) {
        TShared& s = *Shared;
        TStreamSlot& slot = *CurrentSlot;
        std::unique_lock<std::mutex> guard(s.Lock);
        if (s.LookAgain && slot.State != TShared::slShowing) {
            if (TShared::InReadersHands(slot.State) && examined.Size >= LongFile &&
                !WaitShown(guard, CurrentNumber,
                           [&slot] { return !TShared::InReadersHands(slot.State); }))
                return StoppedCheck();
            TEarlierCheck earlier;
            const bool made = slot.State == TShared::slDone && !slot.Check.Stopped;
            if (made) earlier = slot.Check.Made;
            guard.unlock();
            return CheckHere(examined, made ? &earlier : nullptr);
        }
        if (slot.State != TShared::slShowing) {
            // Done once its reader has published the check, which it may
            // hand over only after later files of its batch.
            const auto ready = [&slot] {
                return slot.State == TShared::slDone || slot.State == TShared::slRefused ||
                       slot.State == TShared::slQueued ||
                       slot.Checked.load(std::memory_order_acquire);
            };
            if (!WaitShown(guard, CurrentNumber, ready) && !Grace(guard, ready))
                return StoppedCheck();
            const bool done = slot.State != TShared::slQueued &&
                              slot.Checked.load(std::memory_order_acquire) && !slot.Check.Refused;
            if (done) return slot.Check;
            if (RunStop->Requested()) return StoppedCheck();
            // Refused by its reader, or given back: made here. Still in its
            // reader's hands when refused, the reader hands it over later.
            if (slot.State != TShared::slClaimed && slot.State != TShared::slExamined)
                slot.State = TShared::slShowing;
        }
    }
    return CheckHere(examined, nullptr);
}

TPairCheck TEntryStream::CheckHere(const TExamined& examined, const TEarlierCheck* earlier) {
    const TEntry& entry = Current();
    TPairCheck check = CheckPair(Rule, entry, examined, earlier, Between);
    // A file that cannot be opened for want of descriptors, while helpers
    // may hold some, is opened again once they have given theirs back and
    // hold back from then on; failing again then, with nothing else holding
    // any, that is its result, as in a walk without helpers.
    if (check.DescriptorsShort && Shared) {
        TShared& s = *Shared;
        std::unique_lock<std::mutex> guard(s.Lock);
        s.GoShort();
        if (!WaitShown(guard, TShared::WaitsForDescriptors,
                       [&s] { return s.ReadersBusy == 0 && !s.ListerStepping; }))
            return StoppedCheck();
        guard.unlock();
        check = CheckPair(Rule, entry, examined, earlier, Between);
    }
    // Nothing else of the run holds what this thread lacks: the run cannot go on.
    if (check.DescriptorsShort) throw TShortage(rsDescriptors);
    if (check.Refused) throw TShortage(rsMemory);
    return check;
}

TPairCheck TEntryStream::StoppedCheck() const {
    const TEntry& entry = Current();
    const TListedFolder& folder = *entry.Folder;
    // The side a reader has in hand, when one has the file: the source's
    // examination, lookup or read may be what hangs as well as the copy's.
    const bool source =
        CurrentSlot && CurrentSlot->At.Side.load(std::memory_order_relaxed) == psSource;
    TPairCheck check;
    check.Stopped = true;
    check.Outcome.Flags = ofNotOpened;
    const TFileRef file =
        source ? TFileRef{folder.Fd(), entry.Name.c_str(), &folder.Text, &folder.Path}
               : TFileRef{folder.CounterpartFd, entry.CounterpartNameOrName().c_str(),
                          &folder.CounterpartText, &folder.CounterpartPath};
    check.Outcome.Path = file.Text();
    check.Outcome.PathBytes = file.Bytes();
    check.Outcome.Reason = FailureReason::CheckStopped;
    // The counterpart as the reader's lookup found it, when that returned.
    if (CurrentSlot && CurrentSlot->At.Found.load(std::memory_order_acquire))
        TakeCounterpart(check, CurrentSlot->At.Target);
    return check;
}

uint64_t TEntryStream::WaitCheckedAhead(uint64_t count) {
    if (!Shared) return 0;
    TShared& s = *Shared;
    std::unique_lock<std::mutex> guard(s.Lock);
    for (;;) {
        const bool over = s.ListingEnded && !s.FilesQueued() && s.ReadersBusy == 0;
        const bool noReader = (s.ReadersStarted == 0 && s.NoMoreThreads) ||
                              (s.DescriptorsShort && s.ReadersBusy == 0);
        if (s.CheckedAhead >= count || over || noReader) return s.CheckedAhead;
        MaybeStartReader(guard);
        s.ShowWaitsFor = TShared::WaitsForAnyCheck;
        s.ShowWake.wait_for(guard, ServeAfter, [] { return false; });
        s.ShowWaitsFor = TShared::NotWaiting;
    }
}
