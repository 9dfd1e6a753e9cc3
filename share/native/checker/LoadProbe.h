// Loading the runtime's launcher library for real, only when asked (applauncher-check --load):
// in a child process, so that the library's constructors run there and a crash, a hang or an
// exit of theirs never takes the checker with it. The platform supplies the child process.
#ifndef LOADPROBE_H
#define LOADPROBE_H

#include <chrono>
#include <optional>
#include <string>

namespace LoadProbe {

// Opens `libPath` and looks up `function` in a child process that may run for `limit`.
// Returns nothing when both succeeded; else why not: the loader's own message as the launcher
// would raise it, or a text saying that the child crashed (with the signal), ended (with its
// status) or ran out of time. Throws KelvorError only when no child process can be made.
std::optional<std::string> load(const std::string& libPath, const std::string& function,
                                std::chrono::seconds limit);

} // namespace LoadProbe

#endif // LOADPROBE_H
