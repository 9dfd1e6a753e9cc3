// Three processes: the checker; a keeper in a process group of its own, which only waits; and
// the loader, the keeper's child, which runs the library's constructors. The loader tells the
// checker what the load gave through one pipe, the keeper how the loader ended through
// another. A library that kills its parent kills the keeper, one that kills its group kills
// the keeper and the loader: never the checker.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "checker/LoadProbe.h"
#include "checker/ProcessGroup.h"
#include "common/Dll.h"
#include "common/ErrorHandling.h"

namespace {

// What the loader tells the checker: "ok", or "E" and the loader's message.
const char* const success = "ok";

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe makePipe() {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe()");
    }
    return {fds[0], fds[1]};
}

// The loader is a plain process for the library: what it writes goes nowhere (never into the
// report), and a fault of its code ends it with the signal, whatever handlers the checker's
// own runtime installed.
void isolateLoader() {
    const int devNull = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2 && devNull >= 0; ++fd) {
        dup2(devNull, fd);
    }
    for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        signal(sig, SIG_DFL);
    }
}

[[noreturn]] void runLoader(int answer, const std::string& libPath, const std::string& function) {
    isolateLoader();
    std::string text = success;
    try {
        const Dll library(tstrings::any() << libPath);
        const DllFunction<void*> entry(library, tstrings::any() << function);
        static_cast<void>(static_cast<void*>(entry));
    } catch (const KelvorError<std::runtime_error>& e) {
        text = std::string("E") + e.rawMessage();
    }
    const ssize_t written = write(answer, text.data(), text.size());
    static_cast<void>(written);
    // Neither the library's destructors nor the checker's own exit handlers run here.
    _exit(0);
}

// What the keeper writes: the loader's process id, and once it has ended its wait status.
struct LoaderEnd {
    pid_t pid;
    int waitStatus;
};

// Starts the loader and passes its process id and its wait status on; exits 1 when it cannot.
[[noreturn]] void runKeeper(const Pipe& answer, const Pipe& status, const std::string& libPath,
                            const std::string& function) {
    setpgid(0, 0);
    close(answer.read);
    close(status.read);
    const pid_t loader = fork();
    if (loader == 0) {
        close(status.write);
        runLoader(answer.write, libPath, function);
    }
    close(answer.write);
    LoaderEnd end = {loader, 0};
    if (loader < 0 || write(status.write, &end.pid, sizeof(end.pid)) < 0) {
        _exit(1);
    }
    while (waitpid(loader, &end.waitStatus, 0) < 0 && errno == EINTR) {
    }
    if (write(status.write, &end.waitStatus, sizeof(end.waitStatus)) < 0) {
        _exit(1);
    }
    _exit(0);
}

// Everything the checker learns from the two pipes before the deadline.
struct Reading {
    std::string answer;
    std::string status; // the keeper's LoaderEnd, as far as it wrote it
    bool statusClosed = false;

    bool knowsHowTheLoaderEnded() const {
        return status.size() >= sizeof(LoaderEnd::pid) + sizeof(int);
    }
    pid_t loader() const {
        pid_t pid = 0;
        if (status.size() >= sizeof(pid)) {
            std::memcpy(&pid, status.data(), sizeof(pid));
        }
        return pid;
    }
    int loaderStatus() const {
        int waitStatus = 0;
        std::memcpy(&waitStatus, status.data() + sizeof(pid_t), sizeof(waitStatus));
        return waitStatus;
    }
};

void readInto(int fd, std::string& text, bool& closed) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        closed = true;
    }
}

// Reads until the keeper has told how the loader ended or has gone; false at the deadline.
bool readUntilTheLoaderEnds(int answer, int status, std::chrono::steady_clock::time_point deadline,
                            Reading& reading) {
    bool answerClosed = false;
    while (!reading.statusClosed && !reading.knowsHowTheLoaderEnded()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fds[] = {{status, POLLIN, 0}, {answerClosed ? -1 : answer, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            readInto(answer, reading.answer, answerClosed);
        }
        if (fds[0].revents != 0) {
            readInto(status, reading.status, reading.statusClosed);
        }
    }
    // What the loader wrote before it ended is in the pipe already.
    fcntl(answer, F_SETFL, O_NONBLOCK);
    while (!answerClosed) {
        readInto(answer, reading.answer, answerClosed);
    }
    return true;
}

std::string describeEnd(int status, const std::string& libPath) {
    if (WIFSIGNALED(status)) {
        return "loading " + libPath + " crashed the process with signal " +
               std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return "the constructors of " + libPath + " ended the process with status " +
           std::to_string(WEXITSTATUS(status));
}

std::optional<std::string> judge(const Reading& reading, int keeperStatus,
                                 const std::string& libPath) {
    if (!reading.knowsHowTheLoaderEnded()) {
        return "loading " + libPath + " killed the process that started it" +
               (WIFSIGNALED(keeperStatus) ? " with signal " + std::to_string(WTERMSIG(keeperStatus))
                                          : std::string());
    }
    const int loaderStatus = reading.loaderStatus();
    if (reading.answer == success && WIFEXITED(loaderStatus) && WEXITSTATUS(loaderStatus) == 0) {
        return std::nullopt;
    }
    if (!reading.answer.empty() && reading.answer[0] == 'E') {
        return reading.answer.substr(1);
    }
    return describeEnd(loaderStatus, libPath);
}

// Ends every process of the group and every adopted orphan; names those that were running,
// apart from the loader.
std::vector<std::string> endEverything(pid_t group, pid_t loader) {
    std::vector<std::string> names;
    const std::vector<ProcessGroup::Process> running = ProcessGroup::leftRunning(group, group);
    kill(-group, SIGKILL);
    for (const ProcessGroup::Process& p : running) {
        kill(p.pid, SIGKILL);
        if (p.pid != loader) {
            names.push_back(std::to_string(p.pid) + " (" + p.name + ")");
        }
    }
    // The orphans that the checker adopted are its children now: it waits for their end. For
    // any other process the call returns at once.
    for (const ProcessGroup::Process& p : running) {
        waitpid(p.pid, nullptr, 0);
    }
    return names;
}

} // namespace

namespace LoadProbe {

Outcome load(const std::string& libPath, const std::string& function, std::chrono::seconds limit) {
    ProcessGroup::adoptOrphans();
    const Pipe answer = makePipe();
    const Pipe status = makePipe();
    const pid_t keeper = fork();
    if (keeper == 0) {
        runKeeper(answer, status, libPath, function);
    }
    close(answer.write);
    close(status.write);
    if (keeper < 0) {
        close(answer.read);
        close(status.read);
        throw std::system_error(errno, std::generic_category(), "fork()");
    }
    // Set here as well, so that the group exists before anything below signals it.
    setpgid(keeper, keeper);
    Reading reading;
    const bool ended = readUntilTheLoaderEnds(answer.read, status.read,
                                              std::chrono::steady_clock::now() + limit, reading);
    close(answer.read);
    close(status.read);
    if (!ended) {
        kill(-keeper, SIGKILL);
    }
    int keeperStatus = 0;
    waitpid(keeper, &keeperStatus, 0);
    Outcome outcome;
    outcome.leftRunning = endEverything(keeper, reading.loader());
    outcome.failure = ended ? judge(reading, keeperStatus, libPath)
                            : "loading " + libPath + " did not finish within " +
                                  std::to_string(limit.count()) +
                                  (limit.count() == 1 ? " second" : " seconds");
    return outcome;
}

} // namespace LoadProbe
