// The file operations of UserCache over POSIX. Every judgement uses lstat, so a symbolic link
// is never taken for what it points to.
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "ErrorHandling.h"
#include "SysInfo.h"
#include "UserCache.h"

namespace UserCache {

namespace {

// The effective user's own, and nobody else may write to it.
bool isPrivate(const struct stat& info) {
    return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string passwordEntryHome() {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir) {
        return std::string();
    }
    return found->pw_dir;
}

// Creates each missing directory on the way to `path`; the last error, or an empty text.
std::string makeDirectories(const std::string& path) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string step = path.substr(0, end);
        if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) {
            const std::string error = lastCRTError();
            return "mkdir(" + step + ") failed. Error: " + error;
        }
        if (end == std::string::npos) {
            return std::string();
        }
    }
}

} // namespace

std::string homeDirectory() {
    std::string home = SysInfo::getEnvVariable(std::nothrow, "HOME", "");
    if (!home.empty() && home[0] == '/') {
        return home;
    }
    const std::string fromEntry = passwordEntryHome();
    return !fromEntry.empty() && fromEntry[0] == '/' ? fromEntry : std::string();
}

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

bool isPrivateDirectory(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && isPrivate(info);
}

std::string makePrivateDirectory(const std::string& path) {
    std::string error = makeDirectories(path);
    if (!error.empty()) {
        return error;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        const std::string lstatError = lastCRTError();
        return "lstat(" + path + ") failed. Error: " + lstatError;
    }
    if (!S_ISDIR(info.st_mode)) {
        return "\"" + path + "\" is no directory";
    }
    if (!isPrivate(info)) {
        return "\"" + path + "\" belongs to another user or others may write to it";
    }
    return std::string();
}

std::optional<int64_t> freeSpace(const std::string& path) {
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

bool isPrivateFile(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && isPrivate(info);
}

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

bool moveFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

int64_t processId() {
    return static_cast<int64_t>(getpid());
}

bool processExists(int64_t pid) {
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace UserCache
