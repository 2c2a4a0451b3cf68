#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "MountTable.h"

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace shell {
// The change events a folder tree follows, with the shell's codes.
constexpr uint32_t SHCNE_MKDIR = 0x8;
constexpr uint32_t SHCNE_RMDIR = 0x10;
constexpr uint32_t SHCNE_MEDIAINSERTED = 0x20;
constexpr uint32_t SHCNE_MEDIAREMOVED = 0x40;
// A folder's listing may have changed in ways no single event tells: read it
// again (events were lost, or its watch ended without being asked to).
constexpr uint32_t SHCNE_UPDATEDIR = 0x1000;
constexpr uint32_t SHCNE_RENAMEFOLDER = 0x20000;
}  // namespace shell

// One change as the folder tree's handler takes it.
//   SHCNE_MKDIR         Path is the new folder (made, or moved in).
//   SHCNE_RMDIR         Path is the folder removed.
//   SHCNE_RENAMEFOLDER  Path is the folder's old path (renamed, or moved out).
//   SHCNE_UPDATEDIR     Path is a watched folder to be read again.
//   SHCNE_MEDIAINSERTED Path is a mount point that appeared or was replaced.
//   SHCNE_MEDIAREMOVED  Path is a mount point that went.
struct TChangeRecord {
    uint32_t Event = 0;
    std::string Path;
    // Media: the mount under Path was replaced by another (the old medium's
    // folders are gone, whatever its label says).
    bool Forced = false;

    friend bool operator==(const TChangeRecord&, const TChangeRecord&) = default;
};

// Follows folders with inotify and the mount table by its file, and hands
// over what changed as change records, on the thread that owns it (its
// event loop reads the descriptor).
//
// Watches are keyed by path and reference counted: each Watch needs one
// Release. Two paths of one folder (a link and its target) share the
// kernel's watch; each path gets its own records.
//
// Nothing is lost silently: when the kernel's queue overflows, every watched
// folder is handed over as SHCNE_UPDATEDIR; when the kernel ends a watch that
// was not released (its file system unmounted, the folder gone), the folders
// it covered are handed over the same way.
//
// Records are gathered for a short time after the first of a burst and
// handed over together, in the order they happened; the handler then sees a
// thousand folders made at once as one batch.
class TFolderWatcher : public QObject {
    Q_OBJECT
public:
    using TBatch = std::vector<TChangeRecord>;
    using THandler = std::function<void(TBatch&)>;

    // Throws std::runtime_error when the system gives no inotify instance.
    explicit TFolderWatcher(THandler handler);
    ~TFolderWatcher() override;
    TFolderWatcher(const TFolderWatcher&) = delete;
    TFolderWatcher& operator=(const TFolderWatcher&) = delete;

    // One reference more on the folder at path. The first one adds the
    // watch; returns false (keeping no reference) when the folder cannot be
    // watched: it is gone, is no folder, or the user's watch limit is
    // reached. Made before a folder is listed, a watch misses nothing that
    // changes while it is read.
    bool Watch(const std::string& path);
    // One reference less. The watch of the last one ends at the next Sweep,
    // not at once: a folder released and watched again right away (when it
    // is read again) keeps its watch and loses no event in between.
    void Release(const std::string& path);
    // Ends the watches without references. Runs by itself from the event
    // loop after releases.
    void Sweep();
    // Whether path holds references and its folder is being followed.
    bool IsWatched(const std::string& path) const;
    // Paths holding references.
    size_t WatchCount() const { return Paths.size() - Unused.size(); }

    // Follows the mount table in mountInfoFile (normally
    // /proc/self/mountinfo), looked at every intervalMs: a drive (see
    // TMountTable::Drives) that appears or is mounted anew gives
    // SHCNE_MEDIAINSERTED, one that goes SHCNE_MEDIAREMOVED.
    void FollowMounts(std::string mountInfoFile, std::string labelDir, int intervalMs);
    // Looks at the mount table now.
    void PollMounts();

    // Reads what the kernel has queued and gathers it for the handler.
    // Bounded per call; the event loop calls it while the descriptor is
    // readable.
    void ReadEvents();
    // Hands over what is gathered now, without waiting for the rest of a
    // burst.
    void Deliver();
    // As after a lost event: every watched folder is handed over to be read
    // again.
    void RescanAll();

    int Descriptor() const { return Fd; }

private:
    struct TWatch {
        int Wd = -1;
        int Refs = 0;
    };
    void Post(uint32_t event, std::string path, bool forced = false);
    void Translate(const struct inotify_event& ev);
    void WatchLost(int wd);
    // Points path at the kernel's watch wd (-1 for none).
    void Bind(const std::string& path, TWatch& watch, int wd);

    THandler Handler;
    int Fd = -1;
    std::unique_ptr<QSocketNotifier> Notifier;
    std::unordered_map<std::string, TWatch> Paths;
    // The paths that share a kernel watch (a folder and links to it).
    std::unordered_map<int, std::vector<std::string>> ByWd;
    // Watches whose folder was reported removed or moved away; their end
    // (IN_IGNORED) then needs no re-read.
    std::unordered_set<int> Ended;
    std::unordered_set<std::string> Unused;
    TBatch Gathered;
    QTimer GatherTimer;
    QTimer SweepTimer;

    std::string MountInfoFile;
    std::string LabelDir;
    std::string LastMountText;
    std::vector<TDriveInfo> LastDrives;
    QTimer MountTimer;
};
