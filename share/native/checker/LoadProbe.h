// Loading the runtime's launcher library for real, only when asked (applauncher-check --load):
// in a child process of a process group of its own, so that the library's constructors run
// there and a crash, a hang, an exit or a signal of theirs never takes the checker with it.
// The platform supplies the child processes.
#ifndef KELVOR_CHECKER_LOADPROBE_H
#define KELVOR_CHECKER_LOADPROBE_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace LoadProbe {

struct Outcome {
    // Why the library did not load: the loader's own message as the launcher would raise it,
    // or a text saying what the load did instead. Nothing when it loaded.
    std::optional<std::string> failure;
    // "<pid> (<name>)" of each process that the load left running, all ended by the probe.
    std::vector<std::string> leftRunning;
};

// Opens `libPath` and looks up `function` in a child process, under a parent of its own that
// the library may kill without harm, both in a new process group. The load may take `limit`;
// then everything in the group is ended (and on Linux every orphan the check adopted, such as
// a daemon that started a session of its own). A failure says when the child crashed (with
// the signal), ended (with its status), killed the process that started it, or ran out of
// time. Throws std::system_error only when no pipe or child process can be made: a failure of
// the check itself, which says nothing about the launcher.
Outcome load(const std::string& libPath, const std::string& function, std::chrono::seconds limit);

} // namespace LoadProbe

#endif // KELVOR_CHECKER_LOADPROBE_H
