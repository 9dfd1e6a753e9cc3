// The file and process operations of UserCache over POSIX. Every judgement uses lstat or fstat
// of a descriptor opened with O_NOFOLLOW, so a symbolic link is never taken for what it points
// to.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/ErrorHandling.h"
#include "common/SysInfo.h"
#include "common/UserCache.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace UserCache {

namespace {

// The effective user's own, and nobody else may write to it.
bool isPrivate(const struct stat& info) {
    // Only write permission counts: mode 0644 passes, 0664 does not, and others may read.
    return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The error is taken first, as building the text could change errno.
Failure callFailed(const std::string& call, const std::string& argument) {
    const std::string error = lastCRTError();
    return call + "(" + argument + ") failed. Error: " + error;
}

std::string passwordEntryHome() {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir) {
        return std::string();
    }
    // pw_dir points into `buffer`, so it has to be copied into the returned string before the
    // buffer goes.
    return found->pw_dir;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a", and "/a" gives "/". A path without a slash gives "/" too, so a walk
    // upwards always arrives there.
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Whether one directory on the way keeps others out; `belowIsUsers` tells whether the
// directory right below it belongs to the user.
Failure untrustedStep(const std::string& path, const struct stat& info, bool belowIsUsers) {
    if (!S_ISDIR(info.st_mode)) {
        return "\"" + path + "\" is no directory";
    }
    const bool owned = info.st_uid == geteuid() || info.st_uid == 0;
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // In a sticky directory others can't rename or remove an entry that isn't theirs. A /tmp of
    // root with mode 1777 therefore passes when the directory below it is the user's, and is
    // refused when it is not.
    const bool stickyRootAboveUsers = info.st_uid == 0 && (info.st_mode & S_ISVTX) && belowIsUsers;
    if (!owned) {
        return "\"" + path + "\" belongs to another user";
    }
    if (othersWrite && !stickyRootAboveUsers) {
        return "others may write to \"" + path + "\"";
    }
    return std::nullopt;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged. The null at the end
// is how posix_spawn finds the end of the list.
std::vector<char*> pointersTo(const tstring_array& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Standard streams on /dev/null, every other descriptor closed.
int describeDescriptors(posix_spawn_file_actions_t& actions) {
    int result = 0;
    const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int fd = 0; fd < 3 && result == 0; ++fd) {
        result = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", modes[fd], 0);
    }
#ifndef __APPLE__
    // On Apple's platforms the flag POSIX_SPAWN_CLOEXEC_DEFAULT, set in describeProcess, does this
    // work instead.
    if (result == 0) {
        result = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
#endif
    return result;
}

// A session of its own, no signal blocked, every signal's action the default.
int describeProcess(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    int result = posix_spawnattr_setflags(&attributes, flags);
    if (result == 0) {
        result = posix_spawnattr_setsigmask(&attributes, &none);
    }
    if (result == 0) {
        result = posix_spawnattr_setsigdefault(&attributes, &all);
    }
    return result;
}

// Reads the child's output until it closes it (true) or the deadline passes (false).
bool readOutput(int fd, size_t maxOutput, int64_t deadline, std::string& output) {
    char buffer[4096];
    for (;;) {
        const int64_t left = deadline - static_cast<int64_t>(std::time(nullptr));
        struct pollfd wait = {fd, POLLIN, 0};
        // With no time left poll is skipped and the result is 0, which the check below takes as
        // the deadline. The time left is worked out anew in each round, so interruptions and
        // steady output do not extend it.
        const int ready = left > 0 ? poll(&wait, 1, static_cast<int>(left * 1000)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        // Output beyond the limit is still read but dropped, so that the child does not block on a
        // full pipe. With a limit of 10 and 8 bytes held, a read of 5 adds 2.
        const size_t room = maxOutput > output.size() ? maxOutput - output.size() : 0;
        output.append(buffer, std::min(static_cast<size_t>(n), room));
    }
}

int statusOf(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal is told as shells do it: an end by SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Takes the exclusive lock of `fd`, trying again while another holds it, for up to
// `patienceMilliseconds`.
bool lockWithin(int fd, int patienceMilliseconds) {
    const int pauseMilliseconds = 10;
    for (int waited = 0;; waited += pauseMilliseconds) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        // The lock is tried before the patience is checked, so a patience of 0 still makes one
        // attempt; 25 makes four, at about 0, 10, 20 and 30 ms. An error other than "held by
        // another" ends the wait at once.
        if (errno != EWOULDBLOCK || waited >= patienceMilliseconds) {
            return false;
        }
        usleep(pauseMilliseconds * 1000);
    }
}

} // namespace

// HOME counts only as an absolute path; otherwise the password entry is asked under the same
// condition. An empty result means that neither gave one.
std::string homeDirectory() {
    std::string home = SysInfo::getEnvVariable(std::nothrow, "HOME", "");
    if (!home.empty() && home[0] == '/') {
        return home;
    }
    const std::string fromEntry = passwordEntryHome();
    return !fromEntry.empty() && fromEntry[0] == '/' ? fromEntry : std::string();
}

// Unlike the judgements below, this follows a link and stamps its target. The time is a single
// count of nanoseconds: 2 s and 5 ns give 2000000005.
std::optional<FileStamp> stamp(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
#ifdef __APPLE__
    const struct timespec& modified = info.st_mtimespec;
#else
    const struct timespec& modified = info.st_mtim;
#endif
    return FileStamp{static_cast<int64_t>(info.st_size),
                     static_cast<int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec};
}

// Walks from `dir` up to "/" and stops at the first step that fails. As lstat doesn't follow
// links, a link on the way is "no directory" and is refused, so `dir` should be absolute and
// already resolved. `userDirectoryBelow` stands in for the step below `dir`, which the walk does
// not see.
Failure untrustedDirectory(const std::string& dir, const std::string& home,
                           bool userDirectoryBelow) {
    char resolved[PATH_MAX];
    const std::string homePath = realpath(home.c_str(), resolved) ? resolved : home;
    bool belowIsUsers = userDirectoryBelow;
    for (std::string path = dir;; path = parentOf(path)) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            return callFailed("lstat", path);
        }
        if (Failure failure = untrustedStep(path, info, belowIsUsers)) {
            return failure;
        }
        // untrustedStep also accepts directories of root; the home directory itself must be the
        // user's. The comparison is by text, which is why home was resolved above.
        if (path == homePath && info.st_uid != geteuid()) {
            return "the home directory \"" + path + "\" belongs to another user";
        }
        // Carried to the next round, where the parent's sticky bit is judged by it.
        belowIsUsers = info.st_uid == geteuid();
        if (path == "/") {
            return std::nullopt;
        }
    }
}

Failure makeDirectories(const std::string& path) {
    // The search starts at 1 to pass over the leading slash: "/a/b" makes "/a", then "/a/b". At
    // the last step `end` is npos, and substr takes the whole path.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string step = path.substr(0, end);
        // An existing name is accepted whatever it is or whoever owns it; judging that is left to
        // untrustedDirectory.
        if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) {
            return callFailed("mkdir", step);
        }
        if (end == std::string::npos) {
            return std::nullopt;
        }
    }
}

Failure cannotWriteIn(const std::string& dir, int64_t minimumBytes, int64_t minimumFiles) {
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        return callFailed("access", dir);
    }
    struct statvfs info;
    if (statvfs(dir.c_str(), &info) != 0) {
        return callFailed("statvfs", dir);
    }
    if (info.f_flag & ST_RDONLY) {
        return "the file system of \"" + dir + "\" is read-only";
    }
    // f_bavail counts what unprivileged users may still take, in units of f_frsize. The conversion
    // comes before the multiplication, so the product is worked out in 64 bits.
    const int64_t freeBytes = static_cast<int64_t>(info.f_bavail) * int64_t(info.f_frsize);
    if (freeBytes < minimumBytes) {
        return std::to_string(freeBytes >> 20) + " MiB free in \"" + dir + "\", less than " +
               std::to_string(minimumBytes >> 20) + " MiB";
    }
    // A file system that counts no files at all (f_files 0) has no such limit.
    if (info.f_files != 0 && static_cast<int64_t>(info.f_favail) < minimumFiles) {
        return std::to_string(info.f_favail) + " files free in \"" + dir + "\", less than " +
               std::to_string(minimumFiles);
    }
    return std::nullopt;
}

size_t longestName(const std::string& dir) {
    const long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on an error and when there is no limit; NAME_MAX serves for either.
    return longest > 0 ? static_cast<size_t>(longest) : NAME_MAX;
}

bool isPrivateFile(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && isPrivate(info);
}

Failure createPrivateFile(const std::string& path, const std::string& content) {
    // O_EXCL makes the call fail if the name exists in any form, even as a link, so content never
    // goes into a file that somebody else prepared.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return callFailed("open", path);
    }
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The text is made before close, which could change errno.
            Failure failure = callFailed("write", path);
            close(fd);
            return failure;
        }
        written += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides as well.
    return close(fd) == 0 ? std::nullopt : callFailed("close", path);
}

std::optional<int64_t> ageInSeconds(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // Negative when the file's time lies ahead of the clock.
    return static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(info.st_mtime);
}

// A directory that can't be opened looks like an empty one, and the names come in no particular
// order.
tstring_array listDirectory(const std::string& path) {
    tstring_array names;
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        return names;
    }
    for (struct dirent* entry; (entry = readdir(dir));) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

bool removePrivateFile(const std::string& path) {
    return isPrivateFile(path) && unlink(path.c_str()) == 0;
}

bool removePrivateDirectory(const std::string& path) {
    struct stat info;
    // rmdir removes only an empty directory, so its content has to go first.
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           rmdir(path.c_str()) == 0;
}

bool moveFile(const std::string& from, const std::string& to) {
    // rename replaces an existing `to` in one step, but fails across file systems.
    return isPrivateFile(from) && std::rename(from.c_str(), to.c_str()) == 0;
}

// Does not throw: a negative fd afterwards means that the lock was not obtained. The file is
// judged before the lock is tried, so no time is spent waiting on a file that would be refused.
FileLock::FileLock(const std::string& path, int patienceMilliseconds)
    : fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !isPrivate(info) ||
                    !lockWithin(fd, patienceMilliseconds))) {
        close(fd);
        fd = -1;
    }
}

FileLock::~FileLock() {
    if (fd >= 0) {
        // Closing the descriptor gives up the lock; the file stays for the next holder.
        close(fd);
    }
}

bool FileLock::isHeld(const std::string& path) {
    const int probe = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) {
        return false;
    }
    struct stat info;
    const bool held = fstat(probe, &info) == 0 && S_ISREG(info.st_mode) &&
                      flock(probe, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(probe);
    return held;
}

int64_t processId() {
    return static_cast<int64_t>(getpid());
}

bool processExists(int64_t pid) {
    // Signal 0 only checks and sends nothing; EPERM means that the process exists but belongs to
    // someone else. Zero and negative numbers would address process groups.
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

tstring_array environment() {
    tstring_array copy;
    for (char** entry = environ; entry && *entry; ++entry) {
        copy.push_back(*entry);
    }
    return copy;
}

// `program` is a path and is not searched for in PATH; `args` is the whole argv, so its first
// entry is the program's own name. Success tells only that the process was started: its id is
// dropped, and nothing here waits for it.
Failure startDetached(const std::string& program, const tstring_array& args,
                      const tstring_array& env) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    int result = describeDescriptors(actions);
    if (result == 0) {
        result = describeProcess(attributes);
    }
    if (result == 0) {
        const std::vector<char*> argv = pointersTo(args);
        const std::vector<char*> envp = pointersTo(env);
        pid_t pid = 0;
        result =
            posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        // posix_spawn and its helpers return the error instead of setting errno, where callFailed
        // looks for it.
        errno = result;
        return callFailed("posix_spawn", program);
    }
    return std::nullopt;
}

// Works only in a direct child of `starter`. If the starter has ended before the call, the parent
// already differs and the result is true at once.
bool waitForStarterToEnd(int64_t starter, int seconds) {
    // While the starter lives it is the parent; once it has ended, another process is.
    const int64_t deadline = static_cast<int64_t>(std::time(nullptr)) + seconds;
    while (static_cast<int64_t>(getppid()) == starter) {
        if (static_cast<int64_t>(std::time(nullptr)) > deadline) {
            return false;
        }
        usleep(10000);
    }
    return true;
}

void lowerPriority() {
    // 0 means the calling process, and 10 is the nice value itself, not an amount added to the
    // present one.
    setpriority(PRIO_PROCESS, 0, 10);
}

// The child's output is read before its end is waited for; the other way round, a child that fills
// the pipe would never end. A failure of pipe or fork comes back as status 1 with the error as
// output.
ChildOutcome runInChild(const std::function<int()>& body, const std::string& workingDir,
                        size_t maxOutput, int seconds) {
    int ends[2];
    if (pipe(ends) != 0) {
        return ChildOutcome{1, *callFailed("pipe", workingDir)};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        dup2(ends[1], 1);
        dup2(ends[1], 2);
        close(ends[1]);
        // _exit runs no exit handlers and flushes no stdio buffers, so `body` has to flush what it
        // printed. A failed chdir gives 1 without running it.
        _exit(chdir(workingDir.c_str()) == 0 ? body() : 1);
    }
    // While the parent held this end open, the read would never see the end of the output.
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return ChildOutcome{1, *callFailed("fork", workingDir)};
    }
    ChildOutcome outcome{0, std::string()};
    if (!readOutput(ends[0], maxOutput, static_cast<int64_t>(std::time(nullptr)) + seconds,
                    outcome.output)) {
        kill(pid, SIGKILL);
    }
    close(ends[0]);
    // This also reaps the child. After the kill above the status is 137, unless the child had
    // already ended by itself.
    outcome.status = statusOf(pid);
    return outcome;
}

bool redirectStandardError(const std::string& path) {
    // The open below refuses an existing name, so the file of an earlier run has to go first.
    // Anything that is not a private file stays, and the open then fails.
    removePrivateFile(path);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // The duplicate does not inherit O_CLOEXEC, so programs started later keep this standard
    // error.
    const bool redirected = dup2(fd, 2) == 2;
    close(fd);
    return redirected;
}

} // namespace UserCache
