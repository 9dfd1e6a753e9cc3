// What tells, without reading a byte of it, that a file is still the one the launcher read
// before: its device, inode, size, and modification and status-change times to the nanosecond.
// A file replaced by one of the same size and modification time has another inode, or, where
// the file system hands the inode of a removed file to the next one (ext4 does), a later
// status-change time; a write in place moves the status-change time too, whatever the
// modification time is set back to afterwards, and so do a change of owner or mode. Class-data
// sharing compares identities to skip reading JARs and checksumming its archive at a start.
// UnixFileIdentity implements it with one fstatat.
#ifndef KELVOR_COMMON_FILEIDENTITY_H
#define KELVOR_COMMON_FILEIDENTITY_H

#include <cstdint>
#include <optional>
#include <string>

#include "common/CacheFiles.h"
#include "common/FileReader.h"

namespace FileIdentity {

struct Identity {
    // Which file it is.
    uint64_t device = 0;
    uint64_t inode = 0;
    bool regular = false; // a regular file, not a directory, link or device
    // What became of it: its size, the last change of its content, and of content or inode.
    int64_t size = 0;
    int64_t modifiedNanoseconds = 0;
    int64_t changedNanoseconds = 0;

    bool operator==(const Identity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNanoseconds == other.modifiedNanoseconds &&
               changedNanoseconds == other.changedNanoseconds && regular == other.regular;
    }
    bool operator!=(const Identity& other) const { return !(*this == other); }
};

// The identity of what `path` names; with NO_LINKS, of a last component that is a symbolic
// link itself (never a regular file then). Nothing when it cannot be looked at, or is not there.
std::optional<Identity> of(const std::string& path, FileReader::Links links);

// The identity of `name` in the held directory `dir`, of a link itself when it is one.
std::optional<Identity> of(const CacheFiles::Directory& dir, const std::string& name);

} // namespace FileIdentity

#endif // KELVOR_COMMON_FILEIDENTITY_H
