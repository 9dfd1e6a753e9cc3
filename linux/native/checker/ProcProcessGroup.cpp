// Processes read from /proc; the check becomes a subreaper, so that a process that left its
// group and session is still its descendant.
#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "checker/ProcessGroup.h"

namespace {

struct Stat {
    pid_t pid = 0;
    std::string name;
    char state = 'Z';
    pid_t parent = 0;
    pid_t group = 0;
};

// /proc/<pid>/stat: "<pid> (<name>) <state> <parent> <group> ...", where the name may hold
// spaces and parentheses itself. Nothing when the process is gone or the line is not of that
// form.
std::optional<Stat> readStat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) {
        return std::nullopt;
    }
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    Stat stat;
    stat.pid = pid;
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    if (!(rest >> stat.state >> stat.parent >> stat.group)) {
        return std::nullopt;
    }
    return stat;
}

std::vector<pid_t> allProcesses() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) {
        return pids;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0') {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return pids;
}

} // namespace

namespace ProcessGroup {

void adoptOrphans() {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

std::vector<Process> leftRunning(pid_t group, pid_t except) {
    std::vector<Process> result;
    const pid_t self = getpid();
    for (const pid_t pid : allProcesses()) {
        const std::optional<Stat> stat = readStat(pid);
        if (stat && stat->state != 'Z' && pid != except &&
            (stat->group == group || stat->parent == self)) {
            result.push_back({pid, stat->name});
        }
    }
    return result;
}

} // namespace ProcessGroup
