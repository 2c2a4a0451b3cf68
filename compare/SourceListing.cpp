#include "SourceListing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "DisplayText.h"
#include "PairCheck.h"
#include "remote/FarSide.h"
#include "ProcessLimits.h"

namespace {

// Subfolders of a folder whose counterparts are listed ahead of the walk, at
// most: enough that the listing is done when the walk needs it, few enough
// that the names held stay few.
constexpr std::size_t SubfoldersListedAhead = 8;
// The same for a counterpart on the far machine: its listings cost a round
// trip each, and the walk's readers are right behind the lister, so that a
// listing asked for only when its folder is entered is waited for, folder
// after folder. Asked for this many ahead, the latency of the link is paid
// about once for every level the walk goes down.
constexpr std::size_t FarSubfoldersListedAhead = 64;
// How long a wait for the counterpart lister goes before the stop is asked.
constexpr auto AskStopEvery = std::chrono::milliseconds(2);

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

TEntry Make(TEntryKind kind, std::shared_ptr<const TListedFolder> folder = nullptr,
            const char* name = "", unsigned char type = DT_UNKNOWN) {
    TEntry entry;
    entry.Kind = kind;
    entry.Folder = std::move(folder);
    entry.Name = name;
    entry.Type = type;
    return entry;
}

// A folder is what stat, links followed, says is one; the listing's type
// says so for everything but links and file systems that do not tell. A
// dangling link is a file.
bool IsFolderEntry(int fd, const char* name, unsigned char type) {
    bool folder = type == DT_DIR;
    if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, name, &st, 0) == 0) folder = S_ISDIR(st.st_mode);
    }
    return folder;
}

bool ExcludedBy(const TWalkRules& rules, const std::string& relative, const std::string& name,
                bool folder) {
    return rules.Excludes() &&
           rules.Exclude->Excludes(relative.empty() ? name : relative + '/' + name, folder);
}

// Lists the open folder fd (the counterpart of the folder whose path below
// the root is relative) into names, sorted by bytes, and closes fd; errno of
// what stopped the listing, 0 when none.
// Ends early, with EINTR, once stop is set.
int ListCounterpart(int fd, const std::string& relative, const TWalkRules& rules,
                    std::vector<TSourceLister::TName>& names,
                    const std::atomic<bool>* stop = nullptr) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    int err = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            err = EINTR;
            break;
        }
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            err = errno;
            break;
        }
        if (IsDotOrDotDot(d->d_name)) continue;
        TSourceLister::TName name;
        name.Name = d->d_name;
        name.Type = d->d_type;
        name.Folder = IsFolderEntry(fd, d->d_name, d->d_type);
        if (!ExcludedBy(rules, relative, name.Name, name.Folder)) names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(),
              [](const TSourceLister::TName& a, const TSourceLister::TName& b) {
                  return a.Name < b.Name;
              });
    return err;
}

// A folder that cannot be opened or listed for want of descriptors or
// memory, once nothing else of the run holds any: the run cannot go on.
void ThrowIfShort(int err) {
    if (OutOfDescriptors(err)) throw TShortage(rsDescriptors);
    if (err == ENOMEM) throw TShortage(rsMemory);
}

TEntry MakeAbout(TEntryKind kind, const TListedFolder& folder) {
    TEntry entry = Make(kind);
    entry.Text = folder.Text;
    entry.Relative = folder.Relative;
    entry.CounterpartText = folder.CounterpartText;
    return entry;
}

}  // namespace

// The listing of one counterpart folder by the counterpart lister: that of
// Folder, or, ahead of the walk, that of the subfolder Name of Parent's
// counterpart (the counterpart of a subfolder the walk will enter), which
// stands for it only if it is still the folder the walk finds there.
struct TCounterpartJob {
    std::shared_ptr<const TListedFolder> Folder;  // until it is listed
    std::shared_ptr<const TListedFolder> Parent;  // until it is listed
    std::string Name;
    std::string Relative;  // the folder's path below the source root
    std::vector<TSourceLister::TName> Names;
    int Error = 0;
    bool Opened = false;  // then the device and inode of the folder listed
    dev_t Dev = 0;
    ino_t Ino = 0;
    // The lister could get no descriptor for it: the walk lists it itself,
    // where it may wait for descriptors.
    bool Refused = false;
    bool Done = false;
};

// The jobs of the counterpart lister, in the order the folders were opened.
struct TCounterpartQueue {
    explicit TCounterpartQueue(const TWalkRules& rules) : Rules(rules) {}
    const TWalkRules Rules;
    std::mutex Lock;
    std::condition_variable Wake;  // a job has come, or the lister has gone
    std::condition_variable Done;  // a job is done
    std::deque<std::shared_ptr<TCounterpartJob>> Jobs;
    // Set under the lock, read without it within a listing.
    std::atomic<bool> Stop{false};

    void Run() {
        std::unique_lock<std::mutex> guard(Lock);
        for (;;) {
            Wake.wait(guard, [this] { return Stop.load() || !Jobs.empty(); });
            if (Stop) return;
            std::shared_ptr<TCounterpartJob> job = std::move(Jobs.front());
            Jobs.pop_front();
            guard.unlock();
            std::vector<TSourceLister::TName> names;
            int err = 0;
            bool refused = false;
            struct stat st {};
            bool opened = false;
            try {
                const int fd = job->Parent ? ::openat(job->Parent->CounterpartFd, job->Name.c_str(),
                                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                           : ::openat(job->Folder->CounterpartFd, ".",
                                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0) {
                    err = errno;
                    refused = OutOfDescriptors(err);
                } else {
                    opened = ::fstat(fd, &st) == 0;
                    err = ListCounterpart(fd, job->Relative, Rules, names, &Stop);
                }
            } catch (const std::bad_alloc&) {
                names.clear();
                refused = true;
            }
            guard.lock();
            job->Names = std::move(names);
            job->Error = err;
            job->Refused = refused;
            job->Opened = opened;
            job->Dev = st.st_dev;
            job->Ino = st.st_ino;
            // Their descriptors are the walk's again alone.
            job->Folder.reset();
            job->Parent.reset();
            job->Done = true;
            Done.notify_all();
        }
    }
};

TSourceLister::~TSourceLister() { StopAhead(); }

void TSourceLister::StopAhead() {
    if (!Ahead) return;
    const std::lock_guard<std::mutex> guard(Ahead->Lock);
    // The folders of the jobs not begun are closed now.
    Ahead->Jobs.clear();
    Ahead->Stop = true;
    Ahead->Wake.notify_all();
}

bool TSourceLister::Stopped() {
    if (!Stopping && StopAsked && StopAsked()) {
        Stopping = true;
        StopAhead();
    }
    return Stopping;
}

TListedFolder::~TListedFolder() {
    if (Dir) ::closedir(Dir);
    if (CounterpartFd >= 0) ::close(CounterpartFd);
}

TSourceLister::TSourceLister(const std::string& folder, const std::string& sourceRoot,
                             const std::string& targetRoot, bool subfolders,
                             const TWalkRules& rules)
    : Folder(folder),
      SourceRoot(sourceRoot),
      TargetRoot(targetRoot),
      Subfolders(subfolders),
      Rules(rules) {}

int TSourceLister::OpenSubfolder(int parent, const char* name) {
    for (;;) {
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 || !OutOfDescriptors(errno) || !DescriptorsWanted || !DescriptorsWanted())
            return fd;
    }
}

void TSourceLister::NotListed(const TListedFolder& folder, int err, std::vector<TEntry>& out) {
    TEntry entry = MakeAbout(enNotListed, folder);
    entry.FailedPath = folder.Path;
    entry.Error = err;
    out.push_back(std::move(entry));
}

void TSourceLister::Start(std::vector<TEntry>& out) {
    auto top = std::make_shared<TListedFolder>();
    // The counterpart of a folder below the root is the part below the root
    // appended to the comparison root, joined as it stands.
    const std::size_t rootLength = std::min(SourceRoot.size(), Folder.size());
    const std::string targetFolder = TargetRoot + Folder.substr(rootLength);
    if (Rules.FarTarget) {
        // On another machine: shown and named after its host.
        top->Far = Rules.FarTarget;
        top->CounterpartPath = top->Far->Label() + targetFolder;
    } else {
        // An empty comparison root makes the counterpart of a file "/name".
        top->CounterpartFd = ::open(targetFolder.empty() ? "/" : targetFolder.c_str(),
                                    O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (top->CounterpartFd < 0) {
            top->CounterpartError = errno;
            ThrowIfShort(errno);
        }
        top->CounterpartPath = targetFolder;
    }
    AppendDisplayText(top->CounterpartText, top->CounterpartPath);
    top->Text = DisplayText(Folder);
    top->Path = Folder;
    top->Relative = Folder.substr(rootLength);
    top->Relative.erase(0, top->Relative.find_first_not_of('/'));
    const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat self;
    if (fd < 0 || ::fstat(fd, &self) != 0 || !(top->Dir = ::fdopendir(fd))) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        ThrowIfShort(err);
        NotListed(*top, err, out);
        return;
    }
    Ancestors.emplace_back(self.st_dev, self.st_ino);
    TOpen& open = Open.emplace_back();
    open.Folder = std::move(top);
    Opened(nullptr);
}

void TSourceLister::Enter(std::shared_ptr<TListedFolder> parent, const TName& entered,
                          std::shared_ptr<TCounterpartJob> job, std::vector<TEntry>& out) {
    const char* name = entered.Name.c_str();
    const std::string& counterpartName =
        entered.Counterpart.empty() ? entered.Name : entered.Counterpart;
    out.push_back(Make(enEntered, parent, name));
    auto child = std::make_shared<TListedFolder>();
    child->Text = parent->Text;
    child->Text += '/';
    AppendDisplayText(child->Text, name);
    child->CounterpartText = parent->CounterpartText;
    child->CounterpartText += '/';
    AppendDisplayText(child->CounterpartText, counterpartName);
    child->Path = parent->Path + '/' + name;
    child->CounterpartPath = parent->CounterpartPath + '/' + counterpartName;
    child->Relative = parent->Relative;
    if (!child->Relative.empty()) child->Relative += '/';
    child->Relative += name;

    const int fd = OpenSubfolder(parent->Fd(), name);
    struct stat self;
    if (fd < 0 || ::fstat(fd, &self) != 0) {
        // A folder removed since it was listed has nothing left to miss.
        const int err = errno;
        if (fd >= 0) ::close(fd);
        ThrowIfShort(err);
        if (err != ENOENT) NotListed(*child, err, out);
        out.push_back(Make(enLeft));
        return;
    }
    const std::pair<dev_t, ino_t> key(self.st_dev, self.st_ino);
    if (std::find(Ancestors.begin(), Ancestors.end(), key) != Ancestors.end()) {
        ::close(fd);
        out.push_back(Make(enLeft));
        return;
    }
    if (parent->Far) {
        child->Far = parent->Far->Child(counterpartName);
    } else if (parent->CounterpartFd >= 0) {
        for (;;) {
            child->CounterpartFd = ::openat(parent->CounterpartFd, counterpartName.c_str(),
                                            O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (child->CounterpartFd >= 0) break;
            child->CounterpartError = errno;
            if (!OutOfDescriptors(errno) || !DescriptorsWanted || !DescriptorsWanted()) break;
        }
        if (child->CounterpartFd < 0) ThrowIfShort(child->CounterpartError);
    } else {
        child->CounterpartError = parent->CounterpartError;
    }
    child->Dir = ::fdopendir(fd);
    if (!child->Dir) {
        const int err = errno;
        ::close(fd);
        ThrowIfShort(err);
        NotListed(*child, err, out);
        out.push_back(Make(enLeft));
        return;
    }
    const bool counterpartMissing =
        child->Far ? IsMissing(child->Far->OpenError())
                   : child->CounterpartFd < 0 && IsMissing(child->CounterpartError);
    if (Rules.BothWays && counterpartMissing) out.push_back(MakeAbout(enFolderNotFound, *child));
    if (entered.Conflict) out.push_back(MakeAbout(enFolderConflict, *child));
    Ancestors.push_back(key);
    TOpen& open = Open.emplace_back();
    open.Folder = std::move(child);
    Opened(std::move(job));
}

void TSourceLister::Opened(std::shared_ptr<TCounterpartJob> job) {
    TOpen& open = Open.back();
    if (!Rules.BothWays && !Rules.MatchNames && !open.Folder->Far) return;
    if (open.Folder->CounterpartFd >= 0) {
        if (job)
            open.Job = std::move(job);
        else
            ListAhead(open);
    }
    // Whole, so that the subfolders to come are known and the listings of
    // their counterparts begun ahead, and so that the names are at hand to be
    // paired with the counterpart's.
    open.Whole = true;
    ReadSource(open);
    if (Rules.MatchNames) {
        ReadTarget(open);
        Pair(open);
    }
    ListSubfoldersAhead(open);
}

bool TSourceLister::Walked(const TName& name) const {
    return name.Folder && Subfolders && (name.Name[0] != '.' || Rules.DotFolders);
}

void TSourceLister::ReadSource(TOpen& open) {
    TListedFolder& folder = *open.Folder;
    for (;;) {
        if (Stopped()) return;
        errno = 0;
        const dirent* d = ::readdir(folder.Dir);
        if (!d) {
            open.ReadError = errno;
            break;
        }
        if (IsDotOrDotDot(d->d_name)) continue;
        TName name;
        name.Name = d->d_name;
        name.Type = d->d_type;
        name.Folder = IsFolderEntry(folder.Fd(), d->d_name, d->d_type);
        if (!ExcludedBy(Rules, open.Folder->Relative, name.Name, name.Folder))
            open.Names.push_back(std::move(name));
    }
}

bool TSourceLister::Queue(const std::shared_ptr<TCounterpartJob>& job) {
    if (NoThreadAhead) return false;
    try {
        if (!Ahead) {
            Ahead = std::make_shared<TCounterpartQueue>(Rules);
            // Holds the queue, which outlives the lister if the thread is
            // blocked in the kernel when the walk ends.
            std::thread([queue = Ahead] { queue->Run(); }).detach();
        }
        const std::lock_guard<std::mutex> guard(Ahead->Lock);
        Ahead->Jobs.push_back(job);
        Ahead->Wake.notify_one();
        return true;
    } catch (const std::system_error&) {
        Ahead.reset();
        NoThreadAhead = true;
    } catch (const std::bad_alloc&) {
        // Listed here, when its entries are done.
    }
    return false;
}

void TSourceLister::ListAhead(TOpen& open) {
    try {
        auto job = std::make_shared<TCounterpartJob>();
        job->Folder = open.Folder;
        job->Relative = open.Folder->Relative;
        if (Queue(job)) open.Job = std::move(job);
    } catch (const std::bad_alloc&) {
        // Listed here, when its entries are done.
    }
}

void TSourceLister::ListSubfoldersAhead(TOpen& open) {
    if (open.Folder->Far) {
        // The far end lists them, as many at a time as it is asked for.
        while (open.SubfolderJobs.size() < FarSubfoldersListedAhead &&
               open.NextAhead < open.Names.size()) {
            const std::size_t index = open.NextAhead++;
            const TName& name = open.Names[index];
            if (!Walked(name)) continue;
            open.Folder->Far->Ahead(name.Counterpart.empty() ? name.Name : name.Counterpart);
            open.SubfolderJobs.emplace_back(index, nullptr);
        }
        return;
    }
    if (NoThreadAhead || open.Folder->CounterpartFd < 0) return;
    try {
        while (open.SubfolderJobs.size() < SubfoldersListedAhead &&
               open.NextAhead < open.Names.size()) {
            const std::size_t index = open.NextAhead++;
            const TName& name = open.Names[index];
            if (!Walked(name)) continue;
            auto job = std::make_shared<TCounterpartJob>();
            job->Parent = open.Folder;
            job->Name = name.Counterpart.empty() ? name.Name : name.Counterpart;
            job->Relative = open.Folder->Relative;
            if (!job->Relative.empty()) job->Relative += '/';
            job->Relative += name.Name;
            if (!Queue(job)) return;
            open.SubfolderJobs.emplace_back(index, std::move(job));
        }
    } catch (const std::bad_alloc&) {
        // Listed when the walk is done with them.
    }
}

void TSourceLister::ReadTarget(TOpen& open) {
    const TListedFolder& folder = *open.Folder;
    open.TargetListed = true;
    if (folder.Far) {
        // A counterpart that cannot be opened holds nothing, as here.
        if (folder.Far->OpenError() != 0) return;
        open.Target.clear();
        open.TargetError = folder.Far->ListError();
        for (const TFarEntry& entry : folder.Far->Entries()) {
            TName name;
            name.Name = entry.Name;
            name.Type = entry.Type;
            name.Folder = entry.Stat.Folder();
            if (!ExcludedBy(Rules, folder.Relative, name.Name, name.Folder))
                open.Target.push_back(std::move(name));
        }
        return;
    }
    if (folder.CounterpartFd < 0) return;
    if (open.Job) {
        // A counterpart that does not answer keeps its lister from the
        // job; the stop ends the wait all the same.
        std::unique_lock<std::mutex> guard(Ahead->Lock);
        while (!Ahead->Done.wait_for(guard, AskStopEvery, [&open] { return open.Job->Done; })) {
            guard.unlock();
            if (WhileWaiting) WhileWaiting();
            const bool stop = Stopped();
            guard.lock();
            if (stop) return;
        }
        const std::shared_ptr<TCounterpartJob> job = std::move(open.Job);
        guard.unlock();
        // A listing stands only for the folder the walk found there, which
        // one begun ahead by name may not be; when it is another, or could
        // not be opened, the folder is listed here.
        struct stat st;
        const bool stands = !job->Refused && job->Opened &&
                            ::fstat(folder.CounterpartFd, &st) == 0 && st.st_dev == job->Dev &&
                            st.st_ino == job->Ino;
        if (stands) {
            open.Target = std::move(job->Names);
            open.TargetError = job->Error;
            return;
        }
    }
    // The O_PATH descriptor finds names, but a listing needs a descriptor
    // opened for reading.
    const int fd = OpenSubfolder(folder.CounterpartFd, ".");
    if (fd < 0) {
        open.TargetError = errno;
        ThrowIfShort(errno);
        return;
    }
    open.Target.clear();
    open.TargetError = ListCounterpart(fd, folder.Relative, Rules, open.Target);
}

void TSourceLister::Pair(TOpen& open) {
    const auto find = [&open](const std::string& name) {
        const auto at = std::lower_bound(
            open.Target.begin(), open.Target.end(), name,
            [](const TName& entry, const std::string& n) { return entry.Name < n; });
        return at != open.Target.end() && at->Name == name ? at : open.Target.end();
    };
    std::vector<std::size_t> unpaired;
    for (std::size_t i = 0; i < open.Names.size(); ++i) {
        const auto at = find(open.Names[i].Name);
        if (at != open.Target.end())
            at->Paired = true;
        else
            unpaired.push_back(i);
    }
    if (!Rules.MatchNames || unpaired.empty()) return;
    // The keys of the counterpart's names left, only when some source name
    // needs them: the first by bytes for each key.
    std::map<std::string, std::vector<std::size_t>> byKey;
    for (std::size_t t = 0; t < open.Target.size(); ++t) {
        if (open.Target[t].Paired) continue;
        if (auto key = NameKey(open.Target[t].Name, Rules.MatchNames))
            byKey[std::move(*key)].push_back(t);
    }
    // Which source names claim each counterpart.
    std::map<std::size_t, std::vector<std::size_t>> claims;
    for (const std::size_t i : unpaired) {
        const auto key = NameKey(open.Names[i].Name, Rules.MatchNames);
        if (!key) continue;
        const auto at = byKey.find(*key);
        if (at != byKey.end()) claims[at->second.front()].push_back(i);
    }
    for (const auto& [t, sources] : claims) {
        TName& target = open.Target[t];
        target.Paired = true;
        for (const std::size_t i : sources) {
            open.Names[i].Counterpart = target.Name;
            open.Names[i].Conflict = sources.size() > 1;
        }
    }
}

bool TSourceLister::NextName(TOpen& open, TName& name) {
    if (open.Whole) {
        if (open.Next >= open.Names.size()) return false;
        // Kept while they are still to be paired with the counterpart's.
        if (open.TargetListed)
            name = std::move(open.Names[open.Next++]);
        else
            name = open.Names[open.Next++];
        return true;
    }
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(open.Folder->Dir);
        if (!d) {
            open.ReadError = errno;
            return false;
        }
        if (IsDotOrDotDot(d->d_name)) continue;
        name.Name = d->d_name;
        name.Type = d->d_type;
        name.Folder = IsFolderEntry(open.Folder->Fd(), d->d_name, d->d_type);
        if (ExcludedBy(Rules, open.Folder->Relative, name.Name, name.Folder)) continue;
        return true;
    }
}

bool TSourceLister::NextOnlyInTarget(TOpen& open, std::vector<TEntry>& out) {
    // Nothing is known to be missing from a source folder not read in full;
    // its reading error is reported instead.
    if (!Rules.BothWays || open.ReadError != 0) return false;
    const TListedFolder& folder = *open.Folder;
    while (open.TargetNext < open.Target.size()) {
        const TName& name = open.Target[open.TargetNext++];
        if (name.Paired) continue;
        if (name.Folder && (!Subfolders || (name.Name[0] == '.' && !Rules.DotFolders))) continue;
        TEntry entry = Make(enOnlyInTarget, open.Folder, name.Name.c_str(),
                            name.Folder ? static_cast<unsigned char>(DT_DIR) : name.Type);
        struct stat st;
        if (const int err = LookUpCounterpartOf(folder, name.Name, st); err != 0) {
            // Gone since it was listed: nothing left to report.
            if (err == ENOENT) continue;
            entry.Error = err;
        } else {
            entry.Size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
            entry.MTime = st.st_mtim.tv_sec;
            entry.MTimeNs = st.st_mtim.tv_nsec;
        }
        out.push_back(std::move(entry));
        return true;
    }
    return false;
}

bool TSourceLister::Step(std::vector<TEntry>& out) {
    if (Stopped()) return false;
    const std::size_t before = out.size();
    if (!Started) {
        Started = true;
        Start(out);
        if (out.size() > before) return true;
    }
    while (!Open.empty()) {
        TOpen& open = Open.back();
        TName name;
        if (!NextName(open, name)) {
            if (Stopped()) return false;
            if (Rules.BothWays && !open.TargetListed && open.ReadError == 0) {
                ReadTarget(open);
                if (Stopped()) return false;
                Pair(open);
            }
            if (NextOnlyInTarget(open, out)) return true;
            // What was listed has been handled; the rest cannot be reached,
            // and the user must know the folder was not read in full.
            const TListedFolder& folder = *open.Folder;
            if (open.ReadError != 0) NotListed(folder, open.ReadError, out);
            // What is only in the comparison folder cannot be told when it
            // cannot be listed: the user must know that too.
            if (Rules.BothWays && open.ReadError == 0 && open.TargetError != 0) {
                NotListed(folder, open.TargetError, out);
                out.back().TargetSide = true;
                out.back().FailedPath = folder.CounterpartPath;
            }
            Open.pop_back();
            Ancestors.pop_back();
            if (!Open.empty()) out.push_back(Make(enLeft));
            if (out.size() > before) return true;
            continue;
        }
        // Entering copies it before Open grows.
        const std::shared_ptr<TListedFolder>& folder = open.Folder;
        if (!name.Folder) {
            TEntry entry = Make(enFile, folder, "", name.Type);
            entry.Name = std::move(name.Name);
            entry.CounterpartName = std::move(name.Counterpart);
            entry.NameConflict = name.Conflict;
            // The far end begins hashing it now, long before it is checked.
            if (folder->Far && !entry.NameConflict)
                folder->Far->Expect(entry.CounterpartNameOrName());
            out.push_back(std::move(entry));
        } else if (Walked(name)) {
            // The listing of its counterpart begun ahead, and one more begun.
            std::shared_ptr<TCounterpartJob> job;
            while (!open.SubfolderJobs.empty() && open.SubfolderJobs.front().first < open.Next) {
                if (open.SubfolderJobs.front().first + 1 == open.Next)
                    job = std::move(open.SubfolderJobs.front().second);
                open.SubfolderJobs.pop_front();
            }
            ListSubfoldersAhead(open);
            Enter(folder, name, std::move(job), out);
        } else {
            out.push_back(Make(enSkipped, folder, name.Name.c_str()));
        }
        return true;
    }
    return out.size() > before;
}
