// ChildRunner over fork and pipes. Besides its channels the child gets one more pipe of its
// own, closed before the function runs (and on exec), on which it reports the step of its
// set-up that failed: the caller tells the child's failures from what the child sends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/ChildRunner.h"
#include "common/Descriptor.h"

namespace ChildRunner {

namespace {

struct Pipe {
    Descriptor readEnd;
    Descriptor writeEnd;
};

std::optional<Pipe> openPipe() {
    int ends[2];
    if (pipe(ends) != 0) {
        return std::nullopt;
    }
    return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

// The channels' pipes, then the one of the child's own failures; nothing when a pipe fails
// (errno tells why), and the pipes made until then are closed.
std::optional<std::vector<Pipe>> openPipes(size_t channels) {
    std::vector<Pipe> pipes;
    while (pipes.size() <= channels) {
        std::optional<Pipe> opened = openPipe();
        if (!opened) {
            return std::nullopt;
        }
        pipes.push_back(std::move(*opened));
    }
    fcntl(pipes.back().writeEnd.get(), F_SETFD, FD_CLOEXEC);
    return pipes;
}

// A failure of the child's set-up as it travels: the error number, then the call's name.
std::string reportOf(const FailedCall& failed) {
    return std::string(reinterpret_cast<const char*>(&failed.error), sizeof(failed.error)) +
           failed.call;
}

std::optional<FailedCall> failureIn(const std::string& report) {
    if (report.size() < sizeof(int)) {
        return std::nullopt;
    }
    FailedCall failed{report.substr(sizeof(int)), 0};
    std::memcpy(&failed.error, report.data(), sizeof(int));
    return failed;
}

std::optional<FailedCall> setUp(const Options& options, int firstChannel) {
    if (options.ownProcessGroup && setpgid(0, 0) != 0) {
        return FailedCall::now("setpgid");
    }
    if (options.outputOnFirstChannel && (dup2(firstChannel, 1) < 0 || dup2(firstChannel, 2) < 0)) {
        return FailedCall::now("dup2");
    }
    if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) {
        return FailedCall::now("chdir");
    }
    return std::nullopt;
}

[[noreturn]] void runChild(const std::function<int(std::vector<Channel>&)>& body,
                           const Options& options, std::vector<Pipe>& pipes) {
    Descriptor failures = std::move(pipes.back().writeEnd);
    pipes.pop_back();
    if (const std::optional<FailedCall> failed = setUp(options, pipes[0].writeEnd.get())) {
        writeAll(failures.get(), reportOf(*failed));
        _exit(1);
    }
    failures.close();
    std::vector<Channel> channels;
    for (Pipe& pipe : pipes) {
        pipe.readEnd.close();
        channels.emplace_back(pipe.writeEnd.release());
    }
    int status = 1;
    try {
        status = body(channels);
    } catch (...) {
        // Nothing of the caller's may run on in the child.
    }
    _exit(status);
}

// The caller's end of a pipe and what came through it.
struct Reading {
    Descriptor end;
    std::string text;
    bool closed = false;
};

void readSome(Reading& reading, size_t maxBytes) {
    char buffer[4096];
    const ssize_t n = read(reading.end.get(), buffer, sizeof(buffer));
    if (n > 0) {
        const size_t room = maxBytes - std::min(maxBytes, reading.text.size());
        reading.text.append(buffer, std::min(static_cast<size_t>(n), room));
    } else if (n == 0 || errno != EINTR) {
        reading.closed = true;
    }
}

// Reads every pipe until the first is closed (true) or the deadline passes (false).
bool readUntilFirstCloses(std::vector<Reading>& readings, size_t maxBytes,
                          std::chrono::steady_clock::time_point deadline) {
    std::vector<pollfd> fds(readings.size());
    while (!readings[0].closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        for (size_t i = 0; i < readings.size(); ++i) {
            fds[i] = {readings[i].closed ? -1 : readings[i].end.get(), POLLIN, 0};
        }
        const int ready =
            poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        for (size_t i = 0; i < readings.size(); ++i) {
            if (ready > 0 && fds[i].revents != 0) {
                readSome(readings[i], maxBytes);
            }
        }
    }
    return true;
}

// What the child wrote before it closed the first pipe is in the others already.
void readWhatIsLeft(std::vector<Reading>& readings, size_t maxBytes) {
    for (Reading& reading : readings) {
        fcntl(reading.end.get(), F_SETFL, O_NONBLOCK);
        while (!reading.closed) {
            readSome(reading, maxBytes);
        }
    }
}

void waitForEnd(pid_t pid, Outcome& outcome) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    } else {
        outcome.exitStatus = WEXITSTATUS(status);
    }
}

} // namespace

bool Channel::send(const std::string& bytes) const {
    return writeAll(fd, bytes);
}

void Channel::close() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

Outcome run(const std::function<int(std::vector<Channel>&)>& body, const Options& options) {
    Outcome outcome;
    outcome.received.resize(options.channels);
    std::optional<std::vector<Pipe>> pipes = openPipes(std::max<size_t>(options.channels, 1));
    if (!pipes) {
        outcome.failure = FailedCall::now("pipe");
        return outcome;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        runChild(body, options, *pipes);
    }
    if (pid < 0) {
        outcome.failure = FailedCall::now("fork");
        return outcome;
    }
    outcome.pid = pid;
    // Set here as well, so that the group exists before anything signals it.
    if (options.ownProcessGroup) {
        setpgid(pid, pid);
    }
    std::vector<Reading> readings;
    for (Pipe& pipe : *pipes) {
        pipe.writeEnd.close();
        readings.push_back(Reading{std::move(pipe.readEnd), std::string(), false});
    }
    outcome.timedOut = !readUntilFirstCloses(readings, options.maxBytes,
                                             std::chrono::steady_clock::now() + options.limit);
    if (outcome.timedOut) {
        kill(options.ownProcessGroup ? -pid : pid, SIGKILL);
    } else {
        readWhatIsLeft(readings, options.maxBytes);
    }
    for (size_t i = 0; i < outcome.received.size(); ++i) {
        outcome.received[i] = std::move(readings[i].text);
    }
    outcome.failure = failureIn(readings.back().text);
    readings.clear();
    waitForEnd(pid, outcome);
    return outcome;
}

} // namespace ChildRunner
