// The trust checks of UserCache over POSIX. Every judgement uses lstat, so a symbolic link is
// never taken for what it points to.
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/FailedCall.h"
#include "common/SysInfo.h"
#include "common/UserCache.h"

namespace UserCache {

namespace {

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

// Why the directory `step` of `dir` could not be opened: a link or a file is no directory
// (whichever error the system gives for it), else the call's failure.
Failure notOpened(const CacheFiles::Directory& dir, const std::string& step) {
    const FailedCall failed = FailedCall::now("open");
    struct stat info;
    if (fstatat(dir.descriptor(), step.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(info.st_mode)) {
        return "\"" + dir.pathOf(step) + "\" is no directory";
    }
    return failed.message(dir.pathOf(step));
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

Failure untrustedDirectory(const std::string& dir, const std::string& home,
                           bool userDirectoryBelow) {
    char resolved[PATH_MAX];
    const std::string homePath = realpath(home.c_str(), resolved) ? resolved : home;
    bool belowIsUsers = userDirectoryBelow;
    for (std::string path = dir;; path = parentOf(path)) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            return FailedCall::now("lstat").message(path);
        }
        if (Failure failure = untrustedStep(path, info, belowIsUsers)) {
            return failure;
        }
        if (path == homePath && info.st_uid != geteuid()) {
            return "the home directory \"" + path + "\" belongs to another user";
        }
        belowIsUsers = info.st_uid == geteuid();
        if (path == "/") {
            return std::nullopt;
        }
    }
}

Failure openTrusted(const std::string& dir, const std::string& home, CacheFiles::Directory& opened,
                    bool userDirectoryBelow) {
    opened = CacheFiles::openDirectory(dir);
    const FailedCall openFailure = FailedCall::now("open");
    if (Failure untrusted = untrustedDirectory(dir, home, userDirectoryBelow)) {
        opened = CacheFiles::Directory();
        return untrusted;
    }
    if (!opened.isOpen()) {
        return openFailure.message(dir);
    }
    if (!CacheFiles::isAt(opened, dir)) {
        opened = CacheFiles::Directory();
        return "\"" + dir + "\" changed while it was judged";
    }
    return std::nullopt;
}

Failure makeDirectories(const CacheFiles::Directory& from, const std::string& below) {
    tstring_array steps;
    tstrings::split(steps, below, "/", tstrings::DROP_EMPTY_PIECES);
    CacheFiles::Directory at;
    const CacheFiles::Directory* current = &from;
    for (const std::string& step : steps) {
        if (mkdirat(current->descriptor(), step.c_str(), 0700) != 0 && errno != EEXIST) {
            return FailedCall::now("mkdir").message(current->pathOf(step));
        }
        CacheFiles::Directory next = CacheFiles::openDirectory(*current, step);
        if (!next.isOpen()) {
            return notOpened(*current, step);
        }
        at = std::move(next);
        current = &at;
    }
    return std::nullopt;
}

Failure cannotWriteIn(const std::string& dir, int64_t minimumBytes, int64_t minimumFiles) {
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        return FailedCall::now("access").message(dir);
    }
    struct statvfs info;
    if (statvfs(dir.c_str(), &info) != 0) {
        return FailedCall::now("statvfs").message(dir);
    }
    if (info.f_flag & ST_RDONLY) {
        return "the file system of \"" + dir + "\" is read-only";
    }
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

} // namespace UserCache
