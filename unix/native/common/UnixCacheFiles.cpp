// The operations of CacheFiles over POSIX. Every judgement uses lstat, fstatat with
// AT_SYMLINK_NOFOLLOW or a descriptor opened with O_NOFOLLOW, so a symbolic link is never taken
// for what it points to; every file of a held directory is named relative to its descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/CacheFiles.h"
#include "common/FailedCall.h"

namespace CacheFiles {

namespace {

const int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The effective user's own, and nobody else may write to it.
bool isPrivate(const struct stat& info) {
    return info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// What `name` in `dir` is, no link followed.
std::optional<struct stat> statOf(const Directory& dir, const std::string& name) {
    struct stat info;
    if (fstatat(dir.descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return info;
}

std::optional<struct stat> privateFileStat(const Directory& dir, const std::string& name) {
    const std::optional<struct stat> info = statOf(dir, name);
    return info && S_ISREG(info->st_mode) && isPrivate(*info) ? info : std::nullopt;
}

// The names that `stream` lists, without "." and ".."; closes it. None for no stream.
tstring_array namesIn(DIR* stream) {
    tstring_array names;
    if (!stream) {
        return names;
    }
    for (struct dirent* entry; (entry = readdir(stream));) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(stream);
    return names;
}

Identity identity(const struct stat& info) {
    return Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Creates `name` in `dir` as a new private file holding `content`, synced to its storage first
// when `sync` is set. Sets `created` once the file is there, whole or not.
Failure writeNewFile(const Directory& dir, const std::string& name, const std::string& content,
                     bool sync, bool& created) {
    Descriptor file;
    if (Failure failure = openNewPrivateFile(dir, name, file)) {
        return failure;
    }
    created = true;
    if (!writeAll(file.get(), content)) {
        return FailedCall::now("write").message(dir.pathOf(name));
    }
    if (sync && fsync(file.get()) != 0) {
        return FailedCall::now("fsync").message(dir.pathOf(name));
    }
    return file.close() ? std::nullopt
                        : Failure(FailedCall::now("close").message(dir.pathOf(name)));
}

} // namespace

tstring_array listDirectory(const std::string& path) {
    return namesIn(opendir(path.c_str()));
}

Directory openDirectory(const std::string& path) {
    return Directory(Descriptor(open(path.c_str(), directoryFlags)), path);
}

Directory openDirectory(const Directory& parent, const std::string& name) {
    return Directory(Descriptor(openat(parent.descriptor(), name.c_str(), directoryFlags)),
                     parent.pathOf(name));
}

std::optional<Identity> identityOf(const Directory& dir) {
    struct stat info;
    if (fstat(dir.descriptor(), &info) != 0) {
        return std::nullopt;
    }
    return identity(info);
}

bool isAt(const Directory& dir, const std::string& path) {
    struct stat info;
    const std::optional<Identity> held = identityOf(dir);
    return held && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           identity(info) == *held;
}

bool isPrivateDirectory(const Directory& dir) {
    struct stat info;
    return fstat(dir.descriptor(), &info) == 0 && S_ISDIR(info.st_mode) && isPrivate(info);
}

bool isPrivateFile(const Directory& dir, const std::string& name) {
    return privateFileStat(dir, name).has_value();
}

std::optional<int64_t> privateFileSize(const Directory& dir, const std::string& name) {
    const std::optional<struct stat> info = privateFileStat(dir, name);
    return info ? std::optional<int64_t>(info->st_size) : std::nullopt;
}

bool openForReading(const Directory& dir, const std::string& name, Descriptor& file) {
    file = Descriptor(
        openat(dir.descriptor(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    return file.isOpen();
}

Failure openNewPrivateFile(const Directory& dir, const std::string& name, Descriptor& file) {
    file = Descriptor(openat(dir.descriptor(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return file.isOpen() ? std::nullopt
                         : Failure(FailedCall::now("open").message(dir.pathOf(name)));
}

Failure createPrivateFile(const Directory& dir, const std::string& name,
                          const std::string& content) {
    bool created = false;
    return writeNewFile(dir, name, content, false, created);
}

Failure replacePrivateFile(const Directory& dir, const std::string& name,
                           const std::string& temporary, const std::string& content) {
    removePrivateFile(dir, temporary); // left by an earlier process of the same number
    bool created = false;
    Failure failure = writeNewFile(dir, temporary, content, true, created);
    if (!failure &&
        renameat(dir.descriptor(), temporary.c_str(), dir.descriptor(), name.c_str()) != 0) {
        failure = FailedCall::now("rename").message(dir.pathOf(temporary));
    }
    if (failure && created) {
        removePrivateFile(dir, temporary);
    }
    return failure;
}

std::optional<int64_t> ageInSeconds(const Directory& dir, const std::string& name) {
    const std::optional<struct stat> info = statOf(dir, name);
    if (!info) {
        return std::nullopt;
    }
    return static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(info->st_mtime);
}

tstring_array listDirectory(const Directory& dir) {
    // fdopendir takes its descriptor over: a copy of it, so that the directory stays held.
    Descriptor copy(dir.isOpen() ? fcntl(dir.descriptor(), F_DUPFD_CLOEXEC, 0) : -1);
    DIR* stream = copy.isOpen() ? fdopendir(copy.get()) : nullptr;
    if (!stream) {
        return tstring_array();
    }
    copy.release();
    rewinddir(stream); // the copy shares the offset of the held descriptor
    return namesIn(stream);
}

bool removePrivateFile(const Directory& dir, const std::string& name) {
    return isPrivateFile(dir, name) && unlinkat(dir.descriptor(), name.c_str(), 0) == 0;
}

bool removeDirectory(const Directory& parent, const std::string& name, const Directory& held) {
    const std::optional<struct stat> there = statOf(parent, name);
    const std::optional<Identity> heldIdentity = identityOf(held);
    return there && heldIdentity && S_ISDIR(there->st_mode) && identity(*there) == *heldIdentity &&
           unlinkat(parent.descriptor(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool moveFile(const Directory& dir, const std::string& from, const std::string& to) {
    return isPrivateFile(dir, from) &&
           renameat(dir.descriptor(), from.c_str(), dir.descriptor(), to.c_str()) == 0;
}

bool makeReadOnly(const Directory& dir, const std::string& name) {
    Descriptor file;
    struct stat info;
    return openForReading(dir, name, file) && fstat(file.get(), &info) == 0 &&
           S_ISREG(info.st_mode) && isPrivate(info) && fchmod(file.get(), S_IRUSR) == 0;
}

} // namespace CacheFiles
