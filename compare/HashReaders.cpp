#include "HashReaders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "DisplayText.h"

namespace {

constexpr auto ServeEvery = std::chrono::milliseconds(10);
// Files a reader takes from the queue at a time.
constexpr std::size_t FilesAtOnce = 8;

}  // namespace

THashReaders::THashReaders(int folderFd, std::string folderPath, int readers,
                           std::function<bool()> stop)
    : FolderFd(folderFd),
      FolderPath(std::move(folderPath)),
      FolderText(DisplayText(FolderPath)),
      MostReaders(readers < 0 ? 0 : readers),
      StopAsked(stop ? std::move(stop) : [] { return false; }) {}

THashReaders::~THashReaders() {
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Ending = true;
    }
    Work.notify_all();
    for (std::thread& thread : Threads) thread.join();
}

void THashReaders::Add(THashJob job) {
    bool start = false;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Slots.push_back(TSlot{std::move(job), THashResult()});
        start = !NoMoreThreads && !DescriptorsShort && int(Threads.size()) < MostReaders &&
                NextToRead + Threads.size() < Base + Slots.size();
    }
    Work.notify_one();
    if (!start) return;
    try {
        Threads.emplace_back([this] { Read(); });
    } catch (const std::system_error&) {
        NoMoreThreads = true;  // a task limit: the readers there are do the work
    } catch (const std::bad_alloc&) {
        NoMoreThreads = true;
    }
}

void THashReaders::Close() {
    // Only the caller's thread sets it: once is enough, and later calls,
    // one a result, cost nothing.
    if (Closed) return;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Closed = true;
    }
    Work.notify_all();
}

std::size_t THashReaders::Ahead() const {
    const std::lock_guard<std::mutex> guard(Lock);
    return Slots.size();
}

bool THashReaders::Hash(TSlot& slot) {
    THashResult& result = slot.Result;
    const std::string& name = slot.Job.Name;
    const TFileRef file{FolderFd, name.c_str(), &FolderText, &FolderPath};
    bool descriptorsShort = false;
    try {
        result.File =
            HashFile(file, slot.Job.Kind, [this] { return Ending.load() || StopAsked(); });
        result.State = THashResult::hsHashed;
        return true;
    } catch (const TCheckStopped&) {
        result.State = THashResult::hsStopped;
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
        descriptorsShort = OutOfDescriptors(e.Error);
    } catch (const std::bad_alloc&) {
        result.State = THashResult::hsFailed;
        result.Path = file.Text();
        result.PathBytes = file.Bytes();
        result.Reason = SystemText(ENOMEM);
    }
    struct stat st;
    if (::fstatat(FolderFd, name.c_str(), &st, 0) == 0) {
        result.Known = true;
        result.Size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        result.MTime = st.st_mtim.tv_sec;
        result.MTimeNs = st.st_mtim.tv_nsec;
    }
    return !descriptorsShort;
}

void THashReaders::Read() {
    std::vector<TSlot*> batch;
    std::vector<TSlot> done;
    std::unique_lock<std::mutex> guard(Lock);
    for (;;) {
        Work.wait(guard, [this] {
            return Ending || Closed || DescriptorsShort || NextToRead < Base + Slots.size();
        });
        if (Ending || DescriptorsShort) return;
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
            if (Closed) return;
            continue;
        }
        ++Reading;
        guard.unlock();
        // The slots are not removed while they are being read; their jobs
        // are not changed meanwhile.
        done.clear();
        bool hashed = true;
        for (std::size_t i = 0; i < batch.size() && hashed; ++i) {
            done.push_back(TSlot{batch[i]->Job, THashResult()});
            hashed = Hash(done.back());
        }
        guard.lock();
        --Reading;
        const std::size_t results = hashed ? done.size() : done.size() - 1;
        for (std::size_t i = 0; i < results; ++i) batch[i]->Result = std::move(done[i].Result);
        if (!hashed) {
            // Not the file's result: the caller's thread hashes it and the
            // rest, once the readers have given their descriptors back.
            DescriptorsShort = true;
            for (std::size_t i = results; i < batch.size(); ++i)
                batch[i]->Result.State = THashResult::hsQueued;
            Done.notify_all();
            Work.notify_all();
            return;
        }
        Done.notify_all();
    }
}

void THashReaders::Serve(std::unique_lock<std::mutex>& guard, const std::function<void()>& serve) {
    Done.wait_for(guard, ServeEvery);
    if (!serve) return;
    guard.unlock();
    serve();
    guard.lock();
}

void THashReaders::HashHere(TSlot& slot, std::unique_lock<std::mutex>& guard,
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
        while (Reading > 0) Serve(guard, serve);
        guard.unlock();
        work.Result = THashResult();
        Hash(work);
        guard.lock();
    }
    slot.Result = std::move(work.Result);
}

bool THashReaders::Next(THashJob& job, THashResult& result, const std::function<void()>& serve) {
    std::unique_lock<std::mutex> guard(Lock);
    if (Slots.empty()) return false;
    TSlot& slot = Slots.front();
    for (;;) {
        // No reader has come to it, or one gave it back: quicker hashed
        // here than waited for.
        if (slot.Result.State == THashResult::hsQueued) HashHere(slot, guard, serve);
        if (slot.Result.State != THashResult::hsReading) break;
        Serve(guard, serve);
    }
    job = std::move(slot.Job);
    result = std::move(slot.Result);
    Slots.pop_front();
    ++Base;
    return true;
}
