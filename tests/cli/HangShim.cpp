// Preloaded into vellum-check by the tests, it stands in for a kernel that
// does not answer: the calls of one kind that touch a path holding a given
// text block, as on a mount that stopped answering, with the stop signals
// held back as a task in uninterruptible sleep holds them.
//   VELLUM_HANG_CALL  lookup (fstatat, stat, lstat, statx), open (open,
//                     openat), read (read, pread) or list (readdir)
//   VELLUM_HANG_PATH  the text the whole path must hold
//   VELLUM_HANG_MARK  a file created when the first call begins to hang
// A call hangs for VELLUM_HANG_SECONDS (default 60), then goes on.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum TCall { clNone, clLookup, clOpen, clRead, clList };

TCall Wanted() {
    static const TCall wanted = [] {
        const char* call = std::getenv("VELLUM_HANG_CALL");
        if (!call || !std::getenv("VELLUM_HANG_PATH")) return clNone;
        if (!std::strcmp(call, "lookup")) return clLookup;
        if (!std::strcmp(call, "open")) return clOpen;
        if (!std::strcmp(call, "read")) return clRead;
        if (!std::strcmp(call, "list")) return clList;
        return clNone;
    }();
    return wanted;
}

std::string PathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    return n > 0 ? std::string(target, std::size_t(n)) : std::string();
}

std::string Joined(int dirfd, const char* name) {
    if (!name) return {};
    if (name[0] == '/' || dirfd == AT_FDCWD) return name;
    return PathOf(dirfd) + '/' + name;
}

// Blocks the caller when call is the one wanted and path holds the text.
void MaybeHang(TCall call, const std::string& path) {
    if (Wanted() != call || path.find(std::getenv("VELLUM_HANG_PATH")) == std::string::npos) return;
    if (const char* mark = std::getenv("VELLUM_HANG_MARK")) {
        const int fd =
            int(::syscall(SYS_openat, AT_FDCWD, mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (fd >= 0) ::close(fd);
    }
    const char* seconds = std::getenv("VELLUM_HANG_SECONDS");
    timespec left{seconds ? std::atol(seconds) : 60, 0};
    // Signals do not end it: a task blocked in the kernel does not see them.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

template <class TFunction>
TFunction Next(const char* name) {
    return reinterpret_cast<TFunction>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fstatat(int dirfd, const char* name, struct stat* st, int flags) {
    static const auto next = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    if (Wanted() == clLookup) MaybeHang(clLookup, Joined(dirfd, name));
    return next(dirfd, name, st, flags);
}

int fstatat64(int dirfd, const char* name, struct stat64* st, int flags) {
    static const auto next = Next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    if (Wanted() == clLookup) MaybeHang(clLookup, Joined(dirfd, name));
    return next(dirfd, name, st, flags);
}

int stat(const char* name, struct stat* st) {
    static const auto next = Next<int (*)(const char*, struct stat*)>("stat");
    if (Wanted() == clLookup) MaybeHang(clLookup, name);
    return next(name, st);
}

int lstat(const char* name, struct stat* st) {
    static const auto next = Next<int (*)(const char*, struct stat*)>("lstat");
    if (Wanted() == clLookup) MaybeHang(clLookup, name);
    return next(name, st);
}

int statx(int dirfd, const char* name, int flags, unsigned int mask, struct statx* st) {
    static const auto next =
        Next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    if (Wanted() == clLookup) MaybeHang(clLookup, Joined(dirfd, name));
    return next(dirfd, name, flags, mask, st);
}

// Every open goes through openat, as the kernel's own does.
static int HangThenOpen(int dirfd, const char* name, int flags, va_list args) {
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
    if (Wanted() == clOpen) MaybeHang(clOpen, Joined(dirfd, name));
    return next(dirfd, name, flags, mode);
}

#define VELLUM_OPEN(function, ...)                               \
    int function(__VA_ARGS__, int flags, ...) {                  \
        va_list args;                                            \
        va_start(args, flags);                                   \
        const int fd = HangThenOpen(OPEN_AT, name, flags, args); \
        va_end(args);                                            \
        return fd;                                               \
    }
#define OPEN_AT dirfd
VELLUM_OPEN(openat, int dirfd, const char* name)
VELLUM_OPEN(openat64, int dirfd, const char* name)
#undef OPEN_AT
#define OPEN_AT AT_FDCWD
VELLUM_OPEN(open, const char* name)
VELLUM_OPEN(open64, const char* name)
#undef OPEN_AT

ssize_t read(int fd, void* buffer, size_t size) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
    if (Wanted() == clRead) MaybeHang(clRead, PathOf(fd));
    return next(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (Wanted() == clRead) MaybeHang(clRead, PathOf(fd));
    return next(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (Wanted() == clRead) MaybeHang(clRead, PathOf(fd));
    return next(fd, buffer, size, offset);
}

struct dirent* readdir(DIR* dir) {
    static const auto next = Next<struct dirent* (*)(DIR*)>("readdir");
    if (Wanted() == clList) MaybeHang(clList, PathOf(::dirfd(dir)));
    return next(dir);
}

struct dirent64* readdir64(DIR* dir) {
    static const auto next = Next<struct dirent64* (*)(DIR*)>("readdir64");
    if (Wanted() == clList) MaybeHang(clList, PathOf(::dirfd(dir)));
    return next(dir);
}

}  // extern "C"
