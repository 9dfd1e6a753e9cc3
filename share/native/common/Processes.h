// The launcher's own process and the one it leaves behind at exit: process ids, the
// environment, a detached start and the started program's wait for its starter, priority and
// standard error. UnixProcesses implements them; ChildRunner runs a child that is waited for.
#ifndef KELVOR_COMMON_PROCESSES_H
#define KELVOR_COMMON_PROCESSES_H

#include <cstdint>
#include <optional>
#include <string>

#include "common/CacheFiles.h"
#include "common/tstrings.h"

namespace Processes {

// Why an operation could not be done: the failing call and its error; nothing on success.
typedef std::optional<std::string> Failure;

// The running process's identifier, and whether a process with the identifier `pid` exists.
int64_t processId();
bool processExists(int64_t pid);

// A copy of the process environment, as NAME=value texts.
tstring_array environment();

// Starts `program` with `args` (element 0 included) and exactly the environment `env`,
// detached: a session of its own, standard streams on /dev/null, no other descriptor of this
// process, no signal blocked or ignored. Does not wait.
Failure startDetached(const std::string& program, const tstring_array& args,
                      const tstring_array& env);

// For a program started by startDetached from the process `starter`: waits at most `seconds`
// until that process has ended, which it tells by no longer being its parent. Returns whether
// it ended in time.
bool waitForStarterToEnd(int64_t starter, int seconds);

// Lowers the running process's scheduling priority, for work nobody waits for.
void lowerPriority();

// Sends standard error to a new file `name` of `dir` (0600; an old private file there is
// replaced, nothing is done through a link). Returns whether it did.
bool redirectStandardError(const CacheFiles::Directory& dir, const std::string& name);

} // namespace Processes

#endif // KELVOR_COMMON_PROCESSES_H
