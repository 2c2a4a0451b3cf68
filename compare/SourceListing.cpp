#include "SourceListing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "DisplayText.h"
#include "PairCheck.h"

namespace {

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

TEntry Make(TEntryKind kind, std::shared_ptr<const TListedFolder> folder = nullptr,
            const char* name = "", unsigned char type = DT_UNKNOWN) {
    TEntry entry;
    entry.Kind = kind;
    entry.Folder = std::move(folder);
    entry.Name = name;
    entry.Type = type;
    return entry;
}

TEntry MakeAbout(TEntryKind kind, const TListedFolder& folder) {
    TEntry entry = Make(kind);
    entry.Text = folder.Text;
    entry.Relative = folder.Relative;
    entry.CounterpartText = folder.CounterpartText;
    return entry;
}

}  // namespace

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
    TEntry entry = Make(enNotListed);
    entry.Text = folder.Text;
    entry.Relative = folder.Relative;
    entry.CounterpartText = folder.CounterpartText;
    entry.Error = err;
    out.push_back(std::move(entry));
}

bool TSourceLister::IsFolder(int fd, const char* name, unsigned char type) const {
    // A folder is what stat, links followed, says is one; the listing's
    // type says so for everything but links and file systems that do not
    // tell. A dangling link is a file.
    bool folder = type == DT_DIR;
    if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, name, &st, 0) == 0) folder = S_ISDIR(st.st_mode);
    }
    return folder;
}

bool TSourceLister::Excluded(const std::string& relative, const std::string& name,
                             bool folder) const {
    return Rules.Excludes() &&
           Rules.Exclude->Excludes(relative.empty() ? name : relative + '/' + name, folder);
}

void TSourceLister::Start(std::vector<TEntry>& out) {
    auto top = std::make_shared<TListedFolder>();
    // The counterpart of a folder below the root is the part below the root
    // appended to the comparison root, joined as it stands.
    const std::size_t rootLength = std::min(SourceRoot.size(), Folder.size());
    const std::string targetFolder = TargetRoot + Folder.substr(rootLength);
    AppendDisplayText(top->CounterpartText, targetFolder);
    // An empty comparison root makes the counterpart of a file "/name".
    top->CounterpartFd =
        ::open(targetFolder.empty() ? "/" : targetFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top->CounterpartFd < 0) top->CounterpartError = errno;
    top->Text = DisplayText(Folder);
    top->Relative = Folder.substr(rootLength);
    top->Relative.erase(0, top->Relative.find_first_not_of('/'));
    const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat self;
    if (fd < 0 || ::fstat(fd, &self) != 0 || !(top->Dir = ::fdopendir(fd))) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        NotListed(*top, err, out);
        return;
    }
    Ancestors.emplace_back(self.st_dev, self.st_ino);
    TOpen& open = Open.emplace_back();
    open.Folder = std::move(top);
    Opened(out);
}

void TSourceLister::Enter(std::shared_ptr<TListedFolder> parent, const TName& entered,
                          std::vector<TEntry>& out) {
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
    child->Relative = parent->Relative;
    if (!child->Relative.empty()) child->Relative += '/';
    child->Relative += name;

    const int fd = OpenSubfolder(parent->Fd(), name);
    struct stat self;
    if (fd < 0 || ::fstat(fd, &self) != 0) {
        // A folder removed since it was listed has nothing left to miss.
        const int err = errno;
        if (fd >= 0) ::close(fd);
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
    if (parent->CounterpartFd >= 0) {
        for (;;) {
            child->CounterpartFd = ::openat(parent->CounterpartFd, counterpartName.c_str(),
                                            O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (child->CounterpartFd >= 0) break;
            child->CounterpartError = errno;
            if (!OutOfDescriptors(errno) || !DescriptorsWanted || !DescriptorsWanted()) break;
        }
    } else {
        child->CounterpartError = parent->CounterpartError;
    }
    child->Dir = ::fdopendir(fd);
    if (!child->Dir) {
        const int err = errno;
        ::close(fd);
        NotListed(*child, err, out);
        out.push_back(Make(enLeft));
        return;
    }
    if (Rules.BothWays && child->CounterpartFd < 0 && IsMissing(child->CounterpartError))
        out.push_back(MakeAbout(enFolderNotFound, *child));
    if (entered.Conflict) out.push_back(MakeAbout(enFolderConflict, *child));
    Ancestors.push_back(key);
    TOpen& open = Open.emplace_back();
    open.Folder = std::move(child);
    Opened(out);
}

void TSourceLister::Opened(std::vector<TEntry>&) {
    if (!Rules.MatchNames) return;
    TOpen& open = Open.back();
    open.Whole = true;
    ReadSource(open);
    ReadTarget(open);
    Pair(open);
}

void TSourceLister::ReadSource(TOpen& open) {
    TListedFolder& folder = *open.Folder;
    for (;;) {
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
        name.Folder = IsFolder(folder.Fd(), d->d_name, d->d_type);
        if (!Excluded(open.Folder->Relative, name.Name, name.Folder))
            open.Names.push_back(std::move(name));
    }
}

void TSourceLister::ReadTarget(TOpen& open) {
    const TListedFolder& folder = *open.Folder;
    open.TargetListed = true;
    if (folder.CounterpartFd < 0) return;
    // The O_PATH descriptor finds names, but a listing needs a descriptor
    // opened for reading.
    const int fd = OpenSubfolder(folder.CounterpartFd, ".");
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        open.TargetError = errno;
        if (fd >= 0) ::close(fd);
        return;
    }
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            open.TargetError = errno;
            break;
        }
        if (IsDotOrDotDot(d->d_name)) continue;
        TName name;
        name.Name = d->d_name;
        name.Type = d->d_type;
        name.Folder = IsFolder(fd, d->d_name, d->d_type);
        if (!Excluded(open.Folder->Relative, name.Name, name.Folder))
            open.Target.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(open.Target.begin(), open.Target.end(),
              [](const TName& a, const TName& b) { return a.Name < b.Name; });
}

void TSourceLister::Pair(TOpen& open) {
    const auto find = [&open](const std::string& name) {
        const auto at = std::lower_bound(
            open.Target.begin(), open.Target.end(), name,
            [](const TName& entry, const std::string& n) { return entry.Name < n; });
        return at != open.Target.end() && at->Name == name ? at : open.Target.end();
    };
    for (const std::string& seen : open.Seen) {
        const auto at = find(seen);
        if (at != open.Target.end()) at->Paired = true;
    }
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
        name = std::move(open.Names[open.Next++]);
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
        name.Folder = IsFolder(open.Folder->Fd(), d->d_name, d->d_type);
        if (Excluded(open.Folder->Relative, name.Name, name.Folder)) continue;
        if (Rules.BothWays) open.Seen.push_back(name.Name);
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
        if (!LookUpCounterpart(folder.CounterpartFd, name.Name.c_str(), st)) {
            // Gone since it was listed: nothing left to report.
            if (errno == ENOENT) continue;
            entry.Error = errno;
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
            if (Rules.BothWays && !open.TargetListed && open.ReadError == 0) {
                ReadTarget(open);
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
            }
            Open.pop_back();
            Ancestors.pop_back();
            if (!Open.empty()) out.push_back(Make(enLeft));
            if (out.size() > before) return true;
            continue;
        }
        const std::shared_ptr<TListedFolder> folder = open.Folder;
        if (!name.Folder) {
            TEntry entry = Make(enFile, folder, "", name.Type);
            entry.Name = std::move(name.Name);
            entry.CounterpartName = std::move(name.Counterpart);
            entry.NameConflict = name.Conflict;
            out.push_back(std::move(entry));
        } else if (Subfolders && (name.Name[0] != '.' || Rules.DotFolders)) {
            Enter(folder, name, out);
        } else {
            out.push_back(Make(enSkipped, folder, name.Name.c_str()));
        }
        return true;
    }
    return out.size() > before;
}
