#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WalkRules.h"

class TFarFolder;

// A folder of the source tree, open while it is listed and while any entry
// of it waits to be checked or shown, with its counterpart below the
// comparison root. Both are opened relative to their parents, so no path
// length limits either side; two descriptors a folder.
struct TListedFolder {
    TListedFolder() = default;
    TListedFolder(const TListedFolder&) = delete;
    TListedFolder& operator=(const TListedFolder&) = delete;
    ~TListedFolder();

    // The source folder's descriptor, for opening its entries.
    int Fd() const { return ::dirfd(Dir); }

    DIR* Dir = nullptr;
    std::string Text;  // display text of its path
    // Its path below the source root, bytes; empty for the root itself.
    std::string Relative;
    // O_PATH descriptor of the counterpart folder; -1 when it could not be
    // opened, CounterpartError then says why.
    int CounterpartFd = -1;
    int CounterpartError = 0;
    // The counterpart folder on another machine (TWalkRules::FarTarget);
    // CounterpartFd is then -1 and CounterpartError unused.
    std::shared_ptr<TFarFolder> Far;
    std::string CounterpartText;  // display text of the counterpart's path
    // Both paths as bytes, for naming exactly what could not be read.
    std::string Path;
    std::string CounterpartPath;
};

// One step of the walk, in the walk's order.
enum TEntryKind : uint8_t {
    enFile,       // a file of Folder (anything listed that is not a folder to walk)
    enSkipped,    // an entry that is not walked: a folder beginning with "."; any folder without
                  // subfolders
    enEntered,    // the walk goes into a subfolder of Folder (named Name)
    enLeft,       // the walk has returned from the last subfolder it entered
    enNotListed,  // a folder could not be listed (whole or in part): Text, CounterpartText, Error
    // Only by the walk rules beyond the window's (TWalkRules):
    enOnlyInTarget,    // Name in Folder's counterpart has no source entry: Type DT_DIR for a
                       // folder; Size and MTime, or Error when it could not be examined
    enFolderNotFound,  // the folder just entered has no counterpart: Text, CounterpartText
    enFolderConflict,  // the folder just entered shares its counterpart with another source
                       // folder by the name rules: Text, CounterpartText
};

struct TEntry {
    TEntryKind Kind = enFile;
    // enFile, enSkipped, enEntered: the folder the entry lies in.
    std::shared_ptr<const TListedFolder> Folder;
    std::string Name;                 // bytes; enFile, enSkipped, enEntered
    unsigned char Type = DT_UNKNOWN;  // enFile: the type the listing told
    // enFile: the counterpart's name when the name rules found it under
    // another name; empty when it is Name.
    std::string CounterpartName;
    // enFile: another source file matches the same counterpart by the name
    // rules; neither is compared with it.
    bool NameConflict = false;
    // enNotListed, enFolderNotFound, enFolderConflict: the folder and its
    // counterpart (display texts), its path below the source root (bytes,
    // empty for the root); enNotListed, enOnlyInTarget: errno.
    std::string Text;
    std::string Relative;
    std::string CounterpartText;
    int Error = 0;
    // enNotListed: the counterpart folder could not be listed, not the source folder.
    bool TargetSide = false;
    // enNotListed: the path of the folder that could not be listed, bytes.
    std::string FailedPath;
    // enOnlyInTarget: its size and modification time.
    int64_t Size = 0;
    time_t MTime = 0;
    long MTimeNs = 0;

    // The name of the counterpart, in Folder's counterpart.
    const std::string& CounterpartNameOrName() const {
        return CounterpartName.empty() ? Name : CounterpartName;
    }
};

// Lists the source tree once, by the walk's rules, into entries in the
// walk's order: the entries of a folder in the order the file system lists
// them, a subfolder listed whole where its entry comes up. Subfolders are
// entered only when asked for and never when their name begins with "."
// (unless the rules say so); a link to a folder is entered like a folder,
// but never into a folder already on the way down from the start (a link
// cycle). "." and ".." never appear. Paths are bytes.
//
// By the rules: excluded entries of either side do not appear at all. When
// names are matched by rules, a folder is read whole when it is opened, and
// so is its counterpart; each source name is paired with the counterpart of
// its exact bytes, else with the first (by bytes) not yet paired counterpart
// of the same name key. Both ways, a folder is read whole when it is opened,
// and its counterpart is listed by a thread of the lister's own, begun a few
// subfolders ahead of the walk (inline when no thread can be had), and
// paired once the folder's own entries are done; its names left unpaired follow the folder's own
// entries (its subfolders' included), sorted by bytes, as enOnlyInTarget entries, before the folder
// is left; none for a folder either side of which could not be read in
// full, whose reading error stands instead.
class TSourceLister {
public:
    // folder is sourceRoot or a folder below it; its counterpart is the part
    // below the root appended to targetRoot, joined as it stands.
    TSourceLister(const std::string& folder, const std::string& sourceRoot,
                  const std::string& targetRoot, bool subfolders,
                  const TWalkRules& rules = TWalkRules());
    TSourceLister(const TSourceLister&) = delete;
    TSourceLister& operator=(const TSourceLister&) = delete;

    // Appends the next entries (one listing step: one or a few) to out;
    // false once the whole tree has been listed.
    bool Step(std::vector<TEntry>& out);

    // Called when a subfolder cannot be opened for want of descriptors:
    // true once more may be had (the caller has waited for entries to be
    // shown), and the open is tried again. Unset, the folder is reported as
    // not listed, as any folder that cannot be opened.
    std::function<bool()> DescriptorsWanted;
    // Asked before each step and within a folder's reading: true ends the
    // listing there, with no new call on a file system. Unset, it never
    // stops.
    std::function<bool()> StopAsked;
    // Called now and then while the listing waits for a helper of its own.
    std::function<void()> WhileWaiting;

    ~TSourceLister();

    struct TName {
        std::string Name;
        unsigned char Type = DT_UNKNOWN;
        bool Folder = false;
        std::string Counterpart;  // when paired by the name rules under another name
        bool Conflict = false;
        bool Paired = false;  // target side: a source name is paired with it
    };
    // A folder being listed.
    struct TOpen {
        std::shared_ptr<TListedFolder> Folder;
        // Read whole when opened (when the rules look at the counterpart's
        // names): its names, the next to hand out and what stopped the
        // reading; its counterpart's names sorted, and the next one to look
        // at once the source names are done.
        bool Whole = false;
        std::vector<TName> Names;
        std::size_t Next = 0;
        int ReadError = 0;
        // The listing of the counterpart by the counterpart lister, and
        // those of the counterparts of the next subfolders to be entered,
        // by the index of their names; NextAhead is the next name to look
        // at for one.
        std::shared_ptr<struct TCounterpartJob> Job;
        std::deque<std::pair<std::size_t, std::shared_ptr<struct TCounterpartJob>>> SubfolderJobs;
        std::size_t NextAhead = 0;
        bool TargetListed = false;
        std::vector<TName> Target;
        std::size_t TargetNext = 0;
        int TargetError = 0;
    };

private:
    void Start(std::vector<TEntry>& out);
    // parent is a copy: entering adds to Open. job: the listing of the
    // counterpart begun ahead, if any.
    void Enter(std::shared_ptr<TListedFolder> parent, const TName& name,
               std::shared_ptr<struct TCounterpartJob> job, std::vector<TEntry>& out);
    // Opens the new last folder of Open: reads it whole when the rules look
    // at the counterpart's names, and its counterpart and pairs them when
    // they match names. job is the listing of its counterpart the
    // counterpart lister began ahead of the walk, if any.
    void Opened(std::shared_ptr<struct TCounterpartJob> job);
    void ReadSource(TOpen& open);
    // Lists the counterpart of the folder, sorted by bytes: takes what the
    // counterpart lister found, or lists it here.
    void ReadTarget(TOpen& open);
    // Hands the counterpart of the new last folder of Open to the
    // counterpart lister, started when first needed.
    void ListAhead(TOpen& open);
    // Hands the counterparts of the next subfolders of open that the walk
    // will enter to the counterpart lister, so that their listings are done
    // when the walk needs them; a few at a time.
    void ListSubfoldersAhead(TOpen& open);
    // Whether the listing is to stop (StopAsked said so once); the
    // counterpart lister is stopped then too.
    bool Stopped();
    void StopAhead();
    // Queues a job of the counterpart lister; false when there is no thread.
    bool Queue(const std::shared_ptr<struct TCounterpartJob>& job);
    // Whether the walk enters a subfolder of this name.
    bool Walked(const TName& name) const;
    void Pair(TOpen& open);
    // The next name of the last folder of Open; false at its end.
    bool NextName(TOpen& open, TName& name);
    // Hands out the next entry only below the comparison root of the last
    // folder; false when there are no more.
    bool NextOnlyInTarget(TOpen& open, std::vector<TEntry>& out);
    void NotListed(const TListedFolder& folder, int err, std::vector<TEntry>& out);
    int OpenSubfolder(int parent, const char* name);

    const std::string Folder;
    const std::string SourceRoot;
    const std::string TargetRoot;
    const bool Subfolders;
    const TWalkRules Rules;
    bool Started = false;
    // The folders being listed, from the start folder down, with the device
    // and inode of each for the cycle check.
    std::vector<TOpen> Open;
    std::vector<std::pair<dev_t, ino_t>> Ancestors;
    // The counterpart lister's jobs, shared with its thread, which may end
    // after the lister when it is blocked in the kernel; none when no
    // thread could be had.
    std::shared_ptr<struct TCounterpartQueue> Ahead;
    bool NoThreadAhead = false;
    bool Stopping = false;
};
