// The system log, where a failure can still be found when standard error goes nowhere: an app
// started from the Finder has no terminal. The launch frame writes its final error line here
// as well as on standard error. UnixSystemLog makes the record; the platform's file hands it
// to the log (LinuxSystemLogRecord, MacSystemLogRecord).
#ifndef KELVOR_COMMON_SYSTEMLOG_H
#define KELVOR_COMMON_SYSTEMLOG_H

#include <string>

namespace SystemLog {

// Writes `message` as one record at error level, under the base name of the running
// executable's canonical path with the process id; in both the name and the message each
// control byte is written as \xNN, so that neither can forge a second record. Never waits for
// the log: a log that cannot be reached, or cannot take the record at once, loses it. Writes
// nothing anywhere else. Throws nothing but std::bad_alloc.
void writeError(const std::string& message);

// The platform's half of writeError: hands one record to the log without waiting, or drops
// it. `identity` ("" when the executable's name cannot be told) and `text` hold no control
// byte. Throws nothing but std::bad_alloc.
void writeRecord(const std::string& identity, const std::string& text);

} // namespace SystemLog

#endif // KELVOR_COMMON_SYSTEMLOG_H
