// Processes read through libproc. macOS has no subreaper: a process that started a session of
// its own is out of reach once its parent has gone.
#include <libproc.h>
#include <sys/proc.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include "checker/ProcessGroup.h"

namespace {

bool isZombie(pid_t pid) {
    proc_bsdinfo info{};
    const int size = static_cast<int>(sizeof(info));
    return proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, size) != size || info.pbi_status == SZOMB;
}

std::string nameOf(pid_t pid) {
    char name[2 * MAXCOMLEN + 1] = "";
    return proc_name(pid, name, sizeof(name)) > 0 ? name : "";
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

std::vector<Process> leftRunning(pid_t group, pid_t except) {
    std::vector<pid_t> pids = listed(PROC_PGRP_ONLY, group);
    for (const pid_t child : listed(PROC_PPID_ONLY, getpid())) {
        pids.push_back(child);
    }
    std::vector<Process> result;
    for (const pid_t pid : pids) {
        bool seen = false;
        for (const Process& p : result) {
            seen = seen || p.pid == pid;
        }
        if (pid > 0 && pid != except && !seen && !isZombie(pid)) {
            result.push_back({pid, nameOf(pid)});
        }
    }
    return result;
}

} // namespace ProcessGroup
