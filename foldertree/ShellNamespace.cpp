/*
 * Builds a shell namespace over the file system and the mount table. A desktop root holds the home
 * folder, the entries of the desktop folder, and three virtual items named by "::" ids for drives,
 * network and trash. Each folder class answers enumeration, display names, attributes, binding and
 * parsing for its own level, and binds children either to the next virtual folder or to a
 * file-system folder through BindPath. All of them share one TShellNamespace, whose mount table
 * and set of network mount points ReloadMounts swaps under a lock. An id list holds one name per
 * level, and GetPathFromIDList joins the absolute path at the head of the file-system part with
 * the names below it.
 */
#include "ShellNamespace.h"

#include "FileSystemFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace shell {

namespace {
// Names of the desktop's virtual items; a file-system item on the desktop is
// named by its absolute path, so these never clash with one.
const std::string DrivesId = "::drives";
const std::string NetworkId = "::network";
const std::string TrashId = "::trash";

// Uses the label if there is one, otherwise the last path part or the fixed root name, and adds
// the mount point, so an unlabelled "/media/usb" gives "usb (/media/usb)".
std::string DriveName(const TDriveInfo& d) {
    std::string base = d.Label;
    if (base.empty()) base = d.MountPoint == "/" ? "Dateisystem" : LastComponent(d.MountPoint);
    return base + " (" + d.MountPoint + ")";
}

// Lists the shares mounted from one host, each item named by its mount point, and looks the host
// up again in the current table on each use.
class THostFolder : public TShellFolder {
public:
    THostFolder(std::shared_ptr<TShellNamespace> ns, std::string host)
        : Ns(std::move(ns)), Host(std::move(host)) {}

    THResult EnumObjects(uint32_t, std::unique_ptr<TEnumIdList>& list) override {
        // Rereads the mount table first, so the list follows shares mounted or unmounted since the
        // last look.
        Ns->ReloadMounts();
        std::vector<std::string> names;
        for (const TNetworkShare& s : Shares()) names.push_back(s.MountPoint);
        list = std::make_unique<TNameEnum>(std::move(names));
        return S_OK;
    }
    THResult GetDisplayNameOf(const TItemIdList& id, uint32_t flags, TStrRet& name) override {
        if (id.Empty()) {
            // The empty id stands for the host itself. Its parsing name gets two leading
            // backslashes ("srv" becomes "\\srv"), which TNetworkFolder::ParseDisplayName strips
            // again.
            name = WStr(flags & SHGDN_FORPARSING ? "\\\\" + Host : Host);
            return S_OK;
        }
        const std::string mp = id.FirstName();
        if (flags & SHGDN_FORPARSING) {
            name = WStr(mp);
            return S_OK;
        }
        // Shows the host's own name for the share, as in "daten (/mnt/daten)". A mount point no
        // longer in the table falls back to its last path part.
        std::string share = LastComponent(mp);
        for (const TNetworkShare& s : Shares())
            if (s.MountPoint == mp) share = s.Share;
        name = WStr(share + " (" + mp + ")");
        return S_OK;
    }
    THResult GetAttributesOf(const TItemIdList&, uint32_t& inOut) override {
        // Only masks the requested bits and never touches the mount point, as Drives does for
        // network mounts.
        inOut &= SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER;
        return S_OK;
    }
    THResult BindToObject(const TItemIdList& id, std::shared_ptr<TShellFolder>& folder) override {
        // Passes true as the network flag, the same flag TDrivesFolder sets for network drives.
        folder = BindPath(Ns, id.FirstName(), true);
        return S_OK;
    }
    THResult ParseDisplayName(const std::string& name, TItemIdList& id) override {
        // Accepts only a mount point this host has in the current table, without rereading it.
        for (const TNetworkShare& s : Shares()) {
            if (s.MountPoint == name) {
                id = TItemIdList::FromName(name);
                return S_OK;
            }
        }
        return E_FAIL;
    }

private:
    // A host gone from the table yields no shares.
    std::vector<TNetworkShare> Shares() const {
        for (const TNetworkHost& h : Ns->Mounts()->NetworkHosts())
            if (h.Host == Host) return h.Shares;
        return {};
    }
    std::shared_ptr<TShellNamespace> Ns;
    std::string Host;
};

// Lists one item per host that has a network mount, named by the host.
class TNetworkFolder : public TShellFolder {
public:
    explicit TNetworkFolder(std::shared_ptr<TShellNamespace> ns) : Ns(std::move(ns)) {}

    THResult EnumObjects(uint32_t, std::unique_ptr<TEnumIdList>& list) override {
        Ns->ReloadMounts();
        std::vector<std::string> names;
        for (const TNetworkHost& h : Ns->Mounts()->NetworkHosts()) names.push_back(h.Host);
        list = std::make_unique<TNameEnum>(std::move(names));
        return S_OK;
    }
    THResult GetDisplayNameOf(const TItemIdList& id, uint32_t flags, TStrRet& name) override {
        if (id.Empty()) {
            name = WStr(flags & SHGDN_FORPARSING ? NetworkId : "Netzwerkumgebung");
            return S_OK;
        }
        name = WStr(flags & SHGDN_FORPARSING ? "\\\\" + id.FirstName() : id.FirstName());
        return S_OK;
    }
    THResult GetAttributesOf(const TItemIdList&, uint32_t& inOut) override {
        inOut &= SFGAO_HASSUBFOLDER;
        return S_OK;
    }
    THResult BindToObject(const TItemIdList& id, std::shared_ptr<TShellFolder>& folder) override {
        folder = std::make_shared<THostFolder>(Ns, id.FirstName());
        return S_OK;
    }
    THResult ParseDisplayName(const std::string& name, TItemIdList& id) override {
        // Leading backslashes are stripped, so both the parsing name "\\srv" and plain "srv" match
        // a host.
        std::string host = name;
        while (!host.empty() && host.front() == '\\') host.erase(0, 1);
        for (const TNetworkHost& h : Ns->Mounts()->NetworkHosts()) {
            if (h.Host == host) {
                id = TItemIdList::FromName(host);
                return S_OK;
            }
        }
        return E_FAIL;
    }

private:
    std::shared_ptr<TShellNamespace> Ns;
};

// Lists the drives from TMountTable::Drives, each item named by its mount point.
class TDrivesFolder : public TShellFolder {
public:
    explicit TDrivesFolder(std::shared_ptr<TShellNamespace> ns) : Ns(std::move(ns)) {}

    THResult EnumObjects(uint32_t, std::unique_ptr<TEnumIdList>& list) override {
        std::vector<std::string> names;
        for (const TDriveInfo& d : *Reload()) names.push_back(d.MountPoint);
        list = std::make_unique<TNameEnum>(std::move(names));
        return S_OK;
    }
    THResult GetDisplayNameOf(const TItemIdList& id, uint32_t flags, TStrRet& name) override {
        if (id.Empty()) {
            name = WStr(flags & SHGDN_FORPARSING ? DrivesId : "Arbeitsplatz");
            return S_OK;
        }
        const std::string mp = id.FirstName();
        if (flags & SHGDN_FORPARSING) {
            name = WStr(mp);
            return S_OK;
        }
        // Holding drives keeps the vector alive while d points into it.
        const auto drives = Known();
        const TDriveInfo* d = Find(*drives, mp);
        name = WStr(DriveName(d ? *d : TDriveInfo{mp, {}, false, 0}));
        return S_OK;
    }
    THResult GetAttributesOf(const TItemIdList& id, uint32_t& inOut) override {
        const auto drives = Known();
        const TDriveInfo* d = Find(*drives, id.FirstName());
        // A network drive gets masked bits without any look at the mount point. A local drive
        // takes the attributes PathAttributes reports, with the link bit cleared, and fails when
        // that call does not succeed.
        if (d && d->Network) {
            inOut &= SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER;
            return S_OK;
        }
        bool ok = false;
        const uint32_t attrs = PathAttributes(*Ns, id.FirstName(), inOut, ok);
        if (!ok) return E_FAIL;
        inOut = attrs & ~SFGAO_LINK;
        return S_OK;
    }
    THResult BindToObject(const TItemIdList& id, std::shared_ptr<TShellFolder>& folder) override {
        const auto drives = Known();
        const TDriveInfo* d = Find(*drives, id.FirstName());
        folder = BindPath(Ns, id.FirstName(), d && d->Network);
        return folder ? S_OK : E_FAIL;
    }
    THResult ParseDisplayName(const std::string& name, TItemIdList& id) override {
        if (!Find(*Reload(), name)) return E_FAIL;
        id = TItemIdList::FromName(name);
        return S_OK;
    }

private:
    using TDrives = std::shared_ptr<const std::vector<TDriveInfo>>;
    // The drives as the mount table has them now; kept for the questions
    // that follow about them.
    TDrives Reload() {
        // The new vector is built before the lock is taken, so the lock covers only the pointer
        // swap.
        Ns->ReloadMounts();
        auto drives = std::make_shared<const std::vector<TDriveInfo>>(
            Ns->Mounts()->Drives(Ns->Sources().DiskLabelDir));
        const std::lock_guard lock(DrivesLock);
        Drives = drives;
        return drives;
    }
    // Returns the snapshot of the last EnumObjects or ParseDisplayName. Before either has run it
    // is empty, and a drive is then treated as local and named from its mount point alone.
    TDrives Known() const {
        const std::lock_guard lock(DrivesLock);
        return Drives;
    }
    // The pointer points into drives and is valid only while the caller holds that vector.
    static const TDriveInfo* Find(const std::vector<TDriveInfo>& drives, const std::string& mp) {
        for (const TDriveInfo& d : drives)
            if (d.MountPoint == mp) return &d;
        return nullptr;
    }
    std::shared_ptr<TShellNamespace> Ns;
    mutable std::mutex DrivesLock;
    TDrives Drives = std::make_shared<const std::vector<TDriveInfo>>();
};

// Stands for the trash with no items, no attributes and no children to bind. Only its name is
// real.
class TTrashFolder : public TShellFolder {
public:
    THResult EnumObjects(uint32_t, std::unique_ptr<TEnumIdList>& list) override {
        list = std::make_unique<TNameEnum>(std::vector<std::string>{});
        return S_OK;
    }
    THResult GetDisplayNameOf(const TItemIdList&, uint32_t flags, TStrRet& name) override {
        name = WStr(flags & SHGDN_FORPARSING ? TrashId : "Papierkorb");
        return S_OK;
    }
    THResult GetAttributesOf(const TItemIdList&, uint32_t& inOut) override {
        inOut = 0;
        return S_OK;
    }
    THResult BindToObject(const TItemIdList&, std::shared_ptr<TShellFolder>&) override {
        return E_FAIL;
    }
    THResult ParseDisplayName(const std::string&, TItemIdList&) override { return E_FAIL; }
};

class TDesktopFolder : public TShellFolder {
public:
    explicit TDesktopFolder(std::shared_ptr<TShellNamespace> ns) : Ns(std::move(ns)) {}

    THResult EnumObjects(uint32_t flags, std::unique_ptr<TEnumIdList>& list) override {
        std::vector<std::string> names;
        // Without the folders flag the desktop lists nothing, and the virtual items are never
        // among the names.
        if (flags & SHCONTF_FOLDERS) {
            const TShellSources& s = Ns->Sources();
            if (!s.HomeDir.empty() && IsFolder(s.HomeDir)) names.push_back(s.HomeDir);
            // The desktop folder need not exist; then the home folder is all.
            std::unique_ptr<TEnumIdList> inner;
            // If BindPath gives no folder or the enumeration fails, only the home folder is
            // listed. Each child becomes an absolute path, so it is named like the other desktop
            // file-system items.
            if (std::shared_ptr<TShellFolder> desk = BindPath(Ns, s.DesktopDir, false);
                desk && !Failed(desk->EnumObjects(flags, inner))) {
                TItemIdList id;
                while (inner->Next(id) == S_OK) {
                    const std::string path = JoinPath(s.DesktopDir, id.FirstName());
                    // Skips the home folder when the desktop folder yields it as well, so it is
                    // listed once.
                    if (path != s.HomeDir) names.push_back(path);
                }
            }
        }
        list = std::make_unique<TNameEnum>(std::move(names));
        return S_OK;
    }

    THResult GetDisplayNameOf(const TItemIdList& id, uint32_t flags, TStrRet& name) override {
        const std::string first = id.FirstName();
        if (id.Empty()) {
            name = WStr(flags & SHGDN_FORPARSING ? Ns->Sources().DesktopDir : "Desktop");
        } else if (first == DrivesId || first == NetworkId || first == TrashId) {
            // A virtual item asks its own folder for its empty-id name. Binding any of these three
            // ids always yields a folder, so f is set.
            std::shared_ptr<TShellFolder> f;
            BindToObject(id, f);
            return f->GetDisplayNameOf(TItemIdList(), flags, name);
        } else {
            name = WStr(flags & SHGDN_FORPARSING ? first : LastComponent(first));
        }
        return S_OK;
    }

    THResult GetAttributesOf(const TItemIdList& id, uint32_t& inOut) override {
        const std::string first = id.FirstName();
        // The desktop itself and the trash report no attributes.
        if (id.Empty() || first == TrashId) {
            inOut = 0;
        } else if (first == DrivesId) {
            inOut &= SFGAO_HASSUBFOLDER;
        } else if (first == NetworkId) {
            // With no network mounts the network item reports no subfolders. The current table is
            // used without a reload.
            if (Ns->Mounts()->NetworkHosts().empty()) inOut = 0;
            inOut &= SFGAO_HASSUBFOLDER;
        } else {
            bool ok = false;
            const uint32_t attrs = PathAttributes(*Ns, first, inOut, ok);
            if (!ok) return E_FAIL;
            inOut = attrs;
        }
        return S_OK;
    }

    THResult BindToObject(const TItemIdList& id, std::shared_ptr<TShellFolder>& folder) override {
        const std::string first = id.FirstName();
        if (first == DrivesId)
            folder = std::make_shared<TDrivesFolder>(Ns);
        else if (first == NetworkId)
            folder = std::make_shared<TNetworkFolder>(Ns);
        else if (first == TrashId)
            folder = std::make_shared<TTrashFolder>();
        else if (!first.empty() && first.front() == '/')
            folder = BindPath(Ns, first, false);
        else
            folder = nullptr;
        // Only an absolute path binds to a file-system folder, and any other unknown name yields
        // E_FAIL.
        return folder ? S_OK : E_FAIL;
    }

    THResult ParseDisplayName(const std::string& name, TItemIdList& id) override {
        // Only an absolute path to an existing folder parses, as a one-level id. The virtual names
        // do not parse.
        if (name.empty() || name.front() != '/' || !IsFolder(name)) return E_FAIL;
        id = TItemIdList::FromName(name);
        return S_OK;
    }

private:
    std::shared_ptr<TShellNamespace> Ns;
};

}  // namespace

// Drops trailing slashes first, except on the root: "/media/usb/" gives "usb", "/" stays "/", and
// a name without a slash comes back whole.
std::string LastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (p == "/" || slash == std::string::npos) return p;
    return p.substr(slash + 1);
}

// Loading at once means Mounts always has a table, which is empty when the file is unreadable.
TShellNamespace::TShellNamespace(TShellSources sources) : Src(std::move(sources)) {
    ReloadMounts();
}

std::shared_ptr<TShellNamespace> TShellNamespace::Create(TShellSources sources) {
    // Owned by a shared_ptr from the start because DesktopFolder calls shared_from_this.
    return std::shared_ptr<TShellNamespace>(new TShellNamespace(std::move(sources)));
}

std::shared_ptr<TShellFolder> TShellNamespace::DesktopFolder() {
    return std::make_shared<TDesktopFolder>(shared_from_this());
}

// The desktop is the empty list, and the other cases give one-level ids. The desktop directory
// fails when unset, and unknown values give E_INVALIDARG.
THResult TShellNamespace::GetSpecialFolderLocation(int csidl, TItemIdList& list) const {
    switch (csidl) {
        case CSIDL_DESKTOP:
            list = TItemIdList();
            return S_OK;
        case CSIDL_DRIVES:
            list = TItemIdList::FromName(DrivesId);
            return S_OK;
        case CSIDL_NETWORK:
            list = TItemIdList::FromName(NetworkId);
            return S_OK;
        case CSIDL_BITBUCKET:
            list = TItemIdList::FromName(TrashId);
            return S_OK;
        case CSIDL_DESKTOPDIRECTORY:
            if (Src.DesktopDir.empty()) return E_FAIL;
            list = TItemIdList::FromName(Src.DesktopDir);
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}

// Under the drives item the second name is the mount point, and under the network item it is the
// third, after the host. Later names are joined on, so "::drives", "/media/usb", "photos",
// "summer" gives "/media/usb/photos/summer". The trash, other names that are not paths, and lists
// that are too short give false.
bool TShellNamespace::GetPathFromIDList(const TItemIdList& list, std::string& path) const {
    const std::vector<std::string> names = list.Names();
    if (names.empty()) {
        path = Src.DesktopDir;
        return !path.empty();
    }
    size_t next = 1;
    if (names[0] == DrivesId) {
        if (names.size() < 2) return false;
        path = names[1];
        next = 2;
    } else if (names[0] == NetworkId) {
        if (names.size() < 3) return false;
        path = names[2];
        next = 3;
    } else if (!names[0].empty() && names[0].front() == '/') {
        path = names[0];
    } else {
        return false;
    }
    for (size_t i = next; i < names.size(); ++i) path = JoinPath(path, names[i]);
    return true;
}

// Chooses by depth: first the desktop, then the computer, network and trash items, then drives,
// hosts and shares, and below them a plain or open folder.
int32_t TShellNamespace::GetIconIndex(const TItemIdList& list, bool open) const {
    const std::vector<std::string> names = list.Names();
    const int32_t folder = open ? iiFolderOpen : iiFolder;
    if (names.empty()) return iiDesktop;
    if (names[0] == DrivesId) {
        if (names.size() == 1) return iiComputer;
        if (names.size() == 2) {
            // A network drive is told by its file system, without touching it.
            for (const TMountEntry& e : Mounts()->Entries())
                if (e.MountPoint == names[1] && TMountTable::IsNetworkFs(e.FsType))
                    return iiNetworkDrive;
            return iiDrive;
        }
        return folder;
    }
    if (names[0] == NetworkId) {
        if (names.size() == 1) return iiNetwork;
        if (names.size() == 2) return iiServer;
        if (names.size() == 3) return iiNetworkDrive;
        return folder;
    }
    if (names[0] == TrashId) {
        // The trash counts as full when its files folder holds any entry other than . and .. A
        // folder that cannot be opened counts as empty.
        DIR* dir = opendir((Src.TrashDir + "/files").c_str());
        bool full = false;
        if (dir) {
            while (dirent* e = readdir(dir)) {
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
                    full = true;
                    break;
                }
            }
            closedir(dir);
        }
        return full ? iiTrashFull : iiTrash;
    }
    // The home icon appears only for the home folder at the desktop level, not when it is reached
    // through a drive.
    if (names.size() == 1 && names[0] == Src.HomeDir) return iiHome;
    return folder;
}

void TShellNamespace::ReloadMounts() {
    // The table and the set are built outside the lock. Readers still holding the old pointers
    // keep using the earlier snapshot.
    auto table = std::make_shared<const TMountTable>(TMountTable::Load(Src.MountInfoFile));
    auto network = std::make_shared<std::unordered_set<std::string>>();
    for (const TMountEntry& e : table->Entries())
        if (TMountTable::IsNetworkFs(e.FsType)) network->insert(e.MountPoint);
    const std::lock_guard lock(MountLock);
    Current.Table = std::move(table);
    Current.NetworkMountPoints = std::move(network);
}

TShellNamespace::TMountState TShellNamespace::MountState() const {
    // Copies both pointers under one lock, so the table and the set always come from the same
    // reload.
    const std::lock_guard lock(MountLock);
    return Current;
}

std::shared_ptr<const TMountTable> TShellNamespace::Mounts() const { return MountState().Table; }

bool TShellNamespace::IsNetworkMountPoint(const std::string& path) const {
    const auto network = MountState().NetworkMountPoints;
    return !network->empty() && network->count(path) > 0;
}

bool TShellNamespace::IsNetworkDevice(dev_t dev) const {
    // Splits the device number into major and minor and asks the table, where the first entry with
    // that number decides.
    return Mounts()->IsNetworkDevice(major(dev), minor(dev));
}

}  // namespace shell
