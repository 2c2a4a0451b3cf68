#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "ItemIdList.h"
#include "MountTable.h"
#include "Paths.h"
#include "ShellSources.h"

// The shell namespace as the folder tree sees it, built from Linux sources:
// the desktop on top; below it the drives container (mounted volumes), the
// network neighbourhood (hosts of mounted network file systems), the recycle
// bin (the XDG trash) and the desktop's file-system folders (the home folder
// and the folders in the desktop folder). Items are named by item id lists;
// folder objects list, name, describe and open their children.
namespace shell {

using THResult = int32_t;
constexpr THResult S_OK = 0;
constexpr THResult S_FALSE = 1;
constexpr THResult E_FAIL = int32_t(0x80004005u);
constexpr THResult E_INVALIDARG = int32_t(0x80070057u);
inline bool Failed(THResult r) { return r < 0; }

// Display name kinds.
constexpr uint32_t SHGDN_NORMAL = 0;
constexpr uint32_t SHGDN_INFOLDER = 1;
constexpr uint32_t SHGDN_FORPARSING = 0x8000;

// Attribute bits.
constexpr uint32_t SFGAO_LINK = 0x10000;
constexpr uint32_t SFGAO_SHARE = 0x20000;
constexpr uint32_t SFGAO_FILESYSTEM = 0x40000000;
constexpr uint32_t SFGAO_HASSUBFOLDER = 0x80000000;

// Enumeration flags.
constexpr uint32_t SHCONTF_FOLDERS = 0x20;
constexpr uint32_t SHCONTF_INCLUDEHIDDEN = 0x80;

// Special folders.
constexpr int CSIDL_DESKTOP = 0x00;
constexpr int CSIDL_BITBUCKET = 0x0A;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x10;
constexpr int CSIDL_DRIVES = 0x11;
constexpr int CSIDL_NETWORK = 0x12;

// How a display name is delivered.
constexpr uint32_t STRRET_WSTR = 0;
constexpr uint32_t STRRET_OFFSET = 1;
constexpr uint32_t STRRET_CSTR = 2;

// Indices of the system image list.
enum TSystemIcon : int32_t {
    iiFolder,
    iiFolderOpen,
    iiDrive,
    iiNetworkDrive,
    iiComputer,
    iiNetwork,
    iiServer,
    iiDesktop,
    iiHome,
    iiTrash,
    iiTrashFull,
    iiCount
};
// Overlay images (1-based; 0 is none).
constexpr int OverlayShare = 1;
constexpr int OverlayLink = 2;

// A display name as a folder delivers it. Names are bytes: file names as the
// file system has them, the layer's own names in UTF-8.
struct TStrRet {
    uint32_t uType = STRRET_CSTR;
    bool HasWStr = false;  // STRRET_WSTR: whether a name was delivered
    std::string WStr;
    uint32_t uOffset = 0;  // STRRET_OFFSET: where the name starts inside the item id
    std::string CStr;
};

// The children of a folder, one relative item id (a list of one) per call.
class TEnumIdList {
public:
    virtual ~TEnumIdList() = default;
    virtual void Reset() = 0;
    // S_OK with the next item, S_FALSE at the end, a failure when the
    // listing broke off.
    virtual THResult Next(TItemIdList& item) = 0;
};

// A folder of the namespace. Item ids passed in are relative to it; only
// their first item id counts.
class TShellFolder {
public:
    virtual ~TShellFolder() = default;
    // Lists the child folders (SHCONTF_FOLDERS), hidden ones too with
    // SHCONTF_INCLUDEHIDDEN. Fails when the folder cannot be read.
    virtual THResult EnumObjects(uint32_t flags, std::unique_ptr<TEnumIdList>& list) = 0;
    virtual THResult GetDisplayNameOf(const TItemIdList& id, uint32_t flags, TStrRet& name) = 0;
    // inOut: the bits asked for; on success the item's bits among them.
    // Fails (inOut unchanged) when the item is gone or is no folder.
    virtual THResult GetAttributesOf(const TItemIdList& id, uint32_t& inOut) = 0;
    virtual THResult BindToObject(const TItemIdList& id, std::shared_ptr<TShellFolder>& folder) = 0;
    // The relative item id of a child named by its parsing name.
    virtual THResult ParseDisplayName(const std::string& name, TItemIdList& id) = 0;
};

class TShellNamespace : public std::enable_shared_from_this<TShellNamespace> {
public:
    static std::shared_ptr<TShellNamespace> Create(TShellSources sources);

    const TShellSources& Sources() const { return Src; }

    // The desktop's folder object.
    std::shared_ptr<TShellFolder> DesktopFolder();
    THResult GetSpecialFolderLocation(int csidl, TItemIdList& list) const;
    // The file-system path of an absolute item id list; false for items
    // that have none (drives container, network, hosts, recycle bin).
    bool GetPathFromIDList(const TItemIdList& list, std::string& path) const;
    // Index in the system image list (TSystemImageList, ShellIcons.h) for an
    // absolute item id list.
    int32_t GetIconIndex(const TItemIdList& list, bool open) const;

    // The mount table as last read; ReloadMounts reads it again. A reader
    // keeps the table it was given, whatever reloads follow.
    std::shared_ptr<const TMountTable> Mounts() const;
    void ReloadMounts();
    bool IsNetworkDevice(dev_t dev) const;
    // Whether a network file system is mounted at path. Such a folder is
    // not stat'ed: a server that does not answer would hang the tree.
    bool IsNetworkMountPoint(const std::string& path) const;

private:
    explicit TShellNamespace(TShellSources sources);
    struct TMountState {
        std::shared_ptr<const TMountTable> Table;
        std::shared_ptr<const std::unordered_set<std::string>> NetworkMountPoints;
    };
    TMountState MountState() const;

    TShellSources Src;
    mutable std::mutex MountLock;
    TMountState Current;
};

// The last component of a path ("/" for the root itself).
std::string LastComponent(const std::string& path);

// Whether the folder has a subfolder, decided at bounded cost: a link count
// above 2 says yes; otherwise the first entries are scanned, and a folder
// that cannot be read or holds more entries than the scan looks at counts
// as having one. Never reads a large folder in full.
bool HasSubfolders(const std::string& path, nlink_t links);
// The same for the entry name of the open folder dirFd.
bool HasSubfoldersAt(int dirFd, const std::string& name, nlink_t links);

}  // namespace shell
