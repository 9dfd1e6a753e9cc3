// The operations of Processes over POSIX: a detached start through posix_spawn, so that the
// program starts from a clean slate whatever this process holds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "common/CacheFiles.h"
#include "common/Descriptor.h"
#include "common/FailedCall.h"
#include "common/Processes.h"

extern char** environ;

namespace Processes {

namespace {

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

} // namespace

int64_t processId() {
    return static_cast<int64_t>(getpid());
}

bool processExists(int64_t pid) {
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

tstring_array environment() {
    tstring_array copy;
    for (char** entry = environ; entry && *entry; ++entry) {
        copy.push_back(*entry);
    }
    return copy;
}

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
        return FailedCall{"posix_spawn", result}.message(program);
    }
    return std::nullopt;
}

bool waitForStarterToEnd(int64_t starter, int seconds) {
    // While the starter lives it is the parent; once it has ended, another process is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (static_cast<int64_t>(getppid()) == starter) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        usleep(10000);
    }
    return true;
}

void lowerPriority() {
    setpriority(PRIO_PROCESS, 0, 10);
}

bool redirectStandardError(const CacheFiles::Directory& dir, const std::string& name) {
    CacheFiles::removePrivateFile(dir, name);
    Descriptor file;
    return !CacheFiles::openNewPrivateFile(dir, name, file) && dup2(file.get(), 2) == 2;
}

} // namespace Processes
