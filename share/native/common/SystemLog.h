// The system log, where a failure can still be found when standard error goes nowhere: an app
// started from the Finder has no terminal. The launch frame writes its final error line here
// as well as on standard error.
#ifndef SYSTEMLOG_H
#define SYSTEMLOG_H

#include <string>

namespace SystemLog {

// Writes `message` as one record at error level, under the base name of the running
// executable's canonical path with the process id, each control byte written as \xNN. The
// log is opened for this record and closed after it. Writes nothing anywhere else: a log that
// cannot be reached loses the record. Throws nothing but std::bad_alloc.
void writeError(const std::string& message);

} // namespace SystemLog

#endif // SYSTEMLOG_H
