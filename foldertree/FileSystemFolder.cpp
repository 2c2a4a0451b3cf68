/*
 * Lists real folders from the disk for the shell namespace. A folder object hands out an
 * enumerator of its subfolders, answers names and attributes of its children, and binds each child
 * to a folder object that keeps a pointer to its parent. The folder and its enumerators share one
 * TEnumHint, so questions about the entry just handed out are answered against the listing's open
 * descriptor with one cached stat. The chain of parents holds each folder's device and inode, so a
 * link cycle shows empty. Subfolder checks stop early: a link count above two, an unreadable
 * folder or too many entries all count as yes.
 */
#include "FileSystemFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace shell {

namespace {
// How many entries the subfolder check looks at before it gives up and
// says yes.
constexpr int SubfolderScanLimit = 128;

// lstat does not follow the link, so this is true only when the path itself is a symlink; a
// failing lstat gives false.
bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The entry a running listing handed out last. The questions that follow
// about it (attributes, binding) are answered relative to the open folder,
// without walking the whole path again, and with one stat between them.
struct TEnumHint {
    // Borrowed from the DIR, so it is valid only while that enumerator lives; its destructor
    // clears the hint before closedir.
    int DirFd = -1;  // the listing's open folder; -1 when no listing runs
    std::string Name;
    unsigned char Type = DT_UNKNOWN;
    // Set once StatChild has stat'ed Name; St, Folder and Link mean something only then.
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
    // Rewinding means the last entry is no longer the current one, so the hint is cleared.
    void Reset() override {
        *Hint = TEnumHint();
        if (Dir) rewinddir(Dir);
    }
    // The hint is cleared first, so a call that ends or fails leaves no stale entry behind.
    THResult Next(TItemIdList& item) override {
        *Hint = TEnumHint();
        if (!Dir) return S_FALSE;
        for (;;) {
            // readdir returns null both at the end and on error; only errno tells them apart,
            // giving E_FAIL on error and S_FALSE at the end.
            errno = 0;
            dirent* e = readdir(Dir);
            if (!e) return errno ? E_FAIL : S_FALSE;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            // Dot names count as hidden and are listed only when the caller asked for hidden
            // items.
            if (!Hidden && name[0] == '.') continue;
            bool folder = e->d_type == DT_DIR;
            // Links must be followed, and some file systems report DT_UNKNOWN, so these entries
            // are stat'ed, following links, relative to the open folder. A dangling link or a
            // failing stat counts as no folder.
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                struct stat st;
                folder = fstatat(dirfd(Dir), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            if (!folder) continue;
            // A name that TItemIdList cannot hold is skipped rather than ending the listing.
            try {
                item = TItemIdList::FromName(name);
            } catch (const std::length_error&) {
                continue;
            }
            // The hint is filled only when an entry is handed out.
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
        // Without a stat (a network folder), Known stays false, so OnWay never matches this folder
        // and ChildIsNetwork skips its same-device rule.
        if (st) {
            Dev = st->st_dev;
            Ino = st->st_ino;
            Known = true;
        }
    }

    THResult EnumObjects(uint32_t flags, std::unique_ptr<TEnumIdList>& list) override {
        // Only folders are ever listed, so a request without SHCONTF_FOLDERS gets an empty list.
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
        // Like a network folder in BindPath, a network mount point is not stat'ed; of the bits
        // asked for, only the file-system and has-subfolder bits are kept.
        if (Ns->IsNetworkMountPoint(JoinPath(Path, name))) {
            inOut &= SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER;
            return S_OK;
        }
        struct stat st;
        bool link = false;
        if (!StatChild(name, st, link)) return E_FAIL;
        uint32_t attrs = SFGAO_FILESYSTEM;
        if (link) attrs |= SFGAO_LINK;
        // Asked only on request, since answering may open and read the child.
        if (inOut & SFGAO_HASSUBFOLDER) {
            const bool network = ChildIsNetwork(st);
            const bool cycle = OnWay(st.st_dev, st.st_ino);
            // The child is the entry the running listing handed out last, so it is read through
            // that listing's descriptor instead of its whole path.
            const bool hinted = Hint->DirFd >= 0 && Hint->Name == name;
            if (!cycle && (network || (hinted ? HasSubfoldersAt(Hint->DirFd, name, st.st_nlink)
                                              : HasSubfolders(JoinPath(Path, name), st.st_nlink))))
                attrs |= SFGAO_HASSUBFOLDER;
        }
        // Only the asked bits that hold are kept; for example, asking FILESYSTEM and HASSUBFOLDER
        // of a linked folder without subfolders gives FILESYSTEM.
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
        // shared_from_this requires that this folder is owned by a shared_ptr, as BindPath and
        // this method make it.
        folder = std::make_shared<TFileSystemFolder>(Ns, JoinPath(Path, name), ChildIsNetwork(st),
                                                     &st, shared_from_this());
        return S_OK;
    }

    THResult ParseDisplayName(const std::string& name, TItemIdList& id) override {
        // Takes a full path below Path or a bare name; the prefix and its slash are cut, for
        // example "/home/docs" under "/home" gives "docs", and under "/" only the leading slash is
        // cut.
        std::string rel = name;
        if (rel.rfind(Path, 0) == 0 && rel.size() > Path.size())
            rel = rel.substr(Path == "/" ? 1 : Path.size() + 1);
        // Only a single name directly below this folder is accepted.
        if (rel.empty() || rel.find('/') != std::string::npos) return E_INVALIDARG;
        if (!IsFolder(JoinPath(Path, rel))) return E_FAIL;
        id = TItemIdList::FromName(rel);
        return S_OK;
    }

    // Walks this folder and each parent up to the root; true when any folder with a known identity
    // has this device and inode.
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
        // The cached stat serves only the entry the listing handed out last; any other name is
        // stat'ed by its full path.
        if (h.DirFd < 0 || h.Name != name) {
            const std::string child = JoinPath(Path, name);
            if (!IsFolder(child, &st)) return false;
            link = IsLink(child);
            return true;
        }
        if (!h.Stated) {
            h.Stated = true;
            // fstatat follows links, so St describes the target; the entry's own type says whether
            // it is a link, and DT_UNKNOWN needs one more stat that does not follow links.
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
        // A child on the same device as a network folder is network too; any other child is judged
        // by its device.
        return (Network && Known && st.st_dev == Dev) || Ns->IsNetworkDevice(st.st_dev);
    }

    std::shared_ptr<TShellNamespace> Ns;
    std::string Path;
    bool Network;
    std::shared_ptr<const TFileSystemFolder> Parent;
    dev_t Dev = 0;
    ino_t Ino = 0;
    bool Known = false;
    // Shared with every enumerator this folder hands out, so StatChild sees the entry last handed
    // out.
    std::shared_ptr<TEnumHint> Hint = std::make_shared<TEnumHint>();
};
}  // namespace

TStrRet WStr(const std::string& text) {
    TStrRet r;
    r.uType = STRRET_WSTR;
    r.HasWStr = true;
    r.WStr = text;
    return r;
}

std::shared_ptr<TShellFolder> BindPath(std::shared_ptr<TShellNamespace> ns, const std::string& path,
                                       bool network) {
    struct stat st;
    // A network folder is not stat'ed and always gives a folder object.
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
    // On a network device, subfolders are assumed without reading the folder.
    if ((mask & SFGAO_HASSUBFOLDER) &&
        (ns.IsNetworkDevice(st.st_dev) || HasSubfolders(path, st.st_nlink)))
        attrs |= SFGAO_HASSUBFOLDER;
    return attrs & mask;
}

bool HasSubfolders(const std::string& path, nlink_t links) {
    return HasSubfoldersAt(AT_FDCWD, path, links);
}

bool HasSubfoldersAt(int dirFd, const std::string& name, nlink_t links) {
    // A folder's link count is two plus its subfolders on file systems that keep that count, so
    // more than two means a subfolder exists; a lower count is not trusted and the folder is read.
    if (links > 2) return true;
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    // A folder that cannot be opened counts as having subfolders, so the user can still try to
    // expand it.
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
            // The position moves on before any skip, so the skipped "." and ".." entries do not
            // stop the walk.
            pos += e->d_reclen;
            const char* entry = e->d_name;
            if (entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))) continue;
            // After 128 entries the check gives up and says yes; a DT_DIR entry is a yes at once.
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

}  // namespace shell
