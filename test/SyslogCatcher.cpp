// Runs a program where a datagram socket is bound at /dev/log, as the system logger's is, in a
// private mount namespace of its own so that the machine's logger never sees the records:
//
//     syslog_catcher [--queue-full | --never-accepting] <program> [<argument>...]
//
// The program inherits standard input, output and error. When it has ended, the catcher
// prints "pid <its process id>" and then each record it sent, one a line, and exits with the
// program's status (128 + the signal when a signal ended it). Exits 77 with the reason on
// standard error where the namespace or the socket cannot be had.
//
// A logger that cannot keep up: with --queue-full the socket's queue is filled before the
// program starts, so that a sender that waits for room waits for ever; with --never-accepting
// the socket is a stream socket whose backlog is full and that never accepts. Neither prints
// a record.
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

sockaddr_un logAddress() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    return address;
}

// A fresh /dev holding only the socket: the machine's /dev is hidden in this namespace only.
int bindLogSocket(int type) {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) {
        return -1;
    }
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    const sockaddr_un address = logAddress();
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return -1;
    }
    return type == SOCK_STREAM && listen(fd, 0) != 0 ? -1 : fd;
}

// Sends datagrams to the log socket until its queue takes no more.
bool fillQueue() {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = logAddress();
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return false;
    }
    while (send(fd, "filler", 6, 0) == 6) {
    }
    return errno == EAGAIN;
}

// Connects to the listening log socket until its backlog takes no more connection.
bool fillBacklog() {
    const sockaddr_un address = logAddress();
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return false;
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            return errno == EAGAIN;
        }
    }
}

int statusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool queueFull = mode == "--queue-full";
    const bool neverAccepting = mode == "--never-accepting";
    if (queueFull || neverAccepting) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: syslog_catcher [--queue-full | --never-accepting] <program> "
                             "[<argument>...]\n");
        return 64;
    }
    if (!enterPrivateMountNamespace()) {
        return fail("unshare");
    }
    const int log = bindLogSocket(neverAccepting ? SOCK_STREAM : SOCK_DGRAM);
    if (log < 0) {
        return fail("binding /dev/log");
    }
    if ((queueFull && !fillQueue()) || (neverAccepting && !fillBacklog())) {
        return fail("filling the log socket");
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
    for (ssize_t n; !queueFull && !neverAccepting &&
                    (n = recv(log, record, sizeof(record), MSG_DONTWAIT)) >= 0;) {
        std::printf("%.*s\n", static_cast<int>(n), record);
    }
    return statusOf(waitStatus);
}
