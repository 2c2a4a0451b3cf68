#include "ReplacingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace {

// A name of this process and moment beside the place, so that two writers
// do not meet: ".NAME.PID.N.tmp".
std::string TemporaryNameFor(const std::string& place, int attempt) {
    static const auto start = std::chrono::steady_clock::now().time_since_epoch().count();
    return "." + place + "." + std::to_string(::getpid()) + "." +
           std::to_string((start + attempt) & 0xFFFFFF) + ".tmp";
}

// An unnamed file is named through its /proc/self/fd link; where /proc is
// missing (a bare chroot) it could never be named, so none is made.
bool CanNameUnnamedFiles() { return ::access("/proc/self/fd", X_OK) == 0; }

}  // namespace

TReplacingFile::~TReplacingFile() { Discard(); }

int TReplacingFile::Create(int dirFd, const std::string& name, mode_t mode) {
    Discard();
    DirFd = dirFd;
    Place = name;
    Committed = false;
    if (CanNameUnnamedFiles()) {
        FileFd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (FileFd >= 0) {
            Unnamed = true;
            return 0;
        }
        // File systems without O_TMPFILE (older NFS, FUSE, vfat) refuse it
        // with EOPNOTSUPP or EISDIR; anything else is the folder's answer
        // to any new file, and the named one below hears it too.
    }
    Unnamed = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        TempName = TemporaryNameFor(name, attempt);
        FileFd = ::openat(dirFd, TempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (FileFd >= 0) return 0;
        if (errno != EEXIST) break;
    }
    const int err = FileFd < 0 ? errno : 0;
    TempName.clear();
    return err;
}

int TReplacingFile::Commit() {
    // The bytes reach the disk before the name does: after a crash the
    // place holds the old file or the whole new one.
    int err = ::fsync(FileFd) == 0 ? 0 : errno;
    if (err == 0 && Unnamed) {
        const std::string link = "/proc/self/fd/" + std::to_string(FileFd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            TempName = TemporaryNameFor(Place, attempt);
            if (::linkat(AT_FDCWD, link.c_str(), DirFd, TempName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                err = 0;
                break;
            }
            err = errno;
            TempName.clear();
            if (err != EEXIST) break;
        }
    }
    const int fd = FileFd;
    FileFd = -1;
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err == 0 && ::renameat(DirFd, TempName.c_str(), DirFd, Place.c_str()) != 0) err = errno;
    if (err != 0) {
        Discard();
        return err;
    }
    Committed = true;
    TempName.clear();
    // The rename is made lasting by syncing the folder; a file system that
    // cannot sync a folder has still renamed.
    ::fsync(DirFd);
    return 0;
}

void TReplacingFile::Discard() {
    if (FileFd >= 0) ::close(FileFd);
    FileFd = -1;
    if (!Committed && !TempName.empty() && DirFd >= 0) ::unlinkat(DirFd, TempName.c_str(), 0);
    TempName.clear();
}
