/*
 * Appends a file's bytes to text in 64 KiB reads, returning 0 or the errno that stopped it; text
 * is not cleared first.
 */
#include "WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int ReadWholeFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    int err = 0;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            // A signal's interruption is retried; other failures keep what was already appended.
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        text.append(block, std::size_t(n));
    }
    ::close(fd);
    return err;
}
