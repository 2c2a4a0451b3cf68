#include "LogFile.h"

#include "SystemText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// errno values whose meaning is one of the table's rows.
bool HasTableMeaning(int err) {
    switch (err) {
        case ENOENT:
            return true;  // 3 on create, 2 "Datei nicht gefunden" otherwise
        case ENOTDIR:
        case ENAMETOOLONG:
        case EINVAL:
        case EMFILE:
        case ENFILE:
        case EACCES:
        case EPERM:
        case EROFS:
        case ENOSPC:
        case EDQUOT:
            return true;
        default:
            return false;
    }
}

// Whether a failed lock request means that another holds the lock, rather
// than that the file system keeps no locks.
bool LockHeld(int err) { return err == EAGAIN || err == EACCES; }

}  // namespace

std::string IoErrorText(int code) {
    switch (code) {
        case 2:
            return "Datei nicht gefunden";
        case 3:
            return "Ungültiger Dateiname";
        case 4:
            return "Zu viele geöffnete Dateien";
        case 5:
            return "Dateizugriff verweigert";
        case 100:
            return "Versuch hinter dem Dateiende zu lesen";
        case 101:
            return "Zu wenig Speicherplatz";
        case 106:
            return "Ungültige numerische Eingabe";
        default:
            return "E/A-Fehler " + std::to_string(code);
    }
}

int IoErrorCode(int err, bool creating) {
    switch (err) {
        case ENOENT:
            return creating ? 3 : 2;
        case ENOTDIR:
        case ENAMETOOLONG:
        case EINVAL:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
        case EROFS:
            return 5;
        case ENOSPC:
        case EDQUOT:
            return 101;
        default:
            return err;
    }
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

TLogError TLogError::FromErrno(int err, bool creating) {
    const int code = IoErrorCode(err, creating);
    TLogError error(
        code, HasTableMeaning(err) ? IoErrorText(code) : "E/A-Fehler " + std::to_string(code));
    error.Creating = creating;
    error.Reason = SystemText(err);
    return error;
}

TLogError TLogError::Held() {
    // The platform's code for a file another program holds open.
    constexpr int SharingViolation = 32;
    TLogError error(SharingViolation, IoErrorText(SharingViolation));
    error.Creating = true;
    error.Reason = "von einem anderen Programm gesperrt";
    return error;
}

TLogError TLogFile::Failure(int err, bool creating) const {
    TLogError error = TLogError::FromErrno(err, creating);
    error.Path = Path;
    return error;
}

TLogFile::~TLogFile() {
    if (Fd < 0) return;
    try {
        Close();
    } catch (const TLogError&) {
        // Nobody is left to tell; the file is closed all the same.
    }
}

void TLogFile::Create(const std::string& path) {
    if (Fd >= 0) {
        try {
            Close();
        } catch (const TLogError&) {
            // The earlier file's failure does not concern the new one.
        }
    }
    Used = 0;
    Flushed = 0;
    LineEnds.assign(1, 0);
    Regular = false;
    Path = path;
    // Not truncated at the open: a file another run is writing must keep
    // its lines, so the length goes to 0 only once the lock is ours.
    // Opened without blocking: a FIFO nobody reads would otherwise hold the
    // run (and the window) at the open forever; it fails at once instead.
    // A terminal named as the log does not become the controlling one.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) throw Failure(errno, true);
    // Writes wait as usual, for a pipe whose reader is slow.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Devices and pipes (/dev/null, /dev/stdout, a FIFO) are no file two
    // runs could tear, and have no length to cut: any number may write them.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        Regular = true;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long it grows
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 && LockHeld(errno)) {
            ::close(fd);
            TLogError error = TLogError::Held();
            error.Path = Path;
            throw error;
        }
        if (::ftruncate(fd, 0) != 0) {
            const int err = errno;
            ::close(fd);
            throw Failure(err, true);
        }
    }
    Fd = fd;
}

void TLogFile::WriteLine(std::string_view line) {
    Append(line);
    Append("\r\n");
    LineEnds.push_back(Flushed + Used);
}

void TLogFile::CutToWholeLines(uint64_t onFile) {
    uint64_t whole = 0;
    for (const uint64_t end : LineEnds)
        if (end <= onFile) whole = end;
    LineEnds.clear();
    if (whole < onFile && Regular && ::ftruncate(Fd, off_t(whole)) == 0 &&
        ::lseek(Fd, off_t(whole), SEEK_SET) >= 0)
        onFile = whole;
    Flushed = onFile;
    LineEnds.push_back(onFile);
}

void TLogFile::Append(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), BufferSize - Used);
        std::memcpy(Buffer + Used, bytes.data(), n);
        Used += n;
        bytes.remove_prefix(n);
        if (Used == BufferSize) Flush();
    }
}

void TLogFile::Flush() {
    if (Fd < 0) throw Failure(EBADF, false);
    std::size_t done = 0;
    while (done < Used) {
        const ssize_t n = ::write(Fd, Buffer + done, Used - done);
        if (n > 0) {
            // A short write is retried for the rest: either it goes on, or
            // the next call fails with the errno that says why.
            done += std::size_t(n);
            continue;
        }
        const int err = n < 0 ? errno : ENOSPC;  // a write of nothing means a full disk
        if (err == EINTR) continue;
        Used = 0;  // these bytes are lost, as the file says
        CutToWholeLines(Flushed + done);
        throw Failure(err, false);
    }
    Flushed += Used;
    Used = 0;
    // Only the last whole line written is needed, to cut back to.
    const auto written = std::find_if(LineEnds.rbegin(), LineEnds.rend(),
                                      [this](uint64_t end) { return end <= Flushed; });
    if (written != LineEnds.rend()) LineEnds.erase(LineEnds.begin(), written.base() - 1);
}

void TLogFile::Close() {
    if (Fd < 0) return;
    int err = 0;
    try {
        if (Used > 0) Flush();
    } catch (const TLogError&) {
        ::close(Fd);
        Fd = -1;
        throw;
    }
    if (::close(Fd) != 0) err = errno;
    Fd = -1;
    // EINTR from close leaves the descriptor closed on Linux; nothing lost.
    if (err != 0 && err != EINTR) throw Failure(err, false);
}
