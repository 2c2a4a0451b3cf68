#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ReadAhead.h"

// Looks the counterpart name up in folder as the walk does: links followed,
// and a link that leads nowhere as itself (the source side lists such a
// link as a file). False with errno set when it is not found.
bool LookUpCounterpart(int folder, const char* name, struct stat& st);
// Whether a failed lookup's errno means that the file is not there.
inline bool IsMissing(int err) { return err == ENOENT || err == ENOTDIR; }

// A name as a folder's listing gave it, with the type the listing told.
struct TListedName {
    std::string Name;  // bytes
    unsigned char Type;
};

// Looks the counterparts of the files a walk has just listed up on a thread
// of its own, while the walk examines the source files one after the
// other: each file then needs one lookup on the walk's thread instead of
// two. The walk hands over a stretch of a folder's listing at a time and
// takes each lookup that is done by the time it reaches the file; one that
// is not is left to the walk. The stretch of the folder the walk is in
// goes first, so a subfolder's files are looked up before the rest of its
// parent's. Nothing here is shown or counted.
class TCounterpartLookup {
public:
    // The lookups of one stretch of a listing, owned by the walk.
    class TStretch {
    public:
        TStretch() = default;
        TStretch(const TStretch&) = delete;
        TStretch& operator=(const TStretch&) = delete;

        // The walk is at file index of the stretch: lookups before it are
        // not made any more, nor that of index itself once this is called.
        void Reached(std::size_t index) { WalkAt.store(index + 1, std::memory_order_relaxed); }
        // The lookup of file index: true when it is done, with the
        // counterpart found (check.Target) or missing (check.TargetMissing).
        bool Take(std::size_t index, TAheadCheck& check) const;

    private:
        friend class TCounterpartLookup;
        enum TState : uint8_t { lsPending, lsFound, lsMissing, lsLeft };
        struct TSlot {
            std::atomic<uint8_t> State{lsPending};
            TFileIdentity Found;
        };
        int Folder = -1;
        const std::vector<TListedName>* Names = nullptr;
        std::unique_ptr<TSlot[]> Slots;
        std::size_t Capacity = 0;
        std::atomic<std::size_t> WalkAt{0};
        std::atomic<bool> Withdrawn{false};
        // Under the lookup's lock:
        std::size_t Next = 0;  // the next lookup to make
        bool InUse = false;    // its thread is looking a name of it up
    };

    TCounterpartLookup();
    TCounterpartLookup(const TCounterpartLookup&) = delete;
    TCounterpartLookup& operator=(const TCounterpartLookup&) = delete;
    ~TCounterpartLookup();

    // Starts looking up the names of a listing, but not those the listing
    // said are folders, in folder (a descriptor the walk keeps open until
    // End). names stays as it is until End.
    void Begin(TStretch& stretch, int folder, const std::vector<TListedName>& names);
    // Ends the lookups of stretch; returns once none of them is under way.
    void End(TStretch& stretch);

private:
    void Run();
    bool HasWork(const TStretch& stretch) const;

    std::mutex Lock;
    std::condition_variable Wake;      // a stretch begun, or Stop
    std::condition_variable Left;      // a withdrawn stretch is no longer in use
    std::vector<TStretch*> Stretches;  // the newest last
    std::atomic<uint64_t> Begun{0};
    bool Stop = false;
    std::thread Thread;
};
