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

bool IsMissing(int err) { return err == ENOENT || err == ENOTDIR; }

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
        start = !NoMoreThreads && int(Threads.size()) < MostReaders &&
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

void THashReaders::Hash(TSlot& slot) {
    THashResult& result = slot.Result;
    const std::string& name = slot.Job.Name;
    const TFileRef file{FolderFd, name.c_str(), &FolderText, &FolderPath};
    try {
        result.File =
            HashFile(file, slot.Job.Kind, [this] { return Ending.load() || StopAsked(); });
        result.State = THashResult::hsHashed;
        return;
    } catch (const TCheckStopped&) {
        result.State = THashResult::hsStopped;
        return;
    } catch (const TFileError& e) {
        if (IsMissing(e.Error)) {
            result.State = THashResult::hsMissing;
            return;
        }
        result.State = THashResult::hsFailed;
        result.Path = e.Path;
        result.PathBytes = e.PathBytes;
        result.Reason = e.Reason;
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
}

void THashReaders::Read() {
    std::vector<TSlot*> batch;
    std::vector<TSlot> done;
    std::unique_lock<std::mutex> guard(Lock);
    for (;;) {
        Work.wait(guard, [this] { return Ending || Closed || NextToRead < Base + Slots.size(); });
        if (Ending) return;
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
        guard.unlock();
        // The slots are not removed while they are being read; their jobs
        // are not changed meanwhile.
        done.clear();
        for (TSlot* slot : batch) {
            done.push_back(TSlot{slot->Job, THashResult()});
            Hash(done.back());
        }
        guard.lock();
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->Result = std::move(done[i].Result);
        Done.notify_all();
    }
}

bool THashReaders::Next(THashJob& job, THashResult& result, const std::function<void()>& serve) {
    std::unique_lock<std::mutex> guard(Lock);
    if (Slots.empty()) return false;
    TSlot& slot = Slots.front();
    if (slot.Result.State == THashResult::hsQueued) {
        // No reader has come to it: quicker hashed here than waited for.
        slot.Result.State = THashResult::hsReading;
        if (NextToRead <= Base) NextToRead = Base + 1;
        guard.unlock();
        TSlot work{slot.Job, THashResult()};
        Hash(work);
        guard.lock();
        slot.Result = std::move(work.Result);
    }
    while (slot.Result.State == THashResult::hsReading) {
        Done.wait_for(guard, ServeEvery);
        if (slot.Result.State == THashResult::hsReading && serve) {
            guard.unlock();
            serve();
            guard.lock();
        }
    }
    job = std::move(slot.Job);
    result = std::move(slot.Result);
    Slots.pop_front();
    ++Base;
    return true;
}
