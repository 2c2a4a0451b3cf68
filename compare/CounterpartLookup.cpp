/*
 * Counterparts of listed names are looked up on one background thread, a stretch of a folder's
 * listing at a time, while the walk examines the source files. Begin adds a stretch and wakes the
 * thread, and End withdraws one and waits until the thread no longer uses it. Run serves only the
 * newest stretch and does its lookups without the lock. Each result goes into a per-name slot
 * whose atomic state is stored with release, so Take on the walk's thread sees Found complete once
 * it reads lsFound.
 */
#include "CounterpartLookup.h"

#include "WorkerThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

bool LookUpCounterpart(int folder, const char* name, struct stat& st) {
    // A link that leads nowhere fails the first call but succeeds as itself in the second; when
    // both fail, errno is the second call's.
    return ::fstatat(folder, name, &st, 0) == 0 ||
           ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TCounterpartLookup::TStretch::Take(std::size_t index, TAheadCheck& check) const {
    const TSlot& slot = Slots[index];
    // The acquire load pairs with Run's release store, so Found is fully written before lsFound is
    // seen. lsPending and lsLeft return false, which leaves the lookup to the walk.
    switch (slot.State.load(std::memory_order_acquire)) {
        case lsFound:
            check.Target = slot.Found;
            check.TargetMissing = false;
            return true;
        case lsMissing:
            check.TargetMissing = true;
            return true;
        default:
            return false;
    }
}

TCounterpartLookup::TCounterpartLookup() {
    Thread = std::thread([this] {
        // As urgent as the walk it works for.
        YieldToShowingThread(wrWalk);
        Run();
    });
}

TCounterpartLookup::~TCounterpartLookup() {
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Stop = true;
        Wake.notify_all();
    }
    Thread.join();
}

void TCounterpartLookup::Begin(TStretch& stretch, int folder,
                               const std::vector<TListedName>& names) {
    // Slots only grow; a reused array is reset to lsPending for the first names.size() slots, and
    // a new one starts that way.
    if (stretch.Capacity < names.size()) {
        stretch.Slots = std::make_unique<TStretch::TSlot[]>(names.size());
        stretch.Capacity = names.size();
    } else {
        for (std::size_t i = 0; i < names.size(); ++i)
            stretch.Slots[i].State.store(TStretch::lsPending, std::memory_order_relaxed);
    }
    stretch.Folder = folder;
    stretch.Names = &names;
    // These are relaxed stores; taking the lock below publishes them to Run.
    stretch.WalkAt.store(0, std::memory_order_relaxed);
    stretch.Withdrawn.store(false, std::memory_order_relaxed);
    stretch.Next = 0;
    stretch.InUse = false;
    const std::lock_guard<std::mutex> guard(Lock);
    Stretches.push_back(&stretch);
    // A changed Begun makes Run leave an older stretch at its next name, so the newest stretch
    // goes first.
    ++Begun;
    Wake.notify_one();
}

void TCounterpartLookup::End(TStretch& stretch) {
    std::unique_lock<std::mutex> guard(Lock);
    stretch.Withdrawn.store(true, std::memory_order_relaxed);
    // Withdrawn makes Run's loop stop at the next name. The wait keeps the thread off names and
    // Folder once End returns.
    Left.wait(guard, [&] { return !stretch.InUse; });
    Stretches.erase(std::find(Stretches.begin(), Stretches.end(), &stretch));
    // The stretch below, when it has lookups left, goes on.
    Wake.notify_one();
}

bool TCounterpartLookup::HasWork(const TStretch& stretch) const {
    // Work is left while neither Run's next index nor the walk's position has reached the end. For
    // example, with Next 3, WalkAt 10 and 10 names, max is 10, which is not below 10, so there is
    // nothing to do.
    return !stretch.Withdrawn.load(std::memory_order_relaxed) &&
           std::max(stretch.Next, stretch.WalkAt.load(std::memory_order_relaxed)) <
               stretch.Names->size();
}

void TCounterpartLookup::Run() {
    std::unique_lock<std::mutex> guard(Lock);
    for (;;) {
        Wake.wait(guard,
                  [this] { return Stop || (!Stretches.empty() && HasWork(*Stretches.back())); });
        if (Stop) return;
        TStretch& stretch = *Stretches.back();
        stretch.InUse = true;
        // Snapshot of Begun, taken under the lock; any Begin after this point breaks the loop
        // below.
        const uint64_t begun = Begun.load(std::memory_order_relaxed);
        std::size_t i = stretch.Next;
        guard.unlock();
        const std::vector<TListedName>& names = *stretch.Names;
        for (; i < names.size(); ++i) {
            // A newer stretch (the folder the walk went into) goes first.
            if (stretch.Withdrawn.load(std::memory_order_relaxed) ||
                Begun.load(std::memory_order_relaxed) != begun)
                break;
            // Names the walk has reached are skipped, because it looks those up itself.
            i = std::max(i, stretch.WalkAt.load(std::memory_order_relaxed));
            if (i >= names.size()) break;
            if (names[i].Type == DT_DIR) continue;
            // Anything but found or missing (a folder without search right)
            // is left to the walk, which says why.
            TStretch::TSlot& slot = stretch.Slots[i];
            struct stat st;
            if (LookUpCounterpart(stretch.Folder, names[i].Name.c_str(), st)) {
                slot.Found = TFileIdentity::Of(st);
                slot.State.store(TStretch::lsFound, std::memory_order_release);
            } else {
                slot.State.store(IsMissing(errno) ? TStretch::lsMissing : TStretch::lsLeft,
                                 std::memory_order_release);
            }
        }
        guard.lock();
        // Under the lock again: the stretch resumes from i when it becomes the newest with work
        // again.
        stretch.Next = i;
        stretch.InUse = false;
        if (stretch.Withdrawn.load(std::memory_order_relaxed)) Left.notify_all();
    }
}
