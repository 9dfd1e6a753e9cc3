// Three processes: the checker; a keeper in a process group of its own, which only waits; and
// the loader, the keeper's child, which runs the library's constructors. The keeper is a child
// of ChildRunner: the loader tells the checker what the load gave on one of its channels, the
// keeper how the loader ended on the other. A library that kills its parent kills the keeper,
// one that kills its group kills the keeper and the loader: never the checker.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "checker/LoadProbe.h"
#include "checker/ProcessGroup.h"
#include "common/ChildRunner.h"
#include "common/Dll.h"
#include "common/ErrorHandling.h"

namespace {

// What the loader tells the checker: "ok", or "E" and the loader's message.
const char* const success = "ok";

// The keeper's channels: the loader's end, which the keeper writes, and the loader's answer.
const size_t endChannel = 0;
const size_t answerChannel = 1;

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

[[noreturn]] void runLoader(const ChildRunner::Channel& answer, const std::string& libPath,
                            const std::string& function) {
    isolateLoader();
    std::string text = success;
    try {
        const Dll library(tstrings::any() << libPath);
        const DllFunction<void*> entry(library, tstrings::any() << function);
        static_cast<void>(static_cast<void*>(entry));
    } catch (const KelvorError<std::runtime_error>& e) {
        text = std::string("E") + e.rawMessage();
    }
    answer.send(text);
    // Neither the library's destructors nor the checker's own exit handlers run here.
    _exit(0);
}

// What the keeper sends: the loader's process id, and once it has ended its wait status.
struct LoaderEnd {
    pid_t pid;
    int waitStatus;
};

template <typename Value>
std::string bytesOf(const Value& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Starts the loader and passes its process id and its wait status on; 1 when it cannot.
int runKeeper(std::vector<ChildRunner::Channel>& channels, const std::string& libPath,
              const std::string& function) {
    ChildRunner::Channel& end = channels[endChannel];
    ChildRunner::Channel& answer = channels[answerChannel];
    const pid_t loader = fork();
    if (loader == 0) {
        end.close();
        runLoader(answer, libPath, function);
    }
    answer.close();
    LoaderEnd ended = {loader, 0};
    if (loader < 0 || !end.send(bytesOf(ended.pid))) {
        return 1;
    }
    while (waitpid(loader, &ended.waitStatus, 0) < 0 && errno == EINTR) {
    }
    return end.send(bytesOf(ended.waitStatus)) ? 0 : 1;
}

// Everything the checker learnt from the keeper's channels.
struct Reading {
    std::string answer;
    std::string status; // the keeper's LoaderEnd, as far as it sent it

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

std::string describeEnd(int status, const std::string& libPath) {
    if (WIFSIGNALED(status)) {
        return "loading " + libPath + " crashed the process with signal " +
               std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return "the constructors of " + libPath + " ended the process with status " +
           std::to_string(WEXITSTATUS(status));
}

std::optional<std::string> judge(const Reading& reading, int keeperSignal,
                                 const std::string& libPath) {
    if (!reading.knowsHowTheLoaderEnded()) {
        return "loading " + libPath + " killed the process that started it" +
               (keeperSignal != 0 ? " with signal " + std::to_string(keeperSignal) : std::string());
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
    ChildRunner::Options keeping;
    keeping.channels = 2;
    keeping.ownProcessGroup = true;
    keeping.limit = limit;
    const ChildRunner::Outcome keeper = ChildRunner::run(
        [&](std::vector<ChildRunner::Channel>& channels) {
            return runKeeper(channels, libPath, function);
        },
        keeping);
    if (keeper.failure) {
        throw std::system_error(keeper.failure->error, std::generic_category(),
                                keeper.failure->call + "()");
    }
    const Reading reading{keeper.received[answerChannel], keeper.received[endChannel]};
    Outcome outcome;
    outcome.leftRunning = endEverything(static_cast<pid_t>(keeper.pid), reading.loader());
    outcome.failure = !keeper.timedOut ? judge(reading, keeper.signal, libPath)
                                       : "loading " + libPath + " did not finish within " +
                                             std::to_string(limit.count()) +
                                             (limit.count() == 1 ? " second" : " seconds");
    return outcome;
}

} // namespace LoadProbe
