/*
 * Builds pipe2 and close_range from calls that macOS has: pipe, fcntl and close.
 */
#include "PipeAndCloseRange.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int pipe2(int fds[2], int flags) {
    if ((flags & ~O_CLOEXEC) != 0) {
        errno = EINVAL;
        return -1;
    }
    if (pipe(fds) != 0) {
        return -1;
    }
    for (int i = 0; i < 2 && (flags & O_CLOEXEC); ++i) {
        if (fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
            // Saved because the close calls may change errno, and the caller must see why fcntl
            // failed.
            const int error = errno;
            close(fds[0]);
            close(fds[1]);
            errno = error;
            return -1;
        }
    }
    return 0;
}

int close_range(unsigned int first, unsigned int last, int flags) {
    if (flags != 0 || first > last) {
        errno = EINVAL;
        return -1;
    }
    // No descriptor lies at or above the table size.
    const unsigned int end = std::min(last, static_cast<unsigned int>(getdtablesize()) - 1);
    // The bound also ends the loop: with `last` at UINT_MAX, `fd <= last` would always hold.
    for (unsigned int fd = first; fd <= end; ++fd) {
        close(static_cast<int>(fd));
    }
    return 0;
}
