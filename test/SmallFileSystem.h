// A small file system that fills, for the tests of a cache on a full disk: a tmpfs mounted in a
// mount namespace of its own, which a process of the test holds for as long as the object
// lives, so that nothing of it is seen outside. The launcher runs in that namespace (through
// nsenter); the test reaches the file system's files through the holder's root
// (/proc/<holder>/root). Needs root, unshare and nsenter, and a kernel that lets root mount.
#ifndef SMALLFILESYSTEM_H
#define SMALLFILESYSTEM_H

#include <sys/types.h>

#include <string>

#include "ChildProcess.h"

class SmallFileSystem {
public:
    // Mounts a tmpfs of `megabytes` (mode 0700) over the directory `mountPoint`, in the holder's
    // namespace only.
    SmallFileSystem(const std::string& mountPoint, int megabytes);
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    // Ends the holder; the file system goes with the last process in its namespace.
    ~SmallFileSystem();

    // Why the file system cannot be had here; empty when it is mounted.
    const std::string& unavailable() const { return whyNot; }

    // `path`, as the launcher sees it in the namespace, as the test reaches it from outside.
    std::string outside(const std::string& path) const;

    // `child` run in the namespace: its program started through nsenter, which becomes it.
    ChildProcess inside(ChildProcess child) const;

private:
    pid_t holder = -1;
    int holdFd = -1; // the holder runs until this, the writing end of its input, is closed
    std::string whyNot;
};

#endif // SMALLFILESYSTEM_H
