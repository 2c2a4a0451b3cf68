#include "ShellNamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace shell {

namespace {
// Names of the desktop's virtual items; a file-system item on the desktop is
// named by its absolute path, so these never clash with one.
const std::string DrivesId = "::drives";
const std::string NetworkId = "::network";
const std::string TrashId = "::trash";

// How many entries the subfolder check looks at before it gives up and
// says yes.
constexpr int SubfolderScanLimit = 128;

bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TStrRet WStr(const std::string& text) {
    TStrRet r;
    r.uType = STRRET_WSTR;
    r.HasWStr = true;
    r.WStr = text;
    return r;
}

std::string DriveName(const TDriveInfo& d) {
    std::string base = d.Label;
    if (base.empty()) base = d.MountPoint == "/" ? "Dateisystem" : LastComponent(d.MountPoint);
    return base + " (" + d.MountPoint + ")";
}

// A fixed list of item names.
class TNameEnum : public TEnumIdList {
public:
    explicit TNameEnum(std::vector<std::string> names) : Names(std::move(names)) {}
    void Reset() override { Pos = 0; }
    THResult Next(TItemIdList& item) override {
        if (Pos >= Names.size()) return S_FALSE;
        item = TItemIdList::FromName(Names[Pos++]);
        return S_OK;
    }

private:
    std::vector<std::string> Names;
    size_t Pos = 0;
};

// The entry a running listing handed out last. The questions that follow
// about it (attributes, binding) are answered relative to the open folder,
// without walking the whole path again, and with one stat between them.
struct TEnumHint {
    int DirFd = -1;  // the listing's open folder; -1 when no listing runs
    std::string Name;
    unsigned char Type = DT_UNKNOWN;
    bool Stated = false;
    bool Folder = false;
    bool Link = false;
    struct stat St {};
};

// The subfolders of a directory, read as the caller asks for them.
class TDirEnum : public TEnumIdList {
public:
    TDirEnum(std::string path, DIR* dir, bool hidden, std::shared_ptr<TEnumHint> hint)
        : Path(std::move(path)), Dir(dir), Hidden(hidden), Hint(std::move(hint)) {}
    ~TDirEnum() override {
        *Hint = TEnumHint();
        if (Dir) closedir(Dir);
    }
    void Reset() override {
        *Hint = TEnumHint();
        if (Dir) rewinddir(Dir);
    }
    THResult Next(TItemIdList& item) override {
        *Hint = TEnumHint();
        if (!Dir) return S_FALSE;
        for (;;) {
            errno = 0;
            dirent* e = readdir(Dir);
            if (!e) return errno ? E_FAIL : S_FALSE;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            if (!Hidden && name[0] == '.') continue;
            bool folder = e->d_type == DT_DIR;
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                struct stat st;
                folder = fstatat(dirfd(Dir), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            if (!folder) continue;
            try {
                item = TItemIdList::FromName(name);
            } catch (const std::length_error&) {
                continue;
            }
            Hint->DirFd = dirfd(Dir);
            Hint->Name = name;
            Hint->Type = e->d_type;
            return S_OK;
        }
    }

private:
    std::string Path;
    DIR* Dir;
    bool Hidden;
    std::shared_ptr<TEnumHint> Hint;
};

class TFileSystemFolder : public TShellFolder,
                          public std::enable_shared_from_this<TFileSystemFolder> {
public:
    TFileSystemFolder(std::shared_ptr<TShellNamespace> ns, std::string path, bool network,
                      const struct stat* st, std::shared_ptr<const TFileSystemFolder> parent)
        : Ns(std::move(ns)), Path(std::move(path)), Network(network), Parent(std::move(parent)) {
        if (st) {
            Dev = st->st_dev;
            Ino = st->st_ino;
            Known = true;
        }
    }

    THResult EnumObjects(uint32_t flags, std::unique_ptr<TEnumIdList>& list) override {
        if (!(flags & SHCONTF_FOLDERS)) {
            list = std::make_unique<TNameEnum>(std::vector<std::string>{});
            return S_OK;
        }
        // A folder met again on its own way down (a link cycle) shows nothing
        // below it, so expanding it ends instead of going round.
        if (Known && Parent && Parent->OnWay(Dev, Ino)) {
            list = std::make_unique<TNameEnum>(std::vector<std::string>{});
            return S_OK;
        }
        DIR* dir = opendir(Path.c_str());
        if (!dir) return E_FAIL;
        list = std::make_unique<TDirEnum>(Path, dir, flags & SHCONTF_INCLUDEHIDDEN, Hint);
        return S_OK;
    }

    THResult GetDisplayNameOf(const TItemIdList& id, uint32_t flags, TStrRet& name) override {
        if (id.Empty()) {
            name = WStr(flags & SHGDN_FORPARSING ? Path : LastComponent(Path));
            return S_OK;
        }
        if (flags & SHGDN_FORPARSING) {
            name = WStr(JoinPath(Path, id.FirstName()));
        } else if (flags & SHGDN_INFOLDER) {
            name = TStrRet();
            name.uType = STRRET_OFFSET;
            name.uOffset = 2;
        } else {
            name = WStr(id.FirstName());
        }
        return S_OK;
    }

    THResult GetAttributesOf(const TItemIdList& id, uint32_t& inOut) override {
        const std::string name = id.FirstName();
        if (Ns->IsNetworkMountPoint(JoinPath(Path, name))) {
            inOut &= SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER;
            return S_OK;
        }
        struct stat st;
        bool link = false;
        if (!StatChild(name, st, link)) return E_FAIL;
        uint32_t attrs = SFGAO_FILESYSTEM;
        if (link) attrs |= SFGAO_LINK;
        if (inOut & SFGAO_HASSUBFOLDER) {
            const bool network = ChildIsNetwork(st);
            const bool cycle = OnWay(st.st_dev, st.st_ino);
            const bool hinted = Hint->DirFd >= 0 && Hint->Name == name;
            if (!cycle && (network || (hinted ? HasSubfoldersAt(Hint->DirFd, name, st.st_nlink)
                                              : HasSubfolders(JoinPath(Path, name), st.st_nlink))))
                attrs |= SFGAO_HASSUBFOLDER;
        }
        inOut &= attrs;
        return S_OK;
    }

    THResult BindToObject(const TItemIdList& id, std::shared_ptr<TShellFolder>& folder) override {
        const std::string name = id.FirstName();
        if (Ns->IsNetworkMountPoint(JoinPath(Path, name))) {
            folder = std::make_shared<TFileSystemFolder>(Ns, JoinPath(Path, name), true, nullptr,
                                                         shared_from_this());
            return S_OK;
        }
        struct stat st;
        bool link = false;
        if (!StatChild(name, st, link)) return E_FAIL;
        folder = std::make_shared<TFileSystemFolder>(Ns, JoinPath(Path, name), ChildIsNetwork(st),
                                                     &st, shared_from_this());
        return S_OK;
    }

    THResult ParseDisplayName(const std::string& name, TItemIdList& id) override {
        std::string rel = name;
        if (rel.rfind(Path, 0) == 0 && rel.size() > Path.size())
            rel = rel.substr(Path == "/" ? 1 : Path.size() + 1);
        if (rel.empty() || rel.find('/') != std::string::npos) return E_INVALIDARG;
        if (!IsFolder(JoinPath(Path, rel))) return E_FAIL;
        id = TItemIdList::FromName(rel);
        return S_OK;
    }

    bool OnWay(dev_t dev, ino_t ino) const {
        for (const TFileSystemFolder* f = this; f; f = f->Parent.get())
            if (f->Known && f->Dev == dev && f->Ino == ino) return true;
        return false;
    }

private:
    // Whether the child is a folder (links followed), with its stat and
    // whether it is reached through a link.
    bool StatChild(const std::string& name, struct stat& st, bool& link) {
        TEnumHint& h = *Hint;
        if (h.DirFd < 0 || h.Name != name) {
            const std::string child = JoinPath(Path, name);
            if (!IsFolder(child, &st)) return false;
            link = IsLink(child);
            return true;
        }
        if (!h.Stated) {
            h.Stated = true;
            h.Folder = fstatat(h.DirFd, name.c_str(), &h.St, 0) == 0 && S_ISDIR(h.St.st_mode);
            h.Link = h.Type == DT_LNK;
            struct stat own;
            if (h.Type == DT_UNKNOWN)
                h.Link = fstatat(h.DirFd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(own.st_mode);
        }
        st = h.St;
        link = h.Link;
        return h.Folder;
    }

    bool ChildIsNetwork(const struct stat& st) const {
        return (Network && Known && st.st_dev == Dev) || Ns->IsNetworkDevice(st.st_dev);
    }

    std::shared_ptr<TShellNamespace> Ns;
    std::string Path;
    bool Network;
    std::shared_ptr<const TFileSystemFolder> Parent;
    dev_t Dev = 0;
    ino_t Ino = 0;
    bool Known = false;
    std::shared_ptr<TEnumHint> Hint = std::make_shared<TEnumHint>();
};

std::shared_ptr<TShellFolder> BindPath(std::shared_ptr<TShellNamespace> ns, const std::string& path,
                                       bool network) {
    struct stat st;
    if (network) return std::make_shared<TFileSystemFolder>(ns, path, true, nullptr, nullptr);
    if (!IsFolder(path, &st)) return nullptr;
    return std::make_shared<TFileSystemFolder>(ns, path, ns->IsNetworkDevice(st.st_dev), &st,
                                               nullptr);
}

uint32_t PathAttributes(TShellNamespace& ns, const std::string& path, uint32_t mask, bool& ok) {
    struct stat st;
    ok = IsFolder(path, &st);
    if (!ok) return 0;
    uint32_t attrs = SFGAO_FILESYSTEM;
    if (IsLink(path)) attrs |= SFGAO_LINK;
    if ((mask & SFGAO_HASSUBFOLDER) &&
        (ns.IsNetworkDevice(st.st_dev) || HasSubfolders(path, st.st_nlink)))
        attrs |= SFGAO_HASSUBFOLDER;
    return attrs & mask;
}

class THostFolder : public TShellFolder {
public:
    THostFolder(std::shared_ptr<TShellNamespace> ns, std::string host)
        : Ns(std::move(ns)), Host(std::move(host)) {}

    THResult EnumObjects(uint32_t, std::unique_ptr<TEnumIdList>& list) override {
        Ns->ReloadMounts();
        std::vector<std::string> names;
        for (const TNetworkShare& s : Shares()) names.push_back(s.MountPoint);
        list = std::make_unique<TNameEnum>(std::move(names));
        return S_OK;
    }
    THResult GetDisplayNameOf(const TItemIdList& id, uint32_t flags, TStrRet& name) override {
        if (id.Empty()) {
            name = WStr(flags & SHGDN_FORPARSING ? "\\\\" + Host : Host);
            return S_OK;
        }
        const std::string mp = id.FirstName();
        if (flags & SHGDN_FORPARSING) {
            name = WStr(mp);
            return S_OK;
        }
        std::string share = LastComponent(mp);
        for (const TNetworkShare& s : Shares())
            if (s.MountPoint == mp) share = s.Share;
        name = WStr(share + " (" + mp + ")");
        return S_OK;
    }
    THResult GetAttributesOf(const TItemIdList&, uint32_t& inOut) override {
        inOut &= SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER;
        return S_OK;
    }
    THResult BindToObject(const TItemIdList& id, std::shared_ptr<TShellFolder>& folder) override {
        folder = BindPath(Ns, id.FirstName(), true);
        return S_OK;
    }
    THResult ParseDisplayName(const std::string& name, TItemIdList& id) override {
        for (const TNetworkShare& s : Shares()) {
            if (s.MountPoint == name) {
                id = TItemIdList::FromName(name);
                return S_OK;
            }
        }
        return E_FAIL;
    }

private:
    std::vector<TNetworkShare> Shares() const {
        for (const TNetworkHost& h : Ns->Mounts().NetworkHosts())
            if (h.Host == Host) return h.Shares;
        return {};
    }
    std::shared_ptr<TShellNamespace> Ns;
    std::string Host;
};

class TNetworkFolder : public TShellFolder {
public:
    explicit TNetworkFolder(std::shared_ptr<TShellNamespace> ns) : Ns(std::move(ns)) {}

    THResult EnumObjects(uint32_t, std::unique_ptr<TEnumIdList>& list) override {
        Ns->ReloadMounts();
        std::vector<std::string> names;
        for (const TNetworkHost& h : Ns->Mounts().NetworkHosts()) names.push_back(h.Host);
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
        std::string host = name;
        while (!host.empty() && host.front() == '\\') host.erase(0, 1);
        for (const TNetworkHost& h : Ns->Mounts().NetworkHosts()) {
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

class TDrivesFolder : public TShellFolder {
public:
    explicit TDrivesFolder(std::shared_ptr<TShellNamespace> ns) : Ns(std::move(ns)) {}

    THResult EnumObjects(uint32_t, std::unique_ptr<TEnumIdList>& list) override {
        Reload();
        std::vector<std::string> names;
        for (const TDriveInfo& d : Drives) names.push_back(d.MountPoint);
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
        const TDriveInfo* d = Find(mp);
        name = WStr(DriveName(d ? *d : TDriveInfo{mp, {}, false, 0}));
        return S_OK;
    }
    THResult GetAttributesOf(const TItemIdList& id, uint32_t& inOut) override {
        const TDriveInfo* d = Find(id.FirstName());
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
        const TDriveInfo* d = Find(id.FirstName());
        folder = BindPath(Ns, id.FirstName(), d && d->Network);
        return folder ? S_OK : E_FAIL;
    }
    THResult ParseDisplayName(const std::string& name, TItemIdList& id) override {
        Reload();
        if (!Find(name)) return E_FAIL;
        id = TItemIdList::FromName(name);
        return S_OK;
    }

private:
    void Reload() {
        Ns->ReloadMounts();
        Drives = Ns->Mounts().Drives(Ns->Sources().DiskLabelDir);
    }
    const TDriveInfo* Find(const std::string& mp) const {
        for (const TDriveInfo& d : Drives)
            if (d.MountPoint == mp) return &d;
        return nullptr;
    }
    std::shared_ptr<TShellNamespace> Ns;
    std::vector<TDriveInfo> Drives;
};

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
        if (flags & SHCONTF_FOLDERS) {
            const TShellSources& s = Ns->Sources();
            if (!s.HomeDir.empty() && IsFolder(s.HomeDir)) names.push_back(s.HomeDir);
            // The desktop folder need not exist; then the home folder is all.
            std::unique_ptr<TEnumIdList> inner;
            if (std::shared_ptr<TShellFolder> desk = BindPath(Ns, s.DesktopDir, false);
                desk && !Failed(desk->EnumObjects(flags, inner))) {
                TItemIdList id;
                while (inner->Next(id) == S_OK) {
                    const std::string path = JoinPath(s.DesktopDir, id.FirstName());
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
        if (id.Empty() || first == TrashId) {
            inOut = 0;
        } else if (first == DrivesId) {
            inOut &= SFGAO_HASSUBFOLDER;
        } else if (first == NetworkId) {
            if (Ns->Mounts().NetworkHosts().empty()) inOut = 0;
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
        return folder ? S_OK : E_FAIL;
    }

    THResult ParseDisplayName(const std::string& name, TItemIdList& id) override {
        if (name.empty() || name.front() != '/' || !IsFolder(name)) return E_FAIL;
        id = TItemIdList::FromName(name);
        return S_OK;
    }

private:
    std::shared_ptr<TShellNamespace> Ns;
};

QIcon StyleIcon(QStyle::StandardPixmap which) {
    return QApplication::style() ? QApplication::style()->standardIcon(which) : QIcon();
}

QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    return icon.isNull() ? StyleIcon(fallback) : icon;
}
}  // namespace

std::string LastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (p == "/" || slash == std::string::npos) return p;
    return p.substr(slash + 1);
}

bool HasSubfolders(const std::string& path, nlink_t links) {
    return HasSubfoldersAt(AT_FDCWD, path, links);
}

bool HasSubfoldersAt(int dirFd, const std::string& name, nlink_t links) {
    if (links > 2) return true;
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return true;
    // Read straight into a small buffer: opendir's own buffer is far larger
    // than the few entries looked at here.
    alignas(8) char buffer[4096];
    bool found = false;
    int seen = 0;
    for (;;) {
        const ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n < 0) {
            found = true;  // cannot look: let the user try
            break;
        }
        if (n == 0) break;
        for (ssize_t pos = 0; pos < n && !found;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + pos);
            pos += e->d_reclen;
            const char* entry = e->d_name;
            if (entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))) continue;
            if (++seen > SubfolderScanLimit || e->d_type == DT_DIR) {
                found = true;
            } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                struct stat st;
                found = fstatat(fd, entry, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
        }
        if (found) break;
    }
    ::close(fd);
    return found;
}

TSystemImageList::TSystemImageList() : Icons(iiCount) {}

const QIcon& TSystemImageList::Plain(int index) const {
    // Loaded when first shown: most trees never show a server or a full
    // recycle bin, and each icon costs its images' decoding at start.
    if (!Icons[index]) {
        struct TSource {
            TSystemIcon Index;
            const char* Theme;
            QStyle::StandardPixmap Fallback;
        };
        static constexpr TSource Sources[iiCount] = {
            {iiFolder, "folder", QStyle::SP_DirIcon},
            {iiFolderOpen, "folder-open", QStyle::SP_DirOpenIcon},
            {iiDrive, "drive-harddisk", QStyle::SP_DriveHDIcon},
            {iiNetworkDrive, "folder-remote", QStyle::SP_DriveNetIcon},
            {iiComputer, "computer", QStyle::SP_ComputerIcon},
            {iiNetwork, "network-workgroup", QStyle::SP_DriveNetIcon},
            {iiServer, "network-server", QStyle::SP_DriveNetIcon},
            {iiDesktop, "user-desktop", QStyle::SP_DesktopIcon},
            {iiHome, "user-home", QStyle::SP_DirHomeIcon},
            {iiTrash, "user-trash", QStyle::SP_TrashIcon},
            {iiTrashFull, "user-trash-full", QStyle::SP_TrashIcon},
        };
        // A row out of place, or one missing for a new icon, stops the build.
        static_assert([] {
            for (int i = 0; i < iiCount; ++i)
                if (Sources[i].Index != i) return false;
            return true;
        }());
        Icons[index] = ThemeIcon(Sources[index].Theme, Sources[index].Fallback);
    }
    return *Icons[index];
}

QIcon TSystemImageList::Icon(int index, int overlay) const {
    if (index < 0 || index >= int(Icons.size())) index = iiFolder;
    if (overlay != OverlayShare && overlay != OverlayLink) return Plain(index);
    const auto key = std::make_pair(index, overlay);
    if (auto it = Composed.find(key); it != Composed.end()) return it->second;
    QIcon result;
    const QIcon emblem = QIcon::fromTheme(
        QString::fromLatin1(overlay == OverlayLink ? "emblem-symbolic-link" : "emblem-shared"));
    if (emblem.isNull()) {
        result = index == iiFolder && overlay == OverlayLink ? StyleIcon(QStyle::SP_DirLinkIcon)
                                                             : Plain(index);
    } else {
        for (int size : {16, 22, 32}) {
            QPixmap pm = Plain(index).pixmap(size, size);
            if (pm.isNull()) continue;
            QPainter p(&pm);
            const int e = size / 2;
            p.drawPixmap(0, size - e, emblem.pixmap(e, e));
            p.end();
            result.addPixmap(pm);
        }
    }
    Composed[key] = result;
    return result;
}

TShellNamespace::TShellNamespace(TShellSources sources) : Src(std::move(sources)) {
    ReloadMounts();
}

std::shared_ptr<TShellNamespace> TShellNamespace::Create(TShellSources sources) {
    return std::shared_ptr<TShellNamespace>(new TShellNamespace(std::move(sources)));
}

std::shared_ptr<TShellFolder> TShellNamespace::DesktopFolder() {
    return std::make_shared<TDesktopFolder>(shared_from_this());
}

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

int32_t TShellNamespace::GetIconIndex(const TItemIdList& list, bool open) const {
    const std::vector<std::string> names = list.Names();
    const int32_t folder = open ? iiFolderOpen : iiFolder;
    if (names.empty()) return iiDesktop;
    if (names[0] == DrivesId) {
        if (names.size() == 1) return iiComputer;
        if (names.size() == 2) {
            // A network drive is told by its file system, without touching it.
            for (const TMountEntry& e : MountTable.Entries())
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
    if (names.size() == 1 && names[0] == Src.HomeDir) return iiHome;
    return folder;
}

TSystemImageList* TShellNamespace::SmallImages() {
    if (!Images) {
        // One list for the process, as the system's: both trees show the
        // same icons, and each one is loaded once.
        static std::weak_ptr<TSystemImageList> shared;
        Images = shared.lock();
        if (!Images) {
            Images = std::make_shared<TSystemImageList>();
            shared = Images;
        }
    }
    return Images.get();
}

void TShellNamespace::ReloadMounts() {
    MountTable = TMountTable::Load(Src.MountInfoFile);
    NetworkMountPoints.clear();
    for (const TMountEntry& e : MountTable.Entries())
        if (TMountTable::IsNetworkFs(e.FsType)) NetworkMountPoints.insert(e.MountPoint);
}

bool TShellNamespace::IsNetworkMountPoint(const std::string& path) const {
    return !NetworkMountPoints.empty() && NetworkMountPoints.count(path) > 0;
}

bool TShellNamespace::IsNetworkDevice(dev_t dev) const {
    return MountTable.IsNetworkDevice(major(dev), minor(dev));
}

}  // namespace shell
