// The launch frame: runs one launch routine, decides once per run whether logging is on
// (KELVOR_DEBUG is exactly "true"), traces the run, catches every failure, reports it at
// ERROR and makes sure the user sees its plain message on standard error, and finds it in the
// system log when standard error goes nowhere.
#ifndef KELVOR_COMMON_APP_H
#define KELVOR_COMMON_APP_H

#include <new>
#include <string>

class LogAppender;

namespace app {

typedef void (*LauncherFunc)();

// Runs `routine` and returns 0 when it returned normally, 1 when it failed; a failure's message
// also goes to SystemLog::writeError. No error leaves.
// `lastErrorLogAppender` receives, after the logging appender, every event logged once the
// routine has ended; null selects defaultLastErrorLogAppender().
int launch(const std::nothrow_t&, LauncherFunc routine, LogAppender* lastErrorLogAppender);

bool isWithLogging();

// The message of the failure being handled, or "" outside a failure.
std::string lastErrorMsg();

// Writes lastErrorMsg() and a newline to standard error for every event.
LogAppender& defaultLastErrorLogAppender();

} // namespace app

#endif // KELVOR_COMMON_APP_H
