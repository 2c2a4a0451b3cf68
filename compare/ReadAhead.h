#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

// What identifies the state of a file: the same file, not written since.
// A write changes the change time, which no program can set back.
struct TFileIdentity {
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    timespec MTime{};
    timespec CTime{};

    static TFileIdentity Of(const struct stat& st);
    bool operator==(const TFileIdentity& other) const;
};

// The check of one pair made ahead of the walk. With contents: the two
// files as they were read, and whether their bytes agreed. A lookup only:
// the counterpart as it was found, or that it is missing.
struct TAheadCheck {
    TFileIdentity Source;
    TFileIdentity Target;
    bool Equal = false;
    bool TargetMissing = false;
};

// Checks the files a walk is about to reach while the walk's own thread
// shows the ones before them. A thread lists the source tree in the walk's
// order and by its rules (subfolders when asked, none beginning with ".",
// no folder twice on the way down); a few reader threads take its files in
// that order and, with contents, make their content checks, otherwise look
// source and counterpart up so that the walk finds them in memory. It stays
// a bounded number of files ahead of the walk. Nothing here is shown or
// counted: the walk takes a check only for a file it has reached, and only
// when the files are still those that were read. Paths are bytes.
class TReadAhead {
public:
    // Reads both files, returns false when either cannot be opened or read
    // in full, or when stop is raised on the way.
    // Each file is named by a folder descriptor (AT_FDCWD for a whole
    // path) and a name relative to it.
    struct TFile {
        int Folder;
        const char* Name;
    };
    using TContentCheck = std::function<bool(TFile source, TFile target,
                                             const std::atomic<bool>& stop, TAheadCheck& check)>;

    // Starts listing folder (sourceRoot or a folder below it, as the walk
    // is started) at once. contentCheck empty: lookups only.
    TReadAhead(const std::string& folder, const std::string& sourceRoot,
               const std::string& targetRoot, bool subfolders, TContentCheck contentCheck,
               int readers = 4, int ahead = 1024);
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;
    // Stops every thread, also one in the middle of a large file, and
    // waits for them.
    ~TReadAhead();

    // The content check made ahead for the source file whose display text
    // (folder text + "/" + name, as the walk shows it) is key; it is handed
    // out once. While one is under way: with wait, waits for it (a large
    // file, better read once); without, leaves it (a small file, quicker
    // read again than waited for when the readers get little time). False
    // when there is none: not reached yet (it is then left to the caller),
    // failed, under way, or a file the listing here did not see. A display
    // text may stand for more than one name: the caller takes a check only
    // for the files it read. A wait ends, with false, once abandon (when
    // given) is raised; meanwhile whileWaiting, when set, is called now
    // and then.
    bool Take(std::string_view key, bool wait, TAheadCheck& check,
              const std::atomic<bool>* abandon = nullptr,
              const std::function<void()>& whileWaiting = {});
    // The walk has reached one more file; lets the listing go one further.
    void Passed();
    // Waits until `count` files have been checked ahead or the listing has
    // ended; returns the number checked.
    uint64_t WaitChecked(uint64_t count);

private:
    enum TState { stQueued, stRunning, stDone, stFailed, stClaimed };
    // A listed folder and its counterpart, open for the readers while
    // files of it wait, so that they open files by their names instead of
    // looking every folder of a whole path up again.
    struct TFolderPair {
        int Source = -1;  // O_PATH descriptors; -1 when not open
        int Target = -1;
        std::atomic<int>* Live = nullptr;  // counts the pairs open
        TFolderPair() = default;
        TFolderPair(const TFolderPair&) = delete;
        TFolderPair& operator=(const TFolderPair&) = delete;
        ~TFolderPair();
    };
    struct TJob {
        std::string Key;  // display text of the source file
        // With Folder: the name in both folders. Without (too many folders
        // open, or one that could not be opened): the whole source path,
        // and the whole counterpart path in TargetFile.
        std::string SourceFile;
        std::string TargetFile;
        std::shared_ptr<const TFolderPair> Folder;
        TState State = stQueued;
        TAheadCheck Check;
        TFile Source() const;
        TFile Target() const;
    };

    void List(const std::string& folder, const std::string& folderText,
              std::vector<std::pair<dev_t, ino_t>>& ancestors);
    // Hands files to the readers (and empties it), waiting at the bound.
    void Add(std::vector<TJob>& files);
    // Lookups, and content checks, over which a thread's disk reads are
    // looked at.
    static constexpr int LookupStretch = 512;
    static constexpr int ContentStretch = 64;
    // Content checks of a first reader after which it tells whether the
    // disk is being read.
    static constexpr int ColdProbeStretch = 16;
    // Whether a stretch of a thread's lookups or checks read anything from
    // the disk, from the system's count of the bytes the thread had read.
    struct TDiskWatch {
        int Stretch;
        int Count = 0;
        long long Bytes = -1;  // at the current stretch's start; -1 unknown
        enum TFound { dwNotYet, dwQuiet, dwRead };
        // Called after each one; at the end of a stretch whether it read
        // nothing or something, else (or when the system does not say)
        // dwNotYet.
        TFound After();
        bool Known() const { return Bytes >= 0; }
    };
    // Lookups made only to bring files into memory end when they find
    // everything there already, and the listing stops: when a reader's
    // last stretch of lookups made its thread read nothing from the disk,
    // or, where the system does not count that, after a run of lookups
    // each faster than a disk could serve. Single fast lookups say little
    // on a cold disk: one read brings in the records of hundreds of files.
    struct TPace {
        int Fast = 0;
        int Skip = 0;
        TDiskWatch Disk{LookupStretch};
        bool Due();
        void Took(std::chrono::steady_clock::duration time);
    };

    // Lets a waiting reader go when at least that many jobs wait.
    void WakeReaders(uint64_t atLeast);
    void FolderListed();
    // A reader's work. A spare one starts only once a first reader's
    // content checks have read from the disk, and ends once a stretch of
    // its own read nothing.
    void Read(bool spare);
    void Trim();

    const std::string SourceRoot;
    const std::string TargetRoot;
    const bool Subfolders;
    const TContentCheck ContentCheck;
    const uint64_t Ahead;
    std::atomic<bool> InMemory{false};  // set by a reader's TPace
    // Folder pairs open at most: two descriptors each, far below the
    // usual limit of 1,024 a process may have open, whatever the tree.
    static constexpr int MaxFolderPairs = 128;
    std::atomic<int> FolderPairs{0};
    static constexpr std::size_t Batch = 8;
    // Readers beside the first ones while a content check finds a cold disk.
    static constexpr int ColdDiskReaders = 12;

    std::atomic<bool> Stop{false};
    std::mutex Lock;
    // Each waits on its own, so that the walk's thread wakes nobody who is
    // not waiting for it.
    std::condition_variable ListerWake;  // the bound moved, or Stop
    std::condition_variable ReaderWake;  // a job was listed, the listing ended, or Stop
    std::condition_variable CheckDone;   // a job ended
    std::condition_variable ColdWake;    // DiskCold was set, the listing ended, or Stop
    bool DiskCold = false;               // a first reader's checks read from the disk
    std::atomic<bool> ListerWaiting{false};
    int ReadersWaiting = 0;
    int Waiters = 0;        // in Take or WaitChecked
    std::deque<TJob> Jobs;  // in listing order; Jobs[0] has the number Base
    uint64_t Base = 0;
    uint64_t NextToRead = 0;  // number of the next job for a reader
    uint64_t Listed = 0;
    std::atomic<uint64_t> Reached{0};  // files the walk has passed
    uint64_t Checked = 0;
    int Running = 0;
    bool ListingEnded = false;
    // Looked up by a view of the walk's own listing line, with no copy.
    struct TKeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>()(key);
        }
    };
    // source file -> job number
    std::unordered_map<std::string, uint64_t, TKeyHash, std::equal_to<>> Index;
    std::vector<std::thread> Threads;
};
