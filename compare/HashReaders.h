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
#include "RunStop.h"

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
// Where a reader can be had, the thread that takes the results makes no
// call that may block on a file system: it waits, and its wait ends at the
// stop. The readers have a stop of their own (TRunStop), requested when the
// stop function says so and when the readers are destroyed; after it no
// reader makes a new call on a file system.
class THashReaders {
public:
    // folderFd, the folder at folderPath (bytes), is theirs from now on: a
    // reader let go at the end may still need it. stop is asked between
    // two blocks of a file and while results are waited for, on any thread:
    // true gives up what is read and what is left (hsStopped).
    THashReaders(int folderFd, std::string folderPath, int readers, std::function<bool()> stop);
    THashReaders(const THashReaders&) = delete;
    THashReaders& operator=(const THashReaders&) = delete;
    // Stops the readers and waits a short while for them; one blocked in
    // the kernel is let go, and ends on its own, holding what it uses.
    ~THashReaders();

    // Adds a file; starts one more reader while they are fewer than asked.
    void Add(THashJob job);
    // No more files will be added.
    void Close();
    // Files added and not yet taken.
    std::size_t Ahead() const;
    // Takes the next result in the order of Add, waiting for it; serve is
    // called about every 10 ms while it waits. False when every file added
    // has been taken, or once the stop has come before the next file was
    // begun. When the stop comes while the file is read, its result is
    // hsStopped, naming it; nothing is taken after it.
    bool Next(THashJob& job, THashResult& result, const std::function<void()>& serve);
    // Reader threads started.
    int Readers() const { return int(Threads.size()); }

    struct TShared;

private:
    std::shared_ptr<TShared> Shared;
    std::vector<std::thread> Threads;
    bool Closed = false;
};
