// The per-user cache and the few file operations that the launcher's class-data archives need
// there. The cache may be a place that others can write to, so nothing here follows a symbolic
// link when it judges an object: a directory or file counts as private only when it is no link,
// belongs to the effective user and is writable by nobody else. UnixUserCache implements the
// operations; the platform's file names the cache itself (MacUserCacheRoot, XdgUserCacheRoot).
#ifndef USERCACHE_H
#define USERCACHE_H

#include <cstdint>
#include <optional>
#include <string>

#include "tstrings.h"

namespace UserCache {

// The user's home directory: $HOME when it holds an absolute path, else the home directory of
// the effective user's password entry; empty when neither gives one.
std::string homeDirectory();

// The directory that holds per-user caches for the home directory `home` (not empty).
std::string cacheRoot(const std::string& home);

// What the launcher fingerprints of a file: its size and modification time.
struct FileStamp {
    int64_t size;
    int64_t modifiedNanoseconds;
};

// The stamp of whatever `path` names, links followed; nothing when it does not exist.
std::optional<FileStamp> stamp(const std::string& path);

// Whether `path` is a directory of the effective user, no link and writable by nobody else
// (the test of a directory that makePrivateDirectory would not need to create).
bool isPrivateDirectory(const std::string& path);

// Creates the directory `path` with mode 0700 when it is absent, its missing parents too.
// Returns an empty text when `path` is then a private directory, else why it is not (the
// failing call and its error, or what is wrong with the directory).
std::string makePrivateDirectory(const std::string& path);

// The bytes that the effective user may still write on the file system of `path`; nothing when
// the system cannot tell.
std::optional<int64_t> freeSpace(const std::string& path);

// Whether `path` is a regular file of the effective user, no link and writable by nobody else.
bool isPrivateFile(const std::string& path);

// The names in the directory, without "." and ".."; empty when it cannot be read.
tstring_array listDirectory(const std::string& path);

// Removes `path` when it is a private file (never what a link points to). Returns whether it
// is gone.
bool removePrivateFile(const std::string& path);

// Moves `from` to `to` in one step, replacing `to`. Returns whether it did.
bool moveFile(const std::string& from, const std::string& to);

// The running process's identifier, and whether a process with the identifier `pid` exists.
int64_t processId();
bool processExists(int64_t pid);

} // namespace UserCache

#endif // USERCACHE_H
