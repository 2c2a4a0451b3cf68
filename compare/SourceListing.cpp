#include "SourceListing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "DisplayText.h"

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

}  // namespace

TListedFolder::~TListedFolder() {
    if (Dir) ::closedir(Dir);
    if (CounterpartFd >= 0) ::close(CounterpartFd);
}

TSourceLister::TSourceLister(const std::string& folder, const std::string& sourceRoot,
                             const std::string& targetRoot, bool subfolders)
    : Folder(folder), SourceRoot(sourceRoot), TargetRoot(targetRoot), Subfolders(subfolders) {}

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
    Open.push_back(std::move(top));
}

void TSourceLister::Enter(std::shared_ptr<TListedFolder> parent, const char* name,
                          std::vector<TEntry>& out) {
    out.push_back(Make(enEntered, parent, name));
    auto child = std::make_shared<TListedFolder>();
    child->Text = parent->Text;
    child->Text += '/';
    AppendDisplayText(child->Text, name);
    child->CounterpartText = parent->CounterpartText;
    child->CounterpartText += '/';
    AppendDisplayText(child->CounterpartText, name);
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
            child->CounterpartFd =
                ::openat(parent->CounterpartFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    Ancestors.push_back(key);
    Open.push_back(std::move(child));
}

bool TSourceLister::Step(std::vector<TEntry>& out) {
    const std::size_t before = out.size();
    if (!Started) {
        Started = true;
        Start(out);
        if (out.size() > before) return true;
    }
    while (!Open.empty()) {
        const std::shared_ptr<TListedFolder>& folder = Open.back();
        errno = 0;
        const dirent* d = ::readdir(folder->Dir);
        if (!d) {
            // What was listed has been handled; the rest cannot be reached,
            // and the user must know the folder was not read in full.
            if (errno != 0) NotListed(*folder, errno, out);
            Open.pop_back();
            Ancestors.pop_back();
            if (!Open.empty()) out.push_back(Make(enLeft));
            if (out.size() > before) return true;
            continue;
        }
        const char* name = d->d_name;
        if (IsDotOrDotDot(name)) continue;
        // A folder is what stat, links followed, says is one; the listing's
        // type says so for everything but links and file systems that do
        // not tell. A dangling link is a file.
        bool isFolder = d->d_type == DT_DIR;
        if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(folder->Fd(), name, &st, 0) == 0) isFolder = S_ISDIR(st.st_mode);
        }
        if (!isFolder)
            out.push_back(Make(enFile, folder, name, d->d_type));
        else if (Subfolders && name[0] != '.')
            Enter(folder, name, out);
        else
            out.push_back(Make(enSkipped, folder, name));
        return true;
    }
    return out.size() > before;
}
