// Runs a program where a datagram socket is bound at /dev/log, as the system logger's is, in a
// private mount namespace of its own so that the machine's logger never sees the records:
//
//     syslog_catcher <program> [<argument>...]
//
// The program inherits standard input, output and error. When it has ended, the catcher
// prints "pid <its process id>" and then each record it sent, one a line, and exits with the
// program's status (128 + the signal when a signal ended it). Exits 77 with the reason on
// standard error where the namespace or the socket cannot be had.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const int unavailable = 77;

int fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    return unavailable;
}

bool writeFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// A mount namespace; one inside a new user namespace where the caller may not make one.
bool enterPrivateMountNamespace() {
    if (unshare(CLONE_NEWNS) == 0) {
        return true;
    }
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && writeFile("/proc/self/setgroups", "deny") &&
           writeFile("/proc/self/uid_map", "0 " + uid + " 1") &&
           writeFile("/proc/self/gid_map", "0 " + gid + " 1");
}

// A fresh /dev holding only the socket: the machine's /dev is hidden in this namespace only.
int bindLogSocket() {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) {
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return -1;
    }
    return fd;
}

int statusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: syslog_catcher <program> [<argument>...]\n");
        return 64;
    }
    if (!enterPrivateMountNamespace()) {
        return fail("unshare");
    }
    const int log = bindLogSocket();
    if (log < 0) {
        return fail("binding /dev/log");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return fail("fork");
    }
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    std::printf("pid %d\n", static_cast<int>(pid));
    char record[65536];
    for (ssize_t n; (n = recv(log, record, sizeof(record), MSG_DONTWAIT)) >= 0;) {
        std::printf("%.*s\n", static_cast<int>(n), record);
    }
    return statusOf(waitStatus);
}
