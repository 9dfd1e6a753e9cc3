// Where the per-user cache lies and whether the launcher may keep its class-data archives
// there. The cache may lie below places that others can write to, so a directory is used only
// when nobody but the user (and root) can change any directory on its way from "/"; nothing
// here follows a symbolic link when it judges an object, and a directory judged is held open,
// so that what is done in it afterwards is done to the directory judged. UnixUserCache implements
// the checks; the platform's file names the cache itself (MacUserCacheRoot, LinuxUserCacheRoot).
#ifndef KELVOR_COMMON_USERCACHE_H
#define KELVOR_COMMON_USERCACHE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/CacheFiles.h"

namespace UserCache {

// Why an operation could not be done: the failing call and its error, or what is wrong with
// the object; nothing on success.
typedef std::optional<std::string> Failure;

// The user's home directory: $HOME when it holds an absolute path, else the home directory of
// the effective user's password entry; empty when neither gives one.
std::string homeDirectory();

// The directory that holds per-user caches for the home directory `home` (not empty).
std::string cacheRoot(const std::string& home);

// Why another user could change what `dir` (canonical, existing) holds: a directory on its way
// from "/" that is no directory, belongs to neither the effective user nor root, or that group
// or others may write to, except a root-owned sticky directory (/tmp) right above a directory
// of the user's own; or `home`, when it lies on that way, not belonging to the effective user.
// Nothing when only the user and root can. With `userDirectoryBelow` set, `dir` is judged as
// standing right above a directory of the user's own (one the caller is about to create).
Failure untrustedDirectory(const std::string& dir, const std::string& home,
                           bool userDirectoryBelow = false);

// Holds the directory `dir` (canonical, existing) open in `opened` when untrustedDirectory
// (with `userDirectoryBelow`) finds that nobody else can change it and `dir` still names the
// directory opened, no link followed, once it has been judged: what is done relative to it
// then is done to the directory judged. Else why not, `opened` holding none.
Failure openTrusted(const std::string& dir, const std::string& home, CacheFiles::Directory& opened,
                    bool userDirectoryBelow = false);

// Creates each directory of the relative path `below` in `from` (a "." or ".." component steps
// as it does), mode 0700, each one made or found opened with no link followed: a link or a file
// on the way stops it. Returns why it could not.
Failure makeDirectories(const CacheFiles::Directory& from, const std::string& below);

// Why no new file can be written in `dir`: the user may not write to it, its file system is
// read-only, or it has less than `minimumBytes` or `minimumFiles` free.
Failure cannotWriteIn(const std::string& dir, int64_t minimumBytes, int64_t minimumFiles);

// The longest file name the file system of `dir` takes (NAME_MAX when it cannot tell).
size_t longestName(const std::string& dir);

} // namespace UserCache

#endif // KELVOR_COMMON_USERCACHE_H
