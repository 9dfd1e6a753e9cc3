// The per-user cache and the few file and process operations that the launcher's class-data
// archives need there. The cache may lie below places that others can write to, so a directory
// is used only when nobody but the user (and root) can change any directory on its way from
// "/", and nothing here follows a symbolic link when it creates, judges, renames or removes an
// object. UnixUserCache implements the operations; the platform's file names the cache itself
// (MacUserCacheRoot, XdgUserCacheRoot).
#ifndef KELVOR_COMMON_USERCACHE_H
#define KELVOR_COMMON_USERCACHE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/tstrings.h"

namespace UserCache {

// Why an operation could not be done: the failing call and its error, or what is wrong with
// the object; nothing on success.
typedef std::optional<std::string> Failure;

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

// Why another user could change what `dir` (canonical, existing) holds: a directory on its way
// from "/" that is no directory, belongs to neither the effective user nor root, or that group
// or others may write to, except a root-owned sticky directory (/tmp) right above a directory
// of the user's own; or `home`, when it lies on that way, not belonging to the effective user.
// Nothing when only the user and root can. With `userDirectoryBelow` set, `dir` is judged as
// standing right above a directory of the user's own (one the caller is about to create).
Failure untrustedDirectory(const std::string& dir, const std::string& home,
                           bool userDirectoryBelow = false);

// Creates each missing directory of `path` with mode 0700, parents first; links already there
// are followed (the caller judges the result with untrustedDirectory).
Failure makeDirectories(const std::string& path);

// Why no new file can be written in `dir`: the user may not write to it, its file system is
// read-only, or it has less than `minimumBytes` or `minimumFiles` free.
Failure cannotWriteIn(const std::string& dir, int64_t minimumBytes, int64_t minimumFiles);

// The longest file name the file system of `dir` takes (NAME_MAX when it cannot tell).
size_t longestName(const std::string& dir);

// Whether `path` is a regular file of the effective user, no link and writable by nobody else.
bool isPrivateFile(const std::string& path);

// Creates `path` as a new file (never one that exists, never through a link) with mode 0600
// and writes `content` to it.
Failure createPrivateFile(const std::string& path, const std::string& content);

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

// An exclusive advisory lock on a private lock file, held until the object goes (the system
// releases it too when the process ends, however it ends).
class FileLock {
public:
    // Takes the lock on `path`, creating the file (0600) when absent, trying again for up to
    // `patienceMilliseconds` while another process holds it; holds nothing when another still
    // does then, or when the file is no private regular file. A look of isHeld holds the lock
    // for a moment, so a little patience keeps that look from turning a taker away.
    FileLock(const std::string& path, int patienceMilliseconds);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd >= 0; }

    // Whether some process holds the lock on `path` now; changes nothing on disk.
    static bool isHeld(const std::string& path);

private:
    int fd;
};

// The running process's identifier, and whether a process with the identifier `pid` exists.
int64_t processId();
bool processExists(int64_t pid);

// A copy of the process environment, as NAME=value texts.
tstring_array environment();

// Starts `program` with `args` (element 0 included) and exactly the environment `env`,
// detached: a session of its own, standard streams on /dev/null, no other descriptor of this
// process, no signal blocked or ignored. Does not wait.
Failure startDetached(const std::string& program, const tstring_array& args,
                      const tstring_array& env);

// For a program started by startDetached from the process `starter`: waits at most `seconds`
// until that process has ended, which it tells by no longer being its parent. Returns whether
// it ended in time.
bool waitForStarterToEnd(int64_t starter, int seconds);

// Lowers the running process's scheduling priority, for work nobody waits for.
void lowerPriority();

// What a child process of runInChild did: its exit status (128 + the signal's number when a
// signal ended it) and the start of what it wrote.
struct ChildOutcome {
    int status;
    std::string output;
};

// Runs `body` in a child process of this one, which must have no other thread, in the working
// directory `workingDir`, with standard output and error on a pipe that this process reads
// (the first `maxOutput` bytes are kept); a child still running after `seconds` is killed.
// `body` may end the child itself; when it returns, the child exits with the status it returns.
ChildOutcome runInChild(const std::function<int()>& body, const std::string& workingDir,
                        size_t maxOutput, int seconds);

// Sends standard error to a new file `path` (0600; an old private file there is replaced,
// nothing is done through a link). Returns whether it did.
bool redirectStandardError(const std::string& path);

} // namespace UserCache

#endif // KELVOR_COMMON_USERCACHE_H
