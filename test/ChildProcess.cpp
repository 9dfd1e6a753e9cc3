#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef __APPLE__
#include "PipeAndCloseRange.h"
#endif
#if defined(__GLIBC__) && !defined(KELVOR_SANITIZE)
#include <malloc.h>
#endif

extern char** environ;

namespace {

// ru_maxrss counts bytes on macOS and kibibytes elsewhere.
#ifdef __APPLE__
const size_t maxrssUnit = 1;
#else
const size_t maxrssUnit = 1024;
#endif

// Drops every inherited entry that `changes` names, then appends those with a value, so a changed
// name is never there twice. With PATH=/bin inherited, {PATH: nullopt, A: "1"} yields A=1 and no
// PATH.
std::vector<std::string>
childEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        if (!changes.count(text.substr(0, text.find('=')))) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// The result points into the strings of `texts`, which must outlive it unchanged. The null at the
// end is how execve finds the length.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll, or -1 (no limit) without a deadline.
int pollTimeout(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) {
        return -1;
    }
    // Rounded up, so that 0.4 ms left becomes 1: a 0 would make poll return at once and the child
    // be killed before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    // A deadline already past gives 0, since poll takes a negative value as no limit.
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Reads both pipes to their ends together, so that neither child stream can fill up and block.
// When `timeout` runs out the child is killed, and its pipes get a short grace to close.
bool drain(int outFd, int errFd, std::string& out, std::string& err, pid_t pid,
           std::chrono::milliseconds timeout) {
    pollfd fds[] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[] = {&out, &err};
    std::optional<Clock::time_point> deadline;
    if (timeout.count() > 0) {
        deadline = Clock::now() + timeout;
    }
    bool timedOut = false;
    int open = 2;
    while (open > 0) {
        const int ready = poll(fds, 2, pollTimeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        }
        if (ready == 0) {
            if (timedOut) {
                break; // something else holds the pipes open: give up on the rest
            }
            // The child is not reaped until drain returns, so `pid` cannot have passed to another
            // process. The loop then goes on, to keep what was written before the kill.
            kill(pid, SIGKILL);
            timedOut = true;
            deadline = Clock::now() + std::chrono::seconds(5);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips a negative descriptor, which marks a finished stream. Any event leads to
            // a read, as a hang-up may come without POLLIN and read then returns 0.
            if (fds[i].fd < 0 || !fds[i].revents) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    return timedOut;
}

// In the child between fork and exec, so only async-signal-safe calls: gives the child
// exactly `stdinFd`, `outFd` and `errFd` as its descriptors 0, 1 and 2. Each is first copied
// above 2, so that none is overwritten before it is moved, whatever numbers they had.
bool setUpStandardDescriptors(int stdinFd, int outFd, int errFd) {
    const int sources[] = {stdinFd, outFd, errFd};
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        moved[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
        if (moved[i] < 0) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        // dup2 leaves close-on-exec off on the new descriptor, so 0, 1 and 2 survive the exec.
        if (dup2(moved[i], i) != i) {
            return false;
        }
    }
    return close_range(3, ~0U, 0) == 0;
}

// In the child, after its standard descriptors are in place: the surroundings that a test
// asks for. Async-signal-safe calls only.
bool setUpSurroundings(const ChildProcess& child) {
    if (child.stderrReaderGone) {
        int brokenPipe[2];
        if (pipe(brokenPipe) != 0 || close(brokenPipe[0]) != 0 || dup2(brokenPipe[1], 2) != 2 ||
            close(brokenPipe[1]) != 0) {
            return false;
        }
    }
    // Comes after the pipe above, which would otherwise be given the freed numbers.
    for (const int fd : child.closedDescriptors) {
        close(fd);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : child.ignoredSignals) {
        if (sigaction(signal, &ignore, nullptr) != 0) {
            return false;
        }
    }
    for (const int signal : child.blockedSignals) {
        sigaddset(&blocked, signal);
    }
    // The user id changes last: once root is given up, the groups can no longer be set.
    if (child.userId &&
        (setgroups(0, nullptr) != 0 || setgid(*child.userId) != 0 || setuid(*child.userId) != 0)) {
        return false;
    }
    return sigprocmask(SIG_BLOCK, &blocked, nullptr) == 0;
}

} // namespace

ProcessResult ChildProcess::run() const {
    std::vector<std::string> argTexts(args);
    std::vector<std::string> envTexts = childEnvironment(env);
    std::vector<char*> argv = pointers(argTexts);
    std::vector<char*> envp = pointers(envTexts);
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    }
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) {
        throw std::runtime_error(std::string("open(/dev/null) failed: ") + std::strerror(errno));
    }
    // The child's peak memory counts the pages of this process that it starts with: what the
    // tests freed before goes back to the system first, so that one case's large inputs do
    // not count against the next case's bound. The sanitizers' allocator is not the C
    // library's, and their runs measure no memory.
#if defined(__GLIBC__) && !defined(KELVOR_SANITIZE)
    malloc_trim(0);
#endif
    if (atErrorWrite && !ErrorWrites::unavailable().empty()) {
        throw std::runtime_error(ErrorWrites::unavailable());
    }
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
    if (pid == 0) {
        if (!setUpStandardDescriptors(nullFd, outPipe[1], errPipe[1]) ||
            !setUpSurroundings(*this) || (atErrorWrite && !ErrorWrites::beTraced())) {
            _exit(125);
        }
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(nullFd);
    close(outPipe[1]);
    close(errPipe[1]);
    ProcessResult result;
    int status = 0;
    rusage usage{};
    if (atErrorWrite) {
        // The thread that forked follows the child; another one reads its pipes meanwhile.
        std::thread reader([&] {
            result.timedOut = drain(outPipe[0], errPipe[0], result.out, result.err, pid, timeout);
        });
        status = ErrorWrites::follow(pid, atErrorWrite, usage);
        reader.join();
    } else {
        result.timedOut = drain(outPipe[0], errPipe[0], result.out, result.err, pid, timeout);
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
    }
    result.maxResidentBytes = static_cast<size_t>(usage.ru_maxrss) * maxrssUnit;
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    return result;
}

size_t ownMaxResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss) * maxrssUnit;
}

// "a\n\nb\n" gives "a", "" and "b": the last line feed adds no empty line, and empty text gives no
// lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}
