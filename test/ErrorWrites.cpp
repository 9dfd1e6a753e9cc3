#include "ErrorWrites.h"

#include <sys/wait.h>

#include <cerrno>
#include <optional>

#ifdef __linux__
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#endif

namespace ErrorWrites {

namespace {

// Waits for the next change of `pid`, again after an interrupted wait.
int waitFor(pid_t pid, rusage& usage) {
    int status = 0;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return status;
}

#ifdef __linux__
// The bytes that the write whose entry `pid` stopped at would write to descriptor 2; nothing
// for any other call, or a write elsewhere.
std::optional<std::string> errorWriteAt(pid_t pid) {
    __ptrace_syscall_info info = {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof(info), &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_write ||
        info.entry.args[0] != 2) {
        return std::nullopt;
    }
    std::string bytes(static_cast<size_t>(info.entry.args[2]), '\0');
    const iovec local = {bytes.data(), bytes.size()};
    const iovec remote = {reinterpret_cast<void*>(info.entry.args[1]), bytes.size()};
    const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}
#endif

} // namespace

#ifdef __linux__
std::string unavailable() {
    return "";
}

bool beTraced() {
    return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0;
}

int follow(pid_t pid, const Stop& stop, rusage& usage) {
    // The first stop is the child's exec.
    int status = waitFor(pid, usage);
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (!WIFSTOPPED(status) || ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0) {
        return status;
    }
    for (long signal = 0;;) {
        ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
        signal = 0;
        status = waitFor(pid, usage);
        if (!WIFSTOPPED(status)) {
            return status;
        }
        const int stopped = WSTOPSIG(status);
        if (stopped == (SIGTRAP | 0x80)) {
            const std::optional<std::string> written = errorWriteAt(pid);
            if (written && !stop(*written)) {
                ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                return waitFor(pid, usage);
            }
        } else if (status >> 16 == 0) {
            signal = stopped; // a signal for the child, not a stop of the tracing
        }
    }
}
#else
std::string unavailable() {
    return "Stopping a child at its writes needs Linux's ptrace";
}

bool beTraced() {
    return false;
}

int follow(pid_t pid, const Stop&, rusage& usage) {
    return waitFor(pid, usage);
}
#endif

} // namespace ErrorWrites
