// Processes read from /proc; the check becomes a subreaper, so that a process that left its
// group and session is still its descendant. The kernel's list of a task's children is not
// compiled into every kernel, so descendants are found through each process's parent.
#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <unordered_set>

#include "checker/ProcessGroup.h"

namespace {

using ProcessGroup::Process;

// /proc/<pid>/stat: "<pid> (<name>) <state> <parent> <group> <session> ...", where the name
// may hold spaces and parentheses itself. Nothing when the process is gone or the line is not
// of that form.
std::optional<Process> readStat(pid_t pid) {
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
    Process process{pid, line.substr(open + 1, close - open - 1), 0, 0, 0, false};
    std::istringstream rest(line.substr(close + 1));
    char state = 'Z';
    if (!(rest >> state >> process.parent >> process.group >> process.session)) {
        return std::nullopt;
    }
    process.zombie = state == 'Z';
    return process;
}

// The process id that a /proc entry names, or 0 for an entry of anything else.
pid_t pidOf(const dirent& entry) {
    char* end = nullptr;
    const long pid = std::strtol(entry.d_name, &end, 10);
    return pid > 0 && *end == '\0' ? static_cast<pid_t>(pid) : 0;
}

} // namespace

namespace ProcessGroup {

void adoptOrphans() {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

// What the walks keep from one to the next: the processes read and found to be none of the
// load's, which are not read again while they last. A process of the load is found among them
// only when it was read before its parent, or took the id of a process that ended between two
// walks, so a walk of all of them every 20 ms, and before concluding that none is left, finds
// it.
struct Walk::State {
    const pid_t self = getpid();
    std::unordered_set<pid_t> foreign;
    std::chrono::steady_clock::time_point lastWhole{};

    // One walk over /proc; returns whether it met any process of the load.
    bool walk(const std::function<void(const Process&)>& each) {
        const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
        // /proc lists processes by id, so a parent usually comes before its children: one
        // walk finds a whole tree, and each process is read while it may still be young.
        std::unordered_set<pid_t> known{self};
        std::unordered_set<pid_t> stillForeign;
        bool met = false;
        while (const dirent* entry = proc ? readdir(proc.get()) : nullptr) {
            const pid_t pid = pidOf(*entry);
            if (foreign.count(pid) != 0) {
                stillForeign.insert(pid);
                continue;
            }
            const std::optional<Process> process = pid != 0 ? readStat(pid) : std::nullopt;
            if (!process) {
                continue;
            }
            if (known.count(process->parent) != 0) {
                known.insert(pid);
                met = true;
                each(*process);
            } else {
                stillForeign.insert(pid);
            }
        }
        foreign.swap(stillForeign);
        return met;
    }

    void walkWhole(const std::function<void(const Process&)>& each) {
        foreign.clear();
        lastWhole = std::chrono::steady_clock::now();
        walk(each);
    }
};

// With the orphans adopted, every member of the group is a descendant. The group is not looked
// for by its id, so that no other process is met through an id that has become free again.
Walk::Walk(pid_t /*group*/) : state(std::make_unique<State>()) {}

Walk::~Walk() = default;

void Walk::visit(const std::function<void(const Process&)>& each) {
    const bool due =
        std::chrono::steady_clock::now() - state->lastWhole >= std::chrono::milliseconds(20);
    if (due || !state->walk(each)) {
        state->walkWhole(each);
    }
}

} // namespace ProcessGroup
