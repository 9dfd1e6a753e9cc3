// What a process the check started left running: its descendants and the members of its
// process group, as far as the platform lets the check reach them. The load probe walks them
// again and again, ending each as it is found, until none is left.
//
// On Linux the check adopts the orphans among its descendants, so every process that the load
// started stays within reach, whatever group or session it moved to. macOS has no such means:
// a process whose parent has ended belongs to launchd, and the check reaches it only while it
// stays in the group. There a process that leaves the group (setsid or setpgid) escapes the
// check as soon as its parent has ended, which for a child of the loader is when the load
// ends: a daemon in a session of its own, a child in a session of its own and its children in
// sessions of theirs, a chain that forks and exits outside the group, and everything such a
// process starts. A chain that stays in the group ends with it.
#ifndef KELVOR_CHECKER_PROCESSGROUP_H
#define KELVOR_CHECKER_PROCESSGROUP_H

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace ProcessGroup {

struct Process {
    pid_t pid;
    std::string name; // the command name the system keeps; "" when it cannot be read
    pid_t parent;
    pid_t group;
    pid_t session;
    bool zombie; // ended, and not yet reaped by its parent
};

// Makes the calling process the new parent of every orphan among its descendants, where the
// platform can (Linux); elsewhere does nothing. Throws nothing.
void adoptOrphans();

// The walks over what the load left, one after another. Calls `each` once for each process
// within reach, as soon as it is found, so that the caller can end a process before it forks
// again: on Linux every descendant of the calling process, zombies included (once it adopts
// orphans, the members of `group` among them); on macOS the members of `group` and the
// children of the calling process, zombies left out.
//
// A process started during a walk may be missed, and so may a process found before its parent
// (process ids wrap) until its parent has ended. So that a walk takes little more time than a
// chain of processes takes to fork, a walk on Linux reads again only the processes that are
// new since the walk before, and every process at least every 20 ms; a walk that meets none
// has read them all, so it means that none is left.
class Walk {
public:
    explicit Walk(pid_t group);
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Throws what `each` throws and std::bad_alloc.
    void visit(const std::function<void(const Process&)>& each);

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace ProcessGroup

#endif // KELVOR_CHECKER_PROCESSGROUP_H
