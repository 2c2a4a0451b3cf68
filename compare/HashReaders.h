#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Digest.h"

// A file to be hashed: Name (bytes, a relative path) below the readers'
// folder, with the digest kind wanted.
struct THashJob {
    std::string Name;
    TDigestKind Kind = dkSha256;
};

// What hashing one file found.
struct THashResult {
    enum TState : uint8_t { hsQueued, hsReading, hsHashed, hsMissing, hsFailed, hsStopped };
    TState State = hsQueued;
    THashedFile File;       // hsHashed
    std::string Path;       // hsFailed: display text of the file
    std::string PathBytes;  // hsFailed: the same path as bytes
    std::string Reason;     // hsFailed: the system's reason, or one of FailureReason
    // hsFailed: the file's size and time, when stat could read them.
    bool Known = false;
    int64_t Size = 0;
    time_t MTime = 0;
    long MTimeNs = 0;
};

// Hashes files below one folder on a few reader threads at once and hands
// the results back in the order the files were added. A reader that cannot
// be started means fewer readers; with none, the thread that takes the
// results hashes each file itself. The results are the same either way.
class THashReaders {
public:
    // folderFd, the folder at folderPath (bytes), stays open while the
    // readers run (the caller's). stop is
    // asked between two blocks of a file, on any thread: true gives up what
    // is read and what is left (hsStopped).
    THashReaders(int folderFd, std::string folderPath, int readers, std::function<bool()> stop);
    THashReaders(const THashReaders&) = delete;
    THashReaders& operator=(const THashReaders&) = delete;
    // Stops the readers between two blocks and waits for them.
    ~THashReaders();

    // Adds a file; starts one more reader while they are fewer than asked.
    void Add(THashJob job);
    // No more files will be added.
    void Close();
    // Files added and not yet taken.
    std::size_t Ahead() const;
    // Takes the next result in the order of Add, waiting for it; serve is
    // called about every 10 ms while it waits. False when every file added
    // has been taken.
    bool Next(THashJob& job, THashResult& result, const std::function<void()>& serve);
    // Reader threads started.
    int Readers() const { return int(Threads.size()); }

private:
    struct TSlot {
        THashJob Job;
        THashResult Result;
    };
    void Read();
    // False when the file could not be opened for want of descriptors.
    bool Hash(TSlot& slot);
    // Hashes the first slot on the caller's thread; the lock is held.
    void HashHere(TSlot& slot, std::unique_lock<std::mutex>& guard,
                  const std::function<void()>& serve);
    void Serve(std::unique_lock<std::mutex>& guard, const std::function<void()>& serve);

    const int FolderFd;
    const std::string FolderPath;
    const std::string FolderText;
    const int MostReaders;
    const std::function<bool()> StopAsked;

    mutable std::mutex Lock;
    std::condition_variable Work;  // a file was added, or the end came
    std::condition_variable Done;  // a file was hashed
    // Files in the order added; Slots[0] is the number Base. A deque keeps a
    // slot where it is while others are added, so a reader hashes it
    // without the lock.
    std::deque<TSlot> Slots;
    uint64_t Base = 0;
    uint64_t NextToRead = 0;
    bool Closed = false;
    std::atomic<bool> Ending{false};  // read between two blocks without the lock
    bool NoMoreThreads = false;
    // A file could not be opened for want of descriptors: from then on the
    // readers end and the caller's thread hashes every file itself, which
    // then has the descriptors there are as it has them alone.
    bool DescriptorsShort = false;
    int Reading = 0;  // readers hashing files
    std::vector<std::thread> Threads;
};
