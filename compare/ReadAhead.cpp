#include "ReadAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

TFileIdentity TFileIdentity::Of(const struct stat& st) {
    return TFileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool TFileIdentity::operator==(const TFileIdentity& other) const {
    return Dev == other.Dev && Ino == other.Ino && Size == other.Size &&
           MTime.tv_sec == other.MTime.tv_sec && MTime.tv_nsec == other.MTime.tv_nsec &&
           CTime.tv_sec == other.CTime.tv_sec && CTime.tv_nsec == other.CTime.tv_nsec;
}

TReadAhead::TReadAhead(const std::string& folder, const std::string& sourceRoot,
                       const std::string& targetRoot, bool subfolders, TContentCheck contentCheck,
                       int readers, int ahead)
    : SourceRoot(sourceRoot),
      TargetRoot(targetRoot),
      Subfolders(subfolders),
      ContentCheck(std::move(contentCheck)),
      Ahead(uint64_t(std::max(ahead, 1))) {
    Threads.emplace_back([this, folder] {
        std::vector<std::pair<dev_t, ino_t>> ancestors;
        List(folder, ancestors);
        const std::lock_guard<std::mutex> guard(Lock);
        ListingEnded = true;
        ReaderWake.notify_all();
        CheckDone.notify_all();
    });
    for (int i = 0; i < std::max(readers, 1); ++i) Threads.emplace_back([this] { Read(); });
}

TReadAhead::~TReadAhead() {
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Stop = true;
        ListerWake.notify_all();
        ReaderWake.notify_all();
        CheckDone.notify_all();
    }
    for (std::thread& thread : Threads) thread.join();
}

void TReadAhead::List(const std::string& folder, std::vector<std::pair<dev_t, ino_t>>& ancestors) {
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
        if ((d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) &&
            ::fstatat(::dirfd(dir), name, &st, 0) == 0)
            isFolder = S_ISDIR(st.st_mode);
        entries.emplace_back(name, isFolder);
    }
    ::closedir(dir);

    ancestors.push_back(key);
    const std::string targetFolder =
        TargetRoot + folder.substr(std::min(SourceRoot.size(), folder.size()));
    std::string path;
    for (const auto& [name, isFolder] : entries) {
        if (Stop) break;
        if (!isFolder)
            Add(path.assign(folder).append("/").append(name), targetFolder + "/" + name);
        else if (Subfolders && name[0] != '.')
            List(folder + "/" + name, ancestors);
    }
    ancestors.pop_back();
}

void TReadAhead::Add(const std::string& sourceFile, const std::string& targetFile) {
    std::unique_lock<std::mutex> guard(Lock);
    ListerWaiting = true;
    ListerWake.wait(guard, [&] { return Stop || Listed - std::min(Listed, Reached) < Ahead; });
    ListerWaiting = false;
    if (Stop) return;
    Jobs.push_back(TJob{sourceFile, targetFile, stQueued, {}});
    if (ContentCheck) Index[sourceFile] = Listed;
    ++Listed;
    if (ReadersWaiting) ReaderWake.notify_one();
}

void TReadAhead::Read() {
    std::unique_lock<std::mutex> guard(Lock);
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
        TJob& job = Jobs[NextToRead - Base];
        ++NextToRead;
        if (job.State != stQueued) continue;
        job.State = stRunning;
        ++Running;
        guard.unlock();
        // Elements of a deque stay where they are while others are added at
        // its end or removed from its front, and a running job is not removed.
        bool ok = true;
        if (ContentCheck) {
            ok = ContentCheck(job.SourceFile, job.TargetFile, Stop, job.Check);
        } else {
            struct stat st;
            ::stat(job.SourceFile.c_str(), &st);
            ::stat(job.TargetFile.c_str(), &st);
        }
        guard.lock();
        job.State = ok ? stDone : stFailed;
        --Running;
        ++Checked;
        Trim();
        if (Waiters) CheckDone.notify_all();
    }
}

void TReadAhead::Trim() {
    // Files the walk has passed are not asked for again; without contents
    // nothing is asked for at all.
    while (!Jobs.empty() && Jobs.front().State != stRunning &&
           (Base < Reached || (!ContentCheck && Jobs.front().State != stQueued))) {
        if (ContentCheck) {
            const auto it = Index.find(Jobs.front().SourceFile);
            if (it != Index.end() && it->second == Base) Index.erase(it);
        }
        Jobs.pop_front();
        ++Base;
    }
}

bool TReadAhead::Take(const std::string& sourceFile, TAheadCheck& check) {
    std::unique_lock<std::mutex> guard(Lock);
    const auto it = Index.find(sourceFile);
    if (it == Index.end()) return false;
    const uint64_t number = it->second;
    Index.erase(it);
    // A job that has ended may be trimmed while this thread waits.
    ++Waiters;
    CheckDone.wait(guard, [&] { return number < Base || Jobs[number - Base].State != stRunning; });
    --Waiters;
    if (number < Base) return false;
    TJob& job = Jobs[number - Base];
    const bool done = job.State == stDone;
    if (done) check = job.Check;
    job.State = stClaimed;
    return done;
}

void TReadAhead::Passed() {
    const std::lock_guard<std::mutex> guard(Lock);
    ++Reached;
    Trim();
    if (ListerWaiting) ListerWake.notify_one();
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
