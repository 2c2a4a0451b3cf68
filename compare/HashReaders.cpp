#include "HashReaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "DisplayText.h"
#include "ProcessLimits.h"

namespace {

constexpr auto ServeEvery = std::chrono::milliseconds(10);
// Files a reader takes from the queue at a time.
constexpr std::size_t FilesAtOnce = 8;
// How long the end of the readers waits for them. One that is still not
// done then is blocked in the kernel and is left to end on its own.
constexpr auto ReadersEndWithin = std::chrono::milliseconds(250);

}  // namespace

// What the readers share with the thread that takes their results; held by
// every reader, so that one let go at the end still has it.
struct THashReaders::TShared {
    // The folder's descriptor is theirs, so that a reader let go at the
    // end still has it.
    TShared(int folderFd, std::string folderPath, int readers, std::function<bool()> stop)
        : FolderFd(folderFd),
          FolderPath(std::move(folderPath)),
          FolderText(DisplayText(FolderPath)),
          MostReaders(readers < 0 ? 0 : readers),
          StopAsked(stop ? std::move(stop) : [] { return false; }) {}
    ~TShared() {
        if (FolderFd >= 0) ::close(FolderFd);
    }

    struct TSlot {
        THashJob Job;
        THashResult Result;
    };
    void Read(std::size_t index);
    // False when the file could not be hashed for want of descriptors or
    // memory (then what is missing).
    bool Hash(TSlot& slot, TResource* missing = nullptr);
    // Hashes the first slot on the caller's thread; the lock is held.
    void HashHere(TSlot& slot, std::unique_lock<std::mutex>& guard,
                  const std::function<void()>& serve);
    void Serve(std::unique_lock<std::mutex>& guard, const std::function<void()>& serve);
    // Whether the run of the readers is to stop; requests their stop when
    // the caller's function says so.
    bool Stopping() {
        if (!Stop.Requested() && StopAsked()) Stop.Request();
        return Stop.Requested();
    }
    // Marks slot as given up for the stop.
    void GiveUp(TSlot& slot) const {
        const TFileRef file{FolderFd, slot.Job.Name.c_str(), &FolderText, &FolderPath};
        slot.Result = THashResult();
        slot.Result.State = THashResult::hsStopped;
        slot.Result.Path = file.Text();
        slot.Result.PathBytes = file.Bytes();
        slot.Result.Reason = std::string(FailureReason::CheckStopped);
    }

    const int FolderFd;
    const std::string FolderPath;
    const std::string FolderText;
    const int MostReaders;
    const std::function<bool()> StopAsked;
    TRunStop Stop;

    mutable std::mutex Lock;
    std::condition_variable Work;  // a file was added, or the end came
    std::condition_variable Done;  // a file was hashed, or a reader ended
    // Files in the order added; Slots[0] is the number Base. A deque keeps a
    // slot where it is while others are added, so a reader hashes it
    // without the lock.
    std::deque<TSlot> Slots;
    uint64_t Base = 0;
    uint64_t NextToRead = 0;
    bool Closed = false;
    bool NoMoreThreads = false;
    // A file could not be opened for want of descriptors: from then on the
    // readers end and the caller's thread hashes every file itself, which
    // then has the descriptors there are as it has them alone.
    bool DescriptorsShort = false;
    int Reading = 0;          // readers hashing files
    int Running = 0;          // readers started and not ended
    std::vector<bool> Ended;  // by reader
};

THashReaders::THashReaders(int folderFd, std::string folderPath, int readers,
                           std::function<bool()> stop)
    : Shared(std::make_shared<TShared>(folderFd, std::move(folderPath), readers, std::move(stop))) {
}

THashReaders::~THashReaders() {
    TShared& s = *Shared;
    std::unique_lock<std::mutex> guard(s.Lock);
    s.Stop.Request();
    s.Work.notify_all();
    s.Done.wait_for(guard, ReadersEndWithin, [&s] { return s.Running == 0; });
    const std::vector<bool> ended = s.Ended;
    guard.unlock();
    for (std::size_t i = 0; i < Threads.size(); ++i) {
        if (ended[i])
            Threads[i].join();
        else
            Threads[i].detach();
    }
}

void THashReaders::Add(THashJob job) {
    TShared& s = *Shared;
    bool start = false;
    {
        const std::lock_guard<std::mutex> guard(s.Lock);
        s.Slots.push_back(TShared::TSlot{std::move(job), THashResult()});
        start = !s.NoMoreThreads && !s.DescriptorsShort && int(Threads.size()) < s.MostReaders &&
                s.NextToRead + Threads.size() < s.Base + s.Slots.size();
        if (start) {
            s.Ended.push_back(false);
            ++s.Running;
        }
    }
    s.Work.notify_one();
    if (!start) return;
    const std::size_t index = Threads.size();
    try {
        Threads.emplace_back([shared = Shared, index] { shared->Read(index); });
        return;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    // A task limit, or no memory for a stack: the readers there are do the work.
    const std::lock_guard<std::mutex> guard(s.Lock);
    s.NoMoreThreads = true;
    s.Ended.pop_back();
    --s.Running;
}

void THashReaders::Close() {
    // Only the caller's thread sets it: once is enough, and later calls,
    // one a result, cost nothing.
    if (Closed) return;
    Closed = true;
    {
        const std::lock_guard<std::mutex> guard(Shared->Lock);
        Shared->Closed = true;
    }
    Shared->Work.notify_all();
}

std::size_t THashReaders::Ahead() const {
    const std::lock_guard<std::mutex> guard(Shared->Lock);
    return Shared->Slots.size();
}

bool THashReaders::TShared::Hash(TSlot& slot, TResource* missing) {
    THashResult& result = slot.Result;
    const std::string& name = slot.Job.Name;
    const TFileRef file{FolderFd, name.c_str(), &FolderText, &FolderPath};
    bool shortOf = false;
    try {
        result.File = HashFile(file, slot.Job.Kind, [this] { return Stopping(); });
        result.State = THashResult::hsHashed;
        return true;
    } catch (const TCheckStopped&) {
        GiveUp(slot);
        return true;
    } catch (const TFileError& e) {
        if (IsMissing(e.Error)) {
            result.State = THashResult::hsMissing;
            return true;
        }
        result.State = THashResult::hsFailed;
        result.Path = e.Path;
        result.PathBytes = e.PathBytes;
        result.Reason = e.Reason;
        shortOf = OutOfDescriptors(e.Error) || e.Error == ENOMEM;
        if (missing) *missing = e.Error == ENOMEM ? rsMemory : rsDescriptors;
    } catch (const std::bad_alloc&) {
        result.State = THashResult::hsFailed;
        result.Path = file.Text();
        result.PathBytes = file.Bytes();
        result.Reason = SystemText(ENOMEM);
        shortOf = true;
        if (missing) *missing = rsMemory;
    }
    struct stat st;
    if (!Stopping() && ::fstatat(FolderFd, name.c_str(), &st, 0) == 0) {
        result.Known = true;
        result.Size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        result.MTime = st.st_mtim.tv_sec;
        result.MTimeNs = st.st_mtim.tv_nsec;
    }
    return !shortOf;
}

void THashReaders::TShared::Read(std::size_t index) {
    std::vector<TSlot*> batch;
    std::unique_lock<std::mutex> guard(Lock);
    const auto end = [this, index, &guard] {
        if (!guard.owns_lock()) guard.lock();
        Ended[index] = true;
        --Running;
        Done.notify_all();
    };
    try {
        for (;;) {
            Work.wait(guard, [this] {
                return Stop.Requested() || Closed || DescriptorsShort ||
                       NextToRead < Base + Slots.size();
            });
            if (Stop.Requested() || DescriptorsShort) return end();
            if (NextToRead < Base) NextToRead = Base;
            // A few files at a time, so that the lock is taken once for them:
            // with small files, readers that take it for each one queue for it
            // more than they read.
            batch.clear();
            while (batch.size() < FilesAtOnce && NextToRead < Base + Slots.size()) {
                TSlot& slot = Slots[std::size_t(NextToRead++ - Base)];
                if (slot.Result.State != THashResult::hsQueued) continue;
                slot.Result.State = THashResult::hsReading;
                batch.push_back(&slot);
            }
            if (batch.empty()) {
                if (Closed) return end();
                continue;
            }
            ++Reading;
            guard.unlock();
            // The slots are not removed while they are being read; their jobs
            // are not changed meanwhile. Each result is handed over as soon
            // as it is made, so that none waits behind a later file that
            // hangs. After a stop no new file is opened: the files not begun
            // are nobody's.
            std::size_t next = 0;
            bool hashed = true;
            while (next < batch.size() && hashed && !Stopping()) {
                TSlot work{batch[next]->Job, THashResult()};
                hashed = Hash(work);
                guard.lock();
                if (hashed) {
                    batch[next++]->Result = std::move(work.Result);
                    Done.notify_all();
                }
                guard.unlock();
            }
            guard.lock();
            --Reading;
            for (std::size_t i = next; i < batch.size(); ++i)
                batch[i]->Result.State = THashResult::hsQueued;
            if (!hashed) {
                // Not the file's result: the caller's thread hashes it and the
                // rest, once the readers have given their descriptors back.
                DescriptorsShort = true;
                Work.notify_all();
                Done.notify_all();
                return end();
            }
            if (next < batch.size()) return end();
            Done.notify_all();
        }
    } catch (const std::bad_alloc&) {
        // No memory for its batch: the files it holds are the caller's, and
        // this reader ends.
        if (!guard.owns_lock()) {
            guard.lock();
            --Reading;
        }
        for (TSlot* slot : batch)
            if (slot->Result.State == THashResult::hsReading)
                slot->Result.State = THashResult::hsQueued;
        DescriptorsShort = true;  // the caller hashes what is left
        Work.notify_all();
        end();
    }
}

void THashReaders::TShared::Serve(std::unique_lock<std::mutex>& guard,
                                  const std::function<void()>& serve) {
    Done.wait_for(guard, ServeEvery);
    if (!serve) return;
    guard.unlock();
    serve();
    guard.lock();
}

void THashReaders::TShared::HashHere(TSlot& slot, std::unique_lock<std::mutex>& guard,
                                     const std::function<void()>& serve) {
    slot.Result.State = THashResult::hsReading;
    if (NextToRead <= Base) NextToRead = Base + 1;
    guard.unlock();
    TSlot work{slot.Job, THashResult()};
    const bool hashed = Hash(work);
    guard.lock();
    if (!hashed) {
        // Readers may hold the descriptors: once they have given them back
        // and hold back, the file is opened again; failing then, with
        // nothing else holding any, that is its result.
        DescriptorsShort = true;
        Work.notify_all();
        while (Reading > 0 && !Stop.Requested()) Serve(guard, serve);
        guard.unlock();
        work.Result = THashResult();
        TResource missing = rsDescriptors;
        // Nothing else holds what this thread lacks: the run cannot go on.
        if (!Hash(work, &missing)) throw TShortage(missing);
        guard.lock();
    }
    slot.Result = std::move(work.Result);
}

bool THashReaders::Next(THashJob& job, THashResult& result, const std::function<void()>& serve) {
    TShared& s = *Shared;
    std::unique_lock<std::mutex> guard(s.Lock);
    if (s.Slots.empty()) return false;
    TShared::TSlot& slot = s.Slots.front();
    for (;;) {
        if (slot.Result.State == THashResult::hsQueued) {
            // After a stop no file is opened any more; one nobody has begun
            // is not shown, as a file after the stop.
            if (s.Stop.Requested()) return false;
            // Hashed here only when no reader will come to it: none could be
            // started, or descriptors are short.
            if (Threads.empty() || s.DescriptorsShort || s.Running == 0)
                s.HashHere(slot, guard, serve);
        }
        if (slot.Result.State != THashResult::hsQueued &&
            slot.Result.State != THashResult::hsReading)
            break;
        s.Serve(guard, serve);
        guard.unlock();
        const bool stop = s.Stopping();
        guard.lock();
        // A reader has it, and may hang on it: it is given up, named. Its
        // reader's result, should it come, goes to the slot, which nobody
        // takes any more.
        if (stop && slot.Result.State == THashResult::hsReading) {
            s.GiveUp(slot);
            break;
        }
    }
    job = slot.Job;
    result = slot.Result;
    if (result.State == THashResult::hsStopped) {
        // Nothing after it is taken: the readers are stopping.
        return true;
    }
    s.Slots.pop_front();
    ++s.Base;
    return true;
}
