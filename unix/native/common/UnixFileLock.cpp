// FileLock over flock, on a descriptor opened relative to the held directory with O_NOFOLLOW and
// judged by fstat, so that the lock is never taken through a link or on a file another user
// could change.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/Descriptor.h"
#include "common/FileLock.h"

namespace {

// The lock file must be the effective user's own, and nobody else may write to it.
bool isPrivateRegularFile(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Takes the exclusive lock of `fd`, trying again while another holds it, for up to
// `patienceMilliseconds`.
bool lockWithin(int fd, int patienceMilliseconds) {
    const int pauseMilliseconds = 10;
    for (int waited = 0;; waited += pauseMilliseconds) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK || waited >= patienceMilliseconds) {
            return false;
        }
        usleep(pauseMilliseconds * 1000);
    }
}

} // namespace

FileLock::FileLock(const CacheFiles::Directory& dir, const std::string& name,
                   int patienceMilliseconds)
    : fd(openat(dir.descriptor(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd >= 0 && (!isPrivateRegularFile(fd) || !lockWithin(fd, patienceMilliseconds))) {
        close(fd);
        fd = -1;
    }
}

FileLock::~FileLock() {
    if (fd >= 0) {
        close(fd);
    }
}

bool FileLock::isHeld(const CacheFiles::Directory& dir, const std::string& name) {
    const Descriptor probe(
        openat(dir.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    return probe.isOpen() && fstat(probe.get(), &info) == 0 && S_ISREG(info.st_mode) &&
           flock(probe.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}
