// The operations of CacheFiles over POSIX. Every judgement uses lstat, or a descriptor opened
// with O_NOFOLLOW, so a symbolic link is never taken for what it points to.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "common/CacheFiles.h"
#include "common/Descriptor.h"
#include "common/FailedCall.h"

namespace CacheFiles {

namespace {

// The effective user's own, and nobody else may write to it.
bool isPrivate(const struct stat& info) {
    return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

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

bool isPrivateFile(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && isPrivate(info);
}

namespace {

// Creates `path` as a new private file holding `content`, synced to its storage first when
// `sync` is set. Sets `created` once the file is there, whole or not.
Failure writeNewFile(const std::string& path, const std::string& content, bool sync,
                     bool& created) {
    Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isOpen()) {
        return FailedCall::now("open").message(path);
    }
    created = true;
    if (!writeAll(file.get(), content)) {
        return FailedCall::now("write").message(path);
    }
    if (sync && fsync(file.get()) != 0) {
        return FailedCall::now("fsync").message(path);
    }
    return file.close() ? std::nullopt : Failure(FailedCall::now("close").message(path));
}

} // namespace

Failure createPrivateFile(const std::string& path, const std::string& content) {
    bool created = false;
    return writeNewFile(path, content, false, created);
}

Failure replacePrivateFile(const std::string& path, const std::string& temporary,
                           const std::string& content) {
    removePrivateFile(temporary); // left by an earlier process of the same number
    bool created = false;
    Failure failure = writeNewFile(temporary, content, true, created);
    if (!failure && std::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = FailedCall::now("rename").message(temporary);
    }
    if (failure && created) {
        removePrivateFile(temporary);
    }
    return failure;
}

std::optional<int64_t> ageInSeconds(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(info.st_mtime);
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

bool removePrivateDirectory(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           rmdir(path.c_str()) == 0;
}

bool moveFile(const std::string& from, const std::string& to) {
    return isPrivateFile(from) && std::rename(from.c_str(), to.c_str()) == 0;
}

bool makeReadOnly(const std::string& path) {
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    return file.isOpen() && fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
           isPrivate(info) && fchmod(file.get(), S_IRUSR) == 0;
}

} // namespace CacheFiles
