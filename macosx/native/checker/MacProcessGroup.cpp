// Processes read through libproc. macOS has no subreaper: a process that left the group is out
// of reach once its parent has gone (see ProcessGroup.h for what escapes).
#include <libproc.h>
#include <sys/proc.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <vector>

#include "checker/ProcessGroup.h"

namespace {

using ProcessGroup::Process;

std::string nameOf(pid_t pid) {
    char name[2 * MAXCOMLEN + 1] = "";
    return proc_name(pid, name, sizeof(name)) > 0 ? name : "";
}

// Nothing when the process is gone, or libproc tells nothing of it.
std::optional<Process> describe(pid_t pid) {
    proc_bsdinfo info{};
    const int size = static_cast<int>(sizeof(info));
    if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, size) != size) {
        return std::nullopt;
    }
    return Process{pid,
                   nameOf(pid),
                   static_cast<pid_t>(info.pbi_ppid),
                   static_cast<pid_t>(info.pbi_pgid),
                   getsid(pid),
                   info.pbi_status == SZOMB};
}

// The processes that `type` (PROC_PGRP_ONLY, PROC_PPID_ONLY) selects by `id`.
std::vector<pid_t> listed(uint32_t type, pid_t id) {
    std::vector<pid_t> pids(4096);
    const int bytes = proc_listpids(type, static_cast<uint32_t>(id), pids.data(),
                                    static_cast<int>(pids.size() * sizeof(pid_t)));
    pids.resize(bytes > 0 ? static_cast<size_t>(bytes) / sizeof(pid_t) : 0);
    return pids;
}

} // namespace

namespace ProcessGroup {

void adoptOrphans() {}

struct Walk::State {
    pid_t group;
};

Walk::Walk(pid_t group) : state(std::make_unique<State>(State{group})) {}

Walk::~Walk() = default;

void Walk::visit(const std::function<void(const Process&)>& each) {
    std::set<pid_t> pids;
    for (const pid_t pid : listed(PROC_PGRP_ONLY, state->group)) {
        pids.insert(pid);
    }
    for (const pid_t child : listed(PROC_PPID_ONLY, getpid())) {
        pids.insert(child);
    }
    // A zombie here is none of the check's children, which only its own parent can reap.
    for (const pid_t pid : pids) {
        const std::optional<Process> process = pid > 0 ? describe(pid) : std::nullopt;
        if (process && !process->zombie) {
            each(*process);
        }
    }
}

} // namespace ProcessGroup
