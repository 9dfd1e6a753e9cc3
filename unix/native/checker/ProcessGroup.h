// What a process the check started left running: the members of a process group, and on the
// platforms that allow it the orphans that the check adopts. The load probe ends them all.
#ifndef KELVOR_CHECKER_PROCESSGROUP_H
#define KELVOR_CHECKER_PROCESSGROUP_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace ProcessGroup {

struct Process {
    pid_t pid;
    std::string name; // the command name the system keeps; "" when it cannot be read
};

// Makes the calling process the new parent of every orphan among its descendants, where the
// platform can (Linux); elsewhere does nothing. Throws nothing.
void adoptOrphans();

// The live processes of group `group`, and the live children of the calling process other
// than `except`: orphans it adopted, whatever group or session they moved to. Zombies are not
// counted. Throws nothing but std::bad_alloc.
std::vector<Process> leftRunning(pid_t group, pid_t except);

} // namespace ProcessGroup

#endif // KELVOR_CHECKER_PROCESSGROUP_H
