// The one way the launcher and the check tool run work in a child process: a fork of the
// caller runs a function and talks back through pipes that the caller reads until a deadline;
// what goes wrong in starting the child, or in setting it up, comes back apart from what the
// child sends. UnixChildRunner implements it.
#ifndef KELVOR_COMMON_CHILDRUNNER_H
#define KELVOR_COMMON_CHILDRUNNER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/FailedCall.h"

namespace ChildRunner {

// The child's end of a pipe to the caller. Owns nothing: the child's own end goes with it.
class Channel {
public:
    explicit Channel(int fd) : fd(fd) {}

    // Writes all of `bytes`; returns whether it could.
    bool send(const std::string& bytes) const;

    // Closes this end, in this process only (a process started later will not hold it); what
    // was sent stays for the caller to read.
    void close();

private:
    int fd;
};

struct Options {
    // How many channels the child gets. The run lasts until channel 0 is closed by the child
    // and every process it handed that end to; the others are then read as far as they hold,
    // without waiting for their end.
    size_t channels = 1;
    // The child's standard output and error go to channel 0.
    bool outputOnFirstChannel = false;
    // The child's working directory; empty keeps the caller's.
    std::string workingDir;
    // The child leads a new process group, and a child that outlives the limit is killed with
    // its group rather than alone.
    bool ownProcessGroup = false;
    // How long channel 0 may stay open; then the child is killed with SIGKILL.
    std::chrono::milliseconds limit{0};
    // How much of each channel is kept; the rest is read and dropped.
    size_t maxBytes = std::numeric_limits<size_t>::max();
};

struct Outcome {
    // Why the function did not run: a pipe or fork of the caller that failed, or a step that
    // sets the child up (setpgid, dup2, chdir). Nothing when it ran, however it ended.
    std::optional<FailedCall> failure;
    int64_t pid = 0; // the child's, once it was started
    bool timedOut = false;
    int exitStatus = 0;                // what the child exited with; 0 when a signal ended it
    int signal = 0;                    // the signal that ended the child; 0 when it exited
    std::vector<std::string> received; // one text per channel, each at most maxBytes long

    // The exit status, or 128 + the signal's number when a signal ended the child.
    int status() const { return signal != 0 ? 128 + signal : exitStatus; }
};

// Runs `body` in a child of the calling process, which must have no other thread, and waits
// for the child's end. The child gets its channels in the order of their numbers; the function
// may end the child itself, and when it returns the child exits with the status it returns,
// running no exit handlers. The channels' ends of the caller are closed again before this
// returns, whatever happened. Throws nothing but std::bad_alloc.
Outcome run(const std::function<int(std::vector<Channel>&)>& body, const Options& options);

} // namespace ChildRunner

#endif // KELVOR_COMMON_CHILDRUNNER_H
