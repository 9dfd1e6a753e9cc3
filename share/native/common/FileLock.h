// The lock that keeps two class-data builders of one archive directory apart, and that lets a
// start see that a builder is at work. UnixFileLock implements it over flock.
#ifndef KELVOR_COMMON_FILELOCK_H
#define KELVOR_COMMON_FILELOCK_H

#include <string>

#include "common/CacheFiles.h"

// An exclusive advisory lock on a private lock file, held until the object goes (the system
// releases it too when the process ends, however it ends).
class FileLock {
public:
    // Takes the lock on the file `name` of `dir`, creating it (0600) when absent, trying again for
    // up to `patienceMilliseconds` while another process holds it; holds nothing when another still
    // does then, or when the file is no private regular file. A look of isHeld holds the lock
    // for a moment, so a little patience keeps that look from turning a taker away.
    FileLock(const CacheFiles::Directory& dir, const std::string& name, int patienceMilliseconds);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd >= 0; }

    // Whether some process holds the lock on the file `name` of `dir` now; changes nothing on
    // disk.
    static bool isHeld(const CacheFiles::Directory& dir, const std::string& name);

private:
    int fd;
};

#endif // KELVOR_COMMON_FILELOCK_H
