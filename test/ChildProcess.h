// Runs a program as a child process with a chosen environment and captures what it writes,
// so that tests see standard output, standard error and the exit status as a user would.
#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ErrorWrites.h"

struct ProcessResult {
    int exitStatus = -1;   // the status passed to exit, or -1 when killed by a signal
    int termSignal = 0;    // the signal that ended the process, or 0
    bool timedOut = false; // killed with SIGKILL because it outlived its timeout
    std::string out;
    std::string err;
    // The child's peak resident memory. Its count starts with the copy of this process that
    // fork makes, so it is never less than the child's own peak: a bound that it meets, the
    // child meets too.
    size_t maxResidentBytes = 0;
};

struct ChildProcess {
    std::vector<std::string> args; // args[0] is the program to run
    // Changes to the test's own environment: a value sets the variable, nullopt unsets it.
    std::map<std::string, std::optional<std::string>> env;
    std::string workingDir; // empty: the test's own
    // How long the child may run before it is killed; zero waits for as long as it takes.
    std::chrono::milliseconds timeout{0};
    // Standard descriptors (0, 1 or 2) that the child starts with closed.
    std::vector<int> closedDescriptors;
    // The child's standard error is a pipe whose reader has gone: every write to it fails (and
    // raises SIGPIPE unless the writer holds it back); ProcessResult::err stays empty.
    bool stderrReaderGone = false;
    // Signals that the child starts with ignored, and with blocked; both survive the exec.
    std::vector<int> ignoredSignals;
    std::vector<int> blockedSignals;
    // The user (and group) id that the child runs as, with no supplementary groups; setting
    // one needs the test to run as root.
    std::optional<uid_t> userId;
    // When set, the child stops before each write to its descriptor 2 and this gets the bytes
    // (ErrorWrites::follow); where ErrorWrites is unavailable, run() throws.
    ErrorWrites::Stop atErrorWrite;

    // The child starts with exactly three descriptors (fewer as asked above): /dev/null as
    // standard input and pipes as standard output and error; nothing else that the test process
    // holds is inherited.
    // Throws std::runtime_error when the child cannot be started.
    ProcessResult run() const;
};

// The peak resident memory of the test process itself so far, in bytes.
size_t ownMaxResidentBytes();

// The lines of what a child wrote, without their line feeds.
std::vector<std::string> splitLines(const std::string& text);

#endif // CHILDPROCESS_H
