// The nanosecond times of a stat result, which the platforms name differently (Linux st_mtim
// and st_ctim, macOS st_mtimespec and st_ctimespec). LinuxStatTimes and MacStatTimes implement
// it, each built only for its platform.
#ifndef KELVOR_UNIX_COMMON_STATTIMES_H
#define KELVOR_UNIX_COMMON_STATTIMES_H

#include <sys/stat.h>

#include <ctime>

namespace StatTimes {

struct Times {
    struct timespec modified; // the last change of the content
    struct timespec changed;  // the last change of the content or the inode
};

Times of(const struct stat& info);

} // namespace StatTimes

#endif // KELVOR_UNIX_COMMON_STATTIMES_H
