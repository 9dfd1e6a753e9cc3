// The stat times as Linux names them.
#include "common/StatTimes.h"

StatTimes::Times StatTimes::of(const struct stat& info) {
    return {info.st_mtim, info.st_ctim};
}
