#include "ReadAhead.h"

#include "DisplayText.h"
#include "WorkerThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <chrono>

TFileIdentity TFileIdentity::Of(const struct stat& st) {
    return TFileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool TFileIdentity::operator==(const TFileIdentity& other) const {
    return Dev == other.Dev && Ino == other.Ino && Size == other.Size &&
           MTime.tv_sec == other.MTime.tv_sec && MTime.tv_nsec == other.MTime.tv_nsec &&
           CTime.tv_sec == other.CTime.tv_sec && CTime.tv_nsec == other.CTime.tv_nsec;
}

namespace {
// Bytes the calling thread has had read from storage, its own lookups'
// records and folders included; -1 when the system does not say.
long long ThreadDiskBytes() {
    const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* field = std::strstr(text, "\nread_bytes: ");
    return field ? std::atoll(field + 13) : -1;
}
}  // namespace

TReadAhead::TDiskWatch::TFound TReadAhead::TDiskWatch::After() {
    if (Count++ % Stretch != 0) return dwNotYet;
    const long long bytes = ThreadDiskBytes();
    const TFound found = bytes < 0 || Bytes < 0 ? dwNotYet : bytes == Bytes ? dwQuiet : dwRead;
    Bytes = bytes;
    return found;
}

TReadAhead::TFolderPair::~TFolderPair() {
    if (Source >= 0) ::close(Source);
    if (Target >= 0) ::close(Target);
    if (Live) --*Live;
}

TReadAhead::TFile TReadAhead::TJob::Source() const {
    return {Folder ? Folder->Source : AT_FDCWD, SourceFile.c_str()};
}

TReadAhead::TFile TReadAhead::TJob::Target() const {
    return {Folder ? Folder->Target : AT_FDCWD, (Folder ? SourceFile : TargetFile).c_str()};
}

TReadAhead::TReadAhead(const std::string& folder, const std::string& sourceRoot,
                       const std::string& targetRoot, bool subfolders, TContentCheck contentCheck,
                       int readers, int ahead)
    : SourceRoot(sourceRoot),
      TargetRoot(targetRoot),
      Subfolders(subfolders),
      ContentCheck(std::move(contentCheck)),
      Ahead(uint64_t(std::max(ahead, 1))) {
    // A thread that cannot be started (a task limit, no memory for its
    // stack) means fewer helpers: the walk checks whatever nobody checked
    // ahead itself, with the same results.
    try {
        Threads.emplace_back([this, folder] {
            YieldToShowingThread(wrReader);
            std::vector<std::pair<dev_t, ino_t>> ancestors;
            List(folder, DisplayText(folder), ancestors);
            const std::lock_guard<std::mutex> guard(Lock);
            ListingEnded = true;
            ReaderWake.notify_all();
            ColdWake.notify_all();
            CheckDone.notify_all();
        });
    } catch (const std::exception&) {
        ListingEnded = true;
        return;
    }
    // A cold disk serves many requests at once: with contents more readers
    // keep it busy. They start only once the first readers have found the
    // disk being read, and end as soon as they find the files in memory,
    // where they would only contend for the processors.
    const int always = std::max(readers, 1);
    const int all = ContentCheck ? always + ColdDiskReaders : always;
    try {
        for (int i = 0; i < all; ++i)
            Threads.emplace_back([this, spare = i >= always] {
                YieldToShowingThread(spare ? wrSpare : wrReader);
                Read(spare);
            });
    } catch (const std::exception&) {
    }
}

TReadAhead::~TReadAhead() {
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Stop = true;
        ListerWake.notify_all();
        ReaderWake.notify_all();
        ColdWake.notify_all();
        CheckDone.notify_all();
    }
    for (std::thread& thread : Threads)
        if (thread.joinable()) thread.join();
}

void TReadAhead::List(const std::string& folder, const std::string& folderText,
                      std::vector<std::pair<dev_t, ino_t>>& ancestors) {
    // A folder is read whole and closed before anything below it is, so that
    // this thread holds one descriptor at a time, not one per level: the
    // walk itself needs those. A folder whose path is too long to open is
    // left to the walk.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    const std::pair<dev_t, ino_t> key(st.st_dev, st.st_ino);
    DIR* dir = std::find(ancestors.begin(), ancestors.end(), key) == ancestors.end()
                   ? ::fdopendir(fd)
                   : nullptr;
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    while (!Stop) {
        const dirent* d = ::readdir(dir);
        if (!d) break;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        bool isFolder = d->d_type == DT_DIR;
        // Without contents the source file is looked up here, where its
        // folder is open; the readers look up the counterparts.
        if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
            if (::fstatat(::dirfd(dir), name, &st, 0) == 0) isFolder = S_ISDIR(st.st_mode);
        } else if (!isFolder && !ContentCheck && !InMemory) {
            ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW);
        }
        entries.emplace_back(name, isFolder);
    }
    ::closedir(dir);

    ancestors.push_back(key);
    const std::string targetFolder =
        TargetRoot + folder.substr(std::min(SourceRoot.size(), folder.size()));
    std::shared_ptr<TFolderPair> pair;
    const bool anyFile = std::any_of(entries.begin(), entries.end(),
                                     [](const auto& entry) { return !entry.second; });
    if (anyFile && FolderPairs.load() < MaxFolderPairs) {
        pair = std::make_shared<TFolderPair>();
        pair->Live = &FolderPairs;
        ++FolderPairs;
        pair->Source = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        pair->Target = ::open(targetFolder.empty() ? "/" : targetFolder.c_str(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (pair->Source < 0 || pair->Target < 0) pair.reset();
    }
    // Files go to the readers a few at a time, so that the lock is taken
    // once for them.
    std::vector<TJob> files;
    std::string text;
    for (const auto& [name, isFolder] : entries) {
        if (Stop || InMemory) break;
        text.assign(folderText).append("/");
        AppendDisplayText(text, name);
        if (!isFolder) {
            if (pair)
                files.push_back(TJob{text, name, {}, pair, stQueued, {}});
            else
                files.push_back(TJob{
                    text, folder + "/" + name, targetFolder + "/" + name, nullptr, stQueued, {}});
            if (files.size() == Batch) Add(files);
        } else if (Subfolders && name[0] != '.') {
            Add(files);
            List(folder + "/" + name, text, ancestors);
        }
    }
    Add(files);
    FolderListed();
    ancestors.pop_back();
}

void TReadAhead::Add(std::vector<TJob>& files) {
    if (files.empty()) return;
    std::unique_lock<std::mutex> guard(Lock);
    Trim();
    for (TJob& job : files) {
        if (Listed - std::min<uint64_t>(Listed, Reached) >= Ahead) {
            // Far enough ahead: go on once the walk has come halfway, so that
            // the walk's thread does not wake this one for every file.
            WakeReaders(1);
            // The walk's thread passes files without the lock; it looks at
            // this flag after counting, and this thread at the count after
            // raising it.
            ListerWaiting = true;
            while (!Stop && Listed - std::min<uint64_t>(Listed, Reached) > Ahead / 2)
                ListerWake.wait_for(guard, std::chrono::milliseconds(50));
            ListerWaiting = false;
        }
        if (Stop) break;
        if (ContentCheck) Index[job.Key] = Listed;
        Jobs.push_back(std::move(job));
        ++Listed;
    }
    files.clear();
    WakeReaders(Batch);
}

void TReadAhead::FolderListed() {
    const std::lock_guard<std::mutex> guard(Lock);
    WakeReaders(1);
}

void TReadAhead::WakeReaders(uint64_t atLeast) {
    if (ReadersWaiting && Listed - std::max(NextToRead, Base) >= atLeast) ReaderWake.notify_one();
}

void TReadAhead::Read(bool spare) {
    TPace lookups;
    TDiskWatch contents{spare ? ContentStretch : ColdProbeStretch};
    std::vector<TJob*> batch;
    std::vector<std::pair<bool, TAheadCheck>> results;
    std::unique_lock<std::mutex> guard(Lock);
    if (spare) {
        ColdWake.wait(guard, [&] { return Stop || ListingEnded || DiskCold; });
        if (!DiskCold) return;
    }
    while (true) {
        ++ReadersWaiting;
        ReaderWake.wait(guard, [&] {
            return Stop || std::max(NextToRead, Base) < Base + Jobs.size() || ListingEnded;
        });
        --ReadersWaiting;
        if (Stop) return;
        NextToRead = std::max(NextToRead, Base);
        if (NextToRead >= Base + Jobs.size()) {
            if (ListingEnded) return;
            continue;
        }
        // A few jobs at a time, so that the lock is taken once for them.
        batch.clear();
        // With contents one at a time: a job marked running is one being read,
        // which the walk may wait for.
        const std::size_t most = ContentCheck ? 1 : Batch;
        while (batch.size() < most && NextToRead < Base + Jobs.size()) {
            TJob& job = Jobs[NextToRead - Base];
            ++NextToRead;
            if (job.State != stQueued) continue;
            job.State = stRunning;
            batch.push_back(&job);
        }
        // More left: another reader can start on them.
        WakeReaders(1);
        Running += int(batch.size());
        guard.unlock();
        // Elements of a deque stay where they are while others are added at
        // its end or removed from its front, and a running job is not removed.
        // Results are written to the jobs only under the lock, where Take
        // reads them and Trim frees them.
        results.resize(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            TJob* job = batch[i];
            bool ok = true;
            if (ContentCheck) {
                ok = ContentCheck(job->Source(), job->Target(), Stop, results[i].second);
            } else {
                if (lookups.Due()) {
                    const auto start = std::chrono::steady_clock::now();
                    struct stat st;
                    const TFile target = job->Target();
                    ::fstatat(target.Folder, target.Name, &st, 0);
                    lookups.Took(std::chrono::steady_clock::now() - start);
                } else {
                    // The trees are in memory already: the lookups here
                    // would only take time from the walk.
                    InMemory = true;
                }
            }
            results[i].first = ok;
        }
        const TDiskWatch::TFound disk = ContentCheck ? contents.After() : TDiskWatch::dwNotYet;
        guard.lock();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            batch[i]->Check = results[i].second;
            batch[i]->State = results[i].first ? stDone : stFailed;
        }
        if (!spare && disk == TDiskWatch::dwRead && !DiskCold) {
            DiskCold = true;
            ColdWake.notify_all();
        }
        Running -= int(batch.size());
        Checked += batch.size();
        Trim();
        if (Waiters) CheckDone.notify_all();
        if (spare && disk == TDiskWatch::dwQuiet) return;
    }
}

bool TReadAhead::TPace::Due() {
    if (Skip == 0) return true;
    --Skip;
    return false;
}

void TReadAhead::TPace::Took(std::chrono::steady_clock::duration time) {
    if (Disk.After() == TDiskWatch::dwQuiet) {
        Skip = INT_MAX;
        return;
    }
    if (Disk.Known()) return;
    // Far below a disk's time: the files are in memory already.
    if (time >= std::chrono::microseconds(20)) {
        Fast = 0;
    } else if (++Fast == 32) {
        Fast = 0;
        Skip = 512;
    }
}

void TReadAhead::Trim() {
    // Files the walk has passed are not asked for again; without contents
    // nothing is asked for at all.
    while (!Jobs.empty() && Jobs.front().State != stRunning &&
           (Base < Reached.load() || (!ContentCheck && Jobs.front().State != stQueued))) {
        if (ContentCheck) {
            const auto it = Index.find(Jobs.front().Key);
            if (it != Index.end() && it->second == Base) Index.erase(it);
        }
        Jobs.pop_front();
        ++Base;
    }
}

bool TReadAhead::Take(std::string_view key, bool wait, TAheadCheck& check,
                      const std::atomic<bool>* abandon, const std::function<void()>& whileWaiting) {
    std::unique_lock<std::mutex> guard(Lock);
    const auto it = Index.find(key);
    if (it == Index.end()) return false;
    const uint64_t number = it->second;
    Index.erase(it);
    if (number < Base) return false;
    if (!wait && Jobs[number - Base].State == stRunning) return false;
    // A job that has ended may be trimmed while this thread waits.
    const auto ended = [&] { return number < Base || Jobs[number - Base].State != stRunning; };
    ++Waiters;
    // Looked at now and then: whoever raises it cannot reach this wait.
    while (!ended() && !(abandon && abandon->load())) {
        CheckDone.wait_for(guard, std::chrono::milliseconds(10));
        if (whileWaiting && !ended()) {
            guard.unlock();
            whileWaiting();
            guard.lock();
        }
    }
    --Waiters;
    if (!ended()) return false;
    if (number < Base) return false;
    TJob& job = Jobs[number - Base];
    const bool done = job.State == stDone;
    if (done) check = job.Check;
    job.State = stClaimed;
    return done;
}

void TReadAhead::Passed() {
    const uint64_t reached = ++Reached;
    if (ListerWaiting) {
        const std::lock_guard<std::mutex> guard(Lock);
        if (Listed - std::min(Listed, reached) <= Ahead / 2) ListerWake.notify_one();
    }
}

uint64_t TReadAhead::WaitChecked(uint64_t count) {
    std::unique_lock<std::mutex> guard(Lock);
    ++Waiters;
    CheckDone.wait(guard, [&] {
        return Stop || Checked >= count ||
               (ListingEnded && Running == 0 && std::max(NextToRead, Base) >= Base + Jobs.size());
    });
    --Waiters;
    return Checked;
}
