// Loading the runtime's launcher library for real, only when asked (applauncher-check --load):
// in a child process of a process group of its own, so that the library's constructors run
// there and a crash, a hang, an exit or a signal of theirs never takes the checker with it.
// The platform supplies the child processes.
#ifndef KELVOR_CHECKER_LOADPROBE_H
#define KELVOR_CHECKER_LOADPROBE_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace LoadProbe {

struct Outcome {
    // Why the library did not load: the loader's own message as the launcher would raise it,
    // or a text saying what the load did instead. Nothing when it loaded.
    std::optional<std::string> failure;
    // "<pid> (<name>)" of the first ten processes that the load left running, and how many
    // more it left; the probe ended them all, unless the limit passed first.
    std::vector<std::string> leftRunning;
    size_t moreLeftRunning = 0;
};

// Opens `libPath` and looks up `function` in a child process, under a parent of its own that
// the library may kill without harm, both in a new process group. The load may take `limit`;
// then what it left is ended, walked again and again until none is left or `limit` has passed
// once more: on Linux every descendant of the check, whatever group or session it moved to, a
// chain of processes that fork and exit included; on macOS what stays in the group (see
// checker/ProcessGroup.h for what escapes there). A failure says when the child crashed (with
// the signal), ended (with its status), killed the process that started it, or ran out of
// time. Throws std::system_error only when no pipe or child process can be made: a failure of
// the check itself, which says nothing about the launcher.
Outcome load(const std::string& libPath, const std::string& function, std::chrono::seconds limit);

} // namespace LoadProbe

#endif // KELVOR_CHECKER_LOADPROBE_H
