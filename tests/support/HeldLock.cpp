/*
 * Opens the file read-write and tries, without blocking, an open-file-description write lock on
 * the whole file; closing the descriptor drops it.
 */
#include "HeldLock.h"

#include <fcntl.h>
#include <unistd.h>

THeldLock::THeldLock(const std::string& path) {
    Fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (Fd < 0) return;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    FHeld = ::fcntl(Fd, F_OFD_SETLK, &lock) == 0;
}

THeldLock::~THeldLock() {
    if (Fd >= 0) ::close(Fd);
}
