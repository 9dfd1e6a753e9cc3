// FileIdentity over fstatat: one call, nothing opened.
#include <fcntl.h>
#include <sys/stat.h>

#include "common/FileIdentity.h"
#include "common/StatTimes.h"

namespace FileIdentity {

namespace {

int64_t nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::optional<Identity> ofEntry(int directory, const std::string& name, int flags) {
    struct stat info;
    if (fstatat(directory, name.c_str(), &info, flags) != 0) {
        return std::nullopt;
    }
    const StatTimes::Times times = StatTimes::of(info);
    Identity identity;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.regular = S_ISREG(info.st_mode);
    identity.size = static_cast<int64_t>(info.st_size);
    identity.modifiedNanoseconds = nanoseconds(times.modified);
    identity.changedNanoseconds = nanoseconds(times.changed);
    return identity;
}

} // namespace

std::optional<Identity> of(const std::string& path, FileReader::Links links) {
    return ofEntry(AT_FDCWD, path, links == FileReader::NO_LINKS ? AT_SYMLINK_NOFOLLOW : 0);
}

std::optional<Identity> of(const CacheFiles::Directory& dir, const std::string& name) {
    if (!dir.isOpen() || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return ofEntry(dir.descriptor(), name, AT_SYMLINK_NOFOLLOW);
}

} // namespace FileIdentity
