#include "LoadProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "Dll.h"
#include "ErrorHandling.h"

namespace {

// What the child tells the parent: "ok", or "E" and the loader's message.
const char* const success = "ok";

// The child is a plain process for the library: what it writes goes nowhere (never into the
// report), and a fault of its code ends the child with the signal, whatever handlers the
// checker's own runtime installed.
void isolateChild() {
    const int devNull = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2 && devNull >= 0; ++fd) {
        dup2(devNull, fd);
    }
    for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        signal(sig, SIG_DFL);
    }
}

[[noreturn]] void loadInChild(int out, const std::string& libPath, const std::string& function) {
    isolateChild();
    std::string answer = success;
    try {
        const Dll library(tstrings::any() << libPath);
        const DllFunction<void*> entry(library, tstrings::any() << function);
        static_cast<void>(static_cast<void*>(entry));
    } catch (const KelvorError<std::runtime_error>& e) {
        answer = std::string("E") + e.rawMessage();
    }
    const ssize_t written = write(out, answer.data(), answer.size());
    static_cast<void>(written);
    // Neither the library's destructors nor the checker's own exit handlers run here.
    _exit(0);
}

// Reads what the child says until it closes its end or the deadline passes.
bool readAnswer(int in, std::chrono::steady_clock::time_point deadline, std::string& answer) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd = {in, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(in, buffer, sizeof(buffer));
        if (n <= 0) {
            return true;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
}

std::string describeEnd(int status, const std::string& libPath) {
    if (WIFSIGNALED(status)) {
        return "loading " + libPath + " crashed the process with signal " +
               std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return "the constructors of " + libPath + " ended the process with status " +
           std::to_string(WEXITSTATUS(status));
}

} // namespace

namespace LoadProbe {

std::optional<std::string> load(const std::string& libPath, const std::string& function,
                                std::chrono::seconds limit) {
    int fds[2];
    if (pipe(fds) != 0) {
        KELVOR_THROW(tstrings::any() << "pipe() failed. Error: " << std::strerror(errno));
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        loadInChild(fds[1], libPath, function);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        KELVOR_THROW(tstrings::any() << "fork() failed. Error: " << std::strerror(errno));
    }
    std::string answer;
    const bool answered = readAnswer(fds[0], std::chrono::steady_clock::now() + limit, answer);
    close(fds[0]);
    if (!answered) {
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!answered) {
        return "loading " + libPath + " did not finish within " + std::to_string(limit.count()) +
               " seconds";
    }
    if (answer == success && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return std::nullopt;
    }
    if (!answer.empty() && answer[0] == 'E') {
        return answer.substr(1);
    }
    return describeEnd(status, libPath);
}

} // namespace LoadProbe
