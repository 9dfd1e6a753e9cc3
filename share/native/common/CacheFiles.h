// The files that the launcher keeps in its per-user cache, and how it judges, writes, moves
// and removes them: only the user's own regular files count, and nothing here follows a
// symbolic link when it creates, judges, renames or removes an object. Once a directory of the
// cache has been judged, it is held open as a Directory, and every file in it is named by its
// name relative to that descriptor: no later swap of a component of its path, by rename or by
// link, changes what is touched. UnixCacheFiles implements the operations.
#ifndef KELVOR_COMMON_CACHEFILES_H
#define KELVOR_COMMON_CACHEFILES_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/Descriptor.h"
#include "common/tstrings.h"

namespace CacheFiles {

// Why an operation could not be done: the failing call and its error; nothing on success.
typedef std::optional<std::string> Failure;

// The names in the directory, without "." and ".."; empty when it cannot be read.
tstring_array listDirectory(const std::string& path);

// Which object a directory is: the same device and inode are the same directory, whatever
// path names it.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Identity& other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator!=(const Identity& other) const { return !(*this == other); }
};

// A directory held open (O_DIRECTORY, O_NOFOLLOW, close-on-exec), with the canonical path it
// was opened by: the operations below that take one name a file in it by that name alone (one
// component, no '/'), and the path serves messages and the JVM, which opens files by path.
// Owns the descriptor; one that holds none makes every operation fail as on a missing file.
class Directory {
public:
    Directory() = default;
    Directory(Descriptor fd, std::string path) : fd(std::move(fd)), dirPath(std::move(path)) {}

    bool isOpen() const { return fd.isOpen(); }
    int descriptor() const { return fd.get(); }
    const std::string& path() const { return dirPath; }
    // <path>/<name>: where the JVM and the messages find the file `name` of the directory.
    std::string pathOf(const std::string& name) const { return dirPath + "/" + name; }

private:
    Descriptor fd;
    std::string dirPath;
};

// Opens the directory at `path` (no link as its last component); holds none when it cannot
// (errno tells why).
Directory openDirectory(const std::string& path);

// Opens the directory `name` of `parent`, never through a link; holds none when it cannot.
Directory openDirectory(const Directory& parent, const std::string& name);

// The identity of the held directory; nothing when it holds none or fstat fails.
std::optional<Identity> identityOf(const Directory& dir);

// Whether `path` names the held directory now, no link followed on its last component.
bool isAt(const Directory& dir, const std::string& path);

// Whether the held directory is the effective user's own and nobody else may write to it.
bool isPrivateDirectory(const Directory& dir);

// Whether `name` in `dir` is a regular file of the effective user, no link and writable by
// nobody else.
bool isPrivateFile(const Directory& dir, const std::string& name);

// The size of the private file `name` in `dir`; nothing when it is none.
std::optional<int64_t> privateFileSize(const Directory& dir, const std::string& name);

// Opens `name` in `dir` for reading into `file`, which it replaces, never through a link and
// without waiting on a FIFO (FileReader's reads of a descriptor refuse all but a regular file).
// Returns whether it could.
bool openForReading(const Directory& dir, const std::string& name, Descriptor& file);

// Creates `name` in `dir` as a new file (never one that exists, never through a link) with
// mode 0600 and writes `content` to it.
Failure createPrivateFile(const Directory& dir, const std::string& name,
                          const std::string& content);

// Opens `name` in `dir` as a new file (never one that exists, never through a link) with mode
// 0600 for writing into `file`, which it replaces. Returns why not when it cannot.
Failure openNewPrivateFile(const Directory& dir, const std::string& name, Descriptor& file);

// Replaces `name` in `dir` in one step (a rename) with a private file that holds `content`,
// written whole and synced first under `temporary`, a new name in the same directory: `name` is
// never seen empty or cut short. Whatever fails leaves `name` as it was and nothing at
// `temporary` that this call made.
Failure replacePrivateFile(const Directory& dir, const std::string& name,
                           const std::string& temporary, const std::string& content);

// Seconds since the last change of `name` in `dir` (no link followed); nothing when it does
// not exist.
std::optional<int64_t> ageInSeconds(const Directory& dir, const std::string& name);

// The names in the held directory, without "." and ".."; empty when it cannot be read.
tstring_array listDirectory(const Directory& dir);

// Removes `name` from `dir` when it is a private file (never what a link points to). Returns
// whether it is gone.
bool removePrivateFile(const Directory& dir, const std::string& name);

// Removes the directory `name` from `parent` when it is still `held` (a rename since has put
// another object there, or none) and empty. Returns whether it did.
bool removeDirectory(const Directory& parent, const std::string& name, const Directory& held);

// Moves the private file `from` of `dir` to `to` of `dir` in one step, replacing `to`; a link
// is never moved. Returns whether it did.
bool moveFile(const Directory& dir, const std::string& from, const std::string& to);

// Makes the private file `name` of `dir` (never what a link points to) readable by the user
// alone, mode 0400. Returns whether it did.
bool makeReadOnly(const Directory& dir, const std::string& name);

} // namespace CacheFiles

#endif // KELVOR_COMMON_CACHEFILES_H
