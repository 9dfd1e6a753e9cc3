// The stat times as macOS names them.
#include "common/StatTimes.h"

StatTimes::Times StatTimes::of(const struct stat& info) {
    return {info.st_mtimespec, info.st_ctimespec};
}
