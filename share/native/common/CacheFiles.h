// The files that the launcher keeps in its per-user cache, and how it judges, writes, moves
// and removes them: only the user's own regular files count, and nothing here follows a
// symbolic link when it creates, judges, renames or removes an object. UnixCacheFiles
// implements the operations.
#ifndef KELVOR_COMMON_CACHEFILES_H
#define KELVOR_COMMON_CACHEFILES_H

#include <cstdint>
#include <optional>
#include <string>

#include "common/tstrings.h"

namespace CacheFiles {

// Why an operation could not be done: the failing call and its error; nothing on success.
typedef std::optional<std::string> Failure;

// What the launcher fingerprints of a file: its size and modification time.
struct FileStamp {
    int64_t size;
    int64_t modifiedNanoseconds;
};

// The stamp of whatever `path` names, links followed; nothing when it does not exist.
std::optional<FileStamp> stamp(const std::string& path);

// Whether `path` is a regular file of the effective user, no link and writable by nobody else.
bool isPrivateFile(const std::string& path);

// Creates `path` as a new file (never one that exists, never through a link) with mode 0600
// and writes `content` to it.
Failure createPrivateFile(const std::string& path, const std::string& content);

// Replaces `path` in one step (a rename) with a private file that holds `content`, written whole
// and synced first under `temporary`, a new name in the same directory: `path` is never seen
// empty or cut short. Whatever fails leaves `path` as it was and nothing at `temporary` that this
// call made.
Failure replacePrivateFile(const std::string& path, const std::string& temporary,
                           const std::string& content);

// Seconds since the last change of `path` (no link followed); nothing when it does not exist.
std::optional<int64_t> ageInSeconds(const std::string& path);

// The names in the directory, without "." and ".."; empty when it cannot be read.
tstring_array listDirectory(const std::string& path);

// Removes `path` when it is a private file (never what a link points to). Returns whether it
// is gone.
bool removePrivateFile(const std::string& path);

// Removes the directory `path` when it is empty, no link and the user's own.
bool removePrivateDirectory(const std::string& path);

// Moves the private file `from` to `to` in one step, replacing `to`; a link is never moved.
// Returns whether it did.
bool moveFile(const std::string& from, const std::string& to);

// Makes the private file `path` (never what a link points to) readable by the user alone, mode
// 0400. Returns whether it did.
bool makeReadOnly(const std::string& path);

} // namespace CacheFiles

#endif // KELVOR_COMMON_CACHEFILES_H
