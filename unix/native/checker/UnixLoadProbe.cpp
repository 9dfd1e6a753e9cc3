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
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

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

// How many processes the finding names; it counts the others.
const size_t maxNamed = 10;

// Ends what the load left running, as each process is met, and names what it ended, apart
// from the loader (the load's verdict tells what became of that).
class Ending {
public:
    Ending(pid_t keeperGroup, pid_t loader) : keeperGroup(keeperGroup), loader(loader) {}

    // Kills `process`, or reaps it when it is a zombie child of the check. Returns whether that
    // was progress: a zombie reaped or a process killed that had not been met before.
    bool meet(const ProcessGroup::Process& process) {
        if (process.zombie) {
            const bool reaped =
                process.parent == self && waitpid(process.pid, nullptr, WNOHANG) > 0;
            if (reaped) {
                ended.erase(process.pid);
            }
            return reaped;
        }
        if (endsWithItsGroup(process)) {
            kill(-process.group, SIGKILL);
        }
        kill(process.pid, SIGKILL);
        if (!ended.insert(process.pid).second) {
            return false;
        }
        if (process.pid != loader) {
            name(process);
        }
        return true;
    }

    void report(LoadProbe::Outcome& outcome) const {
        outcome.leftRunning = named;
        outcome.moreLeftRunning = more;
    }

private:
    // A group is ended whole only when it is surely the load's: the keeper's, one that the
    // process leads, or any group of a session other than the check's, which a descendant
    // started. A descendant may join another group of the check's session, the check's own or
    // that of the shell that started it: then the process is ended alone.
    bool endsWithItsGroup(const ProcessGroup::Process& process) const {
        return process.group != ownGroup &&
               (process.group == keeperGroup || process.group == process.pid ||
                process.session != ownSession);
    }

    void name(const ProcessGroup::Process& process) {
        if (named.size() < maxNamed) {
            named.push_back(std::to_string(process.pid) + " (" + process.name + ")");
        } else {
            ++more;
        }
    }

    const pid_t keeperGroup;
    const pid_t loader;
    const pid_t self = getpid();
    const pid_t ownGroup = getpgrp();
    const pid_t ownSession = getsid(0);
    std::set<pid_t> ended; // killed and not yet reaped: their ids are not free for another
    std::vector<std::string> named;
    size_t more = 0;
};

// Walks what the load left again and again, ending each process it meets, until a walk meets
// none or `limit` has passed, and tells the outcome what it ended. A walk that only meets
// processes already killed waits a little for their end.
void endEverything(pid_t group, pid_t loader, std::chrono::seconds limit,
                   LoadProbe::Outcome& outcome) {
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + limit;
    Ending ending(group, loader);
    ProcessGroup::Walk walk(group);
    bool met = true;
    while (met && std::chrono::steady_clock::now() < deadline) {
        met = false;
        bool progress = false;
        walk.visit([&](const ProcessGroup::Process& process) {
            met = true;
            progress = ending.meet(process) || progress;
        });
        if (met && !progress) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    ending.report(outcome);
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
    endEverything(static_cast<pid_t>(keeper.pid), reading.loader(), limit, outcome);
    outcome.failure = !keeper.timedOut ? judge(reading, keeper.signal, libPath)
                                       : "loading " + libPath + " did not finish within " +
                                             std::to_string(limit.count()) +
                                             (limit.count() == 1 ? " second" : " seconds");
    return outcome;
}

} // namespace LoadProbe
