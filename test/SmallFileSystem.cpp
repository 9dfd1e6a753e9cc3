/*
 * Provides a tmpfs of limited size in a mount namespace that a child process, the holder, keeps
 * alive. The constructor forks the holder, which mounts, reports ready and then blocks in cat; the
 * destructor ends it by closing its input. outside() and inside() reach the mount through the
 * holder's process ID, so they need a constructor that left no reason in whyNot.
 */
#include "SmallFileSystem.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#ifdef __APPLE__
#include "PipeAndCloseRange.h"
#endif

namespace {

const char* const unsharePath = "/usr/bin/unshare";
const char* const nsenterPath = "/usr/bin/nsenter";

// What the holder wrote until it said "ready" or closed its output, at most 10 seconds.
std::string readUntilReady(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find("ready\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            return text + "(no answer in 10 seconds)";
        }
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        // End of output means the holder gave up; the text then carries its error messages, as its
        // standard error goes into the same pipe.
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

} // namespace

SmallFileSystem::SmallFileSystem(const std::string& mountPoint, int megabytes) {
    if (geteuid() != 0 || !std::filesystem::exists(unsharePath) ||
        !std::filesystem::exists(nsenterPath)) {
        whyNot = "needs root, unshare and nsenter";
        return;
    }
    int input[2];
    int output[2];
    // Close-on-exec keeps other children from inheriting the write end of input, which would leave
    // cat waiting after the destructor closed holdFd.
    if (pipe2(input, O_CLOEXEC) != 0) {
        whyNot = "no pipe";
        return;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        whyNot = "no pipe";
        return;
    }
    // The holder waits on its input, so that it ends also when the test process dies.
    const std::string script = "mount -t tmpfs -o size=" + std::to_string(megabytes) +
                               "m,mode=0700 kelvor-small \"$0\" && echo ready && exec cat";
    // The mount point goes in as $0, so it needs no quoting in the script. unshare and sh are each
    // replaced by exec, so holder stays the process ID down to cat.
    const char* const argv[] = {unsharePath,    "--mount",          "--propagation",
                                "private",      "/bin/sh",          "-c",
                                script.c_str(), mountPoint.c_str(), nullptr};
    holder = fork();
    if (holder == 0) {
        if (dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0) {
            _exit(127);
        }
        execv(unsharePath, const_cast<char* const*>(argv));
        _exit(127);
    }
    close(input[0]);
    // With this end still open here, a failed holder would never show as end of output.
    close(output[1]);
    holdFd = input[1];
    if (holder < 0) {
        close(output[0]);
        whyNot = "no fork";
        return;
    }
    const std::string said = readUntilReady(output[0]);
    close(output[0]);
    if (said.find("ready\n") == std::string::npos) {
        whyNot = "root cannot mount a tmpfs in a mount namespace of its own here: " + said;
    }
}

SmallFileSystem::~SmallFileSystem() {
    if (holdFd >= 0) {
        // Closing comes first: cat ends at the end of its input, and waitpid would otherwise
        // block.
        close(holdFd);
    }
    if (holder > 0) {
        int status = 0;
        waitpid(holder, &status, 0);
    }
}

std::string SmallFileSystem::outside(const std::string& path) const {
    // `path` must be absolute: with holder 4321, /mnt/a becomes /proc/4321/root/mnt/a.
    return "/proc/" + std::to_string(holder) + "/root" + path;
}

ChildProcess SmallFileSystem::inside(ChildProcess child) const {
    child.args.insert(child.args.begin(),
                      {nsenterPath, "--target", std::to_string(holder), "--mount", "--"});
    return child;
}
