// Stopping a child process at each write to its standard error, for the tests that act between
// two steps of the launcher that its trace lines mark, as another process could at any moment,
// but at a point the test chooses: ChildProcess::atErrorWrite uses it. Linux's ptrace does the
// stopping; elsewhere it is unavailable and the tests that need it say so.
#ifndef ERRORWRITES_H
#define ERRORWRITES_H

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace ErrorWrites {

// What gets the bytes of each write: returns whether to go on stopping the child.
typedef std::function<bool(const std::string& written)> Stop;

// Why a child cannot be stopped at its writes here; empty where it can.
std::string unavailable();

// In the child, between fork and exec: asks to be traced by its parent. Async-signal-safe.
// Returns whether it could.
bool beTraced();

// In the parent, in the thread that forked the child `pid` (which called beTraced): follows it
// until it ends. Before each write the child makes to its descriptor 2 (wherever that leads by
// then), the child stops and `stop` gets the bytes; the child goes on once `stop` returns, and
// runs on untraced after it has returned false. Returns the child's wait status; its resource
// use goes to `usage`.
int follow(pid_t pid, const Stop& stop, rusage& usage);

} // namespace ErrorWrites

#endif // ERRORWRITES_H
