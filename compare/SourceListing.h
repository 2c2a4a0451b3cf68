#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    std::string CounterpartText;  // display text of the counterpart's path
};

// One step of the walk, in the walk's order.
enum TEntryKind : uint8_t {
    enFile,       // a file of Folder (anything listed that is not a folder to walk)
    enSkipped,    // an entry that is not walked: a folder beginning with "."; any folder without
                  // subfolders
    enEntered,    // the walk goes into a subfolder of Folder (named Name)
    enLeft,       // the walk has returned from the last subfolder it entered
    enNotListed,  // a folder could not be listed (whole or in part): Text, CounterpartText, Error
};

struct TEntry {
    TEntryKind Kind = enFile;
    // enFile, enSkipped, enEntered: the folder the entry lies in.
    std::shared_ptr<const TListedFolder> Folder;
    std::string Name;                 // bytes; enFile, enSkipped, enEntered
    unsigned char Type = DT_UNKNOWN;  // enFile: the type the listing told
    // enNotListed: the folder and its counterpart (display texts), its path
    // below the source root (bytes, empty for the root) and errno.
    std::string Text;
    std::string Relative;
    std::string CounterpartText;
    int Error = 0;
};

// Lists the source tree once, by the walk's rules, into entries in the
// walk's order: the entries of a folder in the order the file system lists
// them, a subfolder listed whole where its entry comes up. Subfolders are
// entered only when asked for and never when their name begins with "."; a
// link to a folder is entered like a folder, but never into a folder
// already on the way down from the start (a link cycle). "." and ".." never
// appear. Paths are bytes.
class TSourceLister {
public:
    // folder is sourceRoot or a folder below it; its counterpart is the part
    // below the root appended to targetRoot, joined as it stands.
    TSourceLister(const std::string& folder, const std::string& sourceRoot,
                  const std::string& targetRoot, bool subfolders);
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

private:
    void Start(std::vector<TEntry>& out);
    // parent is a copy: entering adds to Open.
    void Enter(std::shared_ptr<TListedFolder> parent, const char* name, std::vector<TEntry>& out);
    void NotListed(const TListedFolder& folder, int err, std::vector<TEntry>& out);
    int OpenSubfolder(int parent, const char* name);

    const std::string Folder;
    const std::string SourceRoot;
    const std::string TargetRoot;
    const bool Subfolders;
    bool Started = false;
    // The folders being listed, from the start folder down, with the device
    // and inode of each for the cycle check.
    std::vector<std::shared_ptr<TListedFolder>> Open;
    std::vector<std::pair<dev_t, ino_t>> Ancestors;
};
