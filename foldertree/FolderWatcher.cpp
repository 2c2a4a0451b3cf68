#include "FolderWatcher.h"

#include "Paths.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <QSocketNotifier>

using namespace shell;

namespace {
// Folder events only; the kernel still queues the file events of a watched
// folder, which are read and dropped.
constexpr uint32_t WatchMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// How long the first record of a burst waits for the rest, so that a folder
// changed a thousand times in a row is read a few times, not a thousand.
// Short enough not to be seen.
constexpr int GatherMs = 50;
// Reads per call: a flood still lets the event loop serve input between.
constexpr int ReadRounds = 16;
}  // namespace

TFolderWatcher::TFolderWatcher(THandler handler) : Handler(std::move(handler)) {
    Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Fd < 0) throw std::runtime_error("Could not register SHChangeNotify");
    Notifier = std::make_unique<QSocketNotifier>(Fd, QSocketNotifier::Read);
    connect(Notifier.get(), &QSocketNotifier::activated, this, &TFolderWatcher::ReadEvents);
    GatherTimer.setSingleShot(true);
    connect(&GatherTimer, &QTimer::timeout, this, &TFolderWatcher::Deliver);
    SweepTimer.setSingleShot(true);
    SweepTimer.setInterval(0);
    connect(&SweepTimer, &QTimer::timeout, this, &TFolderWatcher::Sweep);
    connect(&MountTimer, &QTimer::timeout, this, &TFolderWatcher::PollMounts);
}

TFolderWatcher::~TFolderWatcher() {
    Notifier.reset();
    ::close(Fd);
}

void TFolderWatcher::Bind(const std::string& path, TWatch& watch, int wd) {
    if (watch.Wd == wd) return;
    if (watch.Wd >= 0) {
        auto& sharing = ByWd[watch.Wd];
        sharing.erase(std::remove(sharing.begin(), sharing.end(), path), sharing.end());
        if (sharing.empty()) {
            // The folder at path is another one now; the old one's watch
            // goes (it may have ended already, which the kernel refuses).
            inotify_rm_watch(Fd, watch.Wd);
            ByWd.erase(watch.Wd);
            Ended.erase(watch.Wd);
        }
    }
    watch.Wd = wd;
    if (wd >= 0) ByWd[wd].push_back(path);
}

bool TFolderWatcher::Watch(const std::string& path) {
    auto it = Paths.find(path);
    if (it != Paths.end() && it->second.Refs > 0 && it->second.Wd >= 0) {
        ++it->second.Refs;
        return true;
    }
    // Added again even when a watch is kept for the path: the folder there
    // may be another one than when it was watched (removed and made anew),
    // and for the same folder the kernel hands back the same watch.
    const int wd = inotify_add_watch(Fd, path.c_str(), WatchMask);
    if (wd < 0) {
        if (it != Paths.end()) {
            Bind(path, it->second, -1);
            if (it->second.Refs == 0) {
                Unused.erase(path);
                Paths.erase(it);
            }
        }
        return false;
    }
    if (it == Paths.end()) it = Paths.emplace(path, TWatch()).first;
    Bind(path, it->second, wd);
    if (it->second.Refs++ == 0) Unused.erase(path);
    return true;
}

void TFolderWatcher::Release(const std::string& path) {
    const auto it = Paths.find(path);
    if (it == Paths.end() || it->second.Refs == 0) return;
    if (--it->second.Refs > 0) return;
    Unused.insert(path);
    if (!SweepTimer.isActive()) SweepTimer.start();
}

void TFolderWatcher::Sweep() {
    for (const std::string& path : Unused) {
        const auto it = Paths.find(path);
        if (it == Paths.end() || it->second.Refs > 0) continue;
        Bind(path, it->second, -1);
        Paths.erase(it);
    }
    Unused.clear();
}

bool TFolderWatcher::IsWatched(const std::string& path) const {
    const auto it = Paths.find(path);
    return it != Paths.end() && it->second.Refs > 0 && it->second.Wd >= 0;
}

void TFolderWatcher::Post(uint32_t event, std::string path, bool forced) {
    Gathered.push_back({event, std::move(path), forced});
    if (!GatherTimer.isActive()) GatherTimer.start(GatherMs);
}

void TFolderWatcher::Deliver() {
    GatherTimer.stop();
    if (Gathered.empty()) return;
    TBatch batch;
    batch.swap(Gathered);
    Handler(batch);
    // Nodes let go while the batch was applied are not watched any longer.
    Sweep();
}

void TFolderWatcher::ReadEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (int round = 0; round < ReadRounds; ++round) {
        const ssize_t n = read(Fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t pos = 0; pos + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + pos);
            pos += ssize_t(sizeof(inotify_event) + ev->len);
            Translate(*ev);
        }
    }
}

void TFolderWatcher::Translate(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
        // The kernel dropped events: nothing tells which folders they were.
        RescanAll();
        return;
    }
    if (ev.mask & IN_IGNORED) {
        WatchLost(ev.wd);
        return;
    }
    const auto sharing = ByWd.find(ev.wd);
    if (sharing == ByWd.end()) return;
    bool dir = ev.mask & IN_ISDIR;
    if (!dir && ev.len > 0 && !sharing->second.empty()) {
        // The kernel flags a folder's events as a folder's, but not those
        // of a link to one, which the tree shows as a folder too: a new
        // link counts as a folder made (the folder's listing, on a helper
        // thread, then says what it leads to; only the link itself is
        // looked at here, which never waits for the place it leads to),
        // and a name that goes counts when it is shown as a folder.
        const std::string child = JoinPath(sharing->second.front(), ev.name);
        if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
            struct stat st;
            dir = lstat(child.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
            for (const std::string& path : sharing->second)
                dir = dir || IsWatched(JoinPath(path, ev.name));
        }
    }
    uint32_t event = 0;
    bool self = false;
    if (dir && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
        event = SHCNE_MKDIR;
    } else if (dir && (ev.mask & IN_DELETE)) {
        event = SHCNE_RMDIR;
    } else if (dir && (ev.mask & IN_MOVED_FROM)) {
        event = SHCNE_RENAMEFOLDER;
    } else if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        event = (ev.mask & IN_DELETE_SELF) ? SHCNE_RMDIR : SHCNE_RENAMEFOLDER;
        self = true;
    } else if (ev.mask & IN_UNMOUNT) {
        // Its file system went; the end of the watch that follows asks for
        // the re-read.
        return;
    }
    if (!event) return;
    const std::vector<std::string> paths = sharing->second;
    for (const std::string& path : paths) {
        const auto it = Paths.find(path);
        // A path no node holds any more: nobody shows it.
        if (it == Paths.end() || it->second.Refs == 0) continue;
        Post(event, self ? path : JoinPath(path, ev.name));
    }
    if (self && (ev.mask & IN_MOVE_SELF)) {
        // The kernel follows the folder to its new place, where its paths
        // do not lead; they are watched anew when they are shown again.
        for (const std::string& path : paths)
            if (const auto it = Paths.find(path); it != Paths.end()) it->second.Wd = -1;
        ByWd.erase(ev.wd);
        inotify_rm_watch(Fd, ev.wd);
    } else if (self) {
        Ended.insert(ev.wd);
    }
}

void TFolderWatcher::WatchLost(int wd) {
    const auto sharing = ByWd.find(wd);
    if (sharing == ByWd.end()) return;  // released by us
    const std::vector<std::string> paths = sharing->second;
    const bool reported = Ended.erase(wd) > 0;
    ByWd.erase(sharing);
    for (const std::string& path : paths) {
        const auto it = Paths.find(path);
        if (it == Paths.end()) continue;
        it->second.Wd = -1;
        if (it->second.Refs == 0) continue;
        // The folder may be back already (mounted again, made anew): follow
        // it from now on; either way its listing is read again, since
        // nothing of what happened in between was seen.
        const int again = inotify_add_watch(Fd, path.c_str(), WatchMask);
        if (again >= 0) Bind(path, it->second, again);
        if (!reported || again >= 0) Post(SHCNE_UPDATEDIR, path);
    }
}

void TFolderWatcher::RescanAll() {
    for (const auto& [path, watch] : Paths)
        if (watch.Refs > 0) Post(SHCNE_UPDATEDIR, path);
}

void TFolderWatcher::FollowMounts(std::string mountInfoFile, std::string labelDir, int intervalMs) {
    MountInfoFile = std::move(mountInfoFile);
    LabelDir = std::move(labelDir);
    LastMountText = TMountTable::ReadText(MountInfoFile);
    LastDrives = TMountTable::Parse(LastMountText).Drives(LabelDir);
    MountTimer.start(intervalMs);
}

void TFolderWatcher::PollMounts() {
    if (MountInfoFile.empty()) return;
    std::string text = TMountTable::ReadText(MountInfoFile);
    if (text == LastMountText) return;
    LastMountText = std::move(text);
    std::vector<TDriveInfo> drives = TMountTable::Parse(LastMountText).Drives(LabelDir);
    auto find = [](const std::vector<TDriveInfo>& list,
                   const std::string& mp) -> const TDriveInfo* {
        for (const TDriveInfo& d : list)
            if (d.MountPoint == mp) return &d;
        return nullptr;
    };
    for (const TDriveInfo& old : LastDrives)
        if (!find(drives, old.MountPoint)) Post(SHCNE_MEDIAREMOVED, old.MountPoint);
    for (const TDriveInfo& now : drives) {
        const TDriveInfo* old = find(LastDrives, now.MountPoint);
        if (!old)
            Post(SHCNE_MEDIAINSERTED, now.MountPoint);
        else if (old->MountId != now.MountId || old->Label != now.Label)
            // Unmounted and mounted again between two looks: another medium,
            // whatever its label says.
            Post(SHCNE_MEDIAINSERTED, now.MountPoint, old->MountId != now.MountId);
    }
    LastDrives = std::move(drives);
}
