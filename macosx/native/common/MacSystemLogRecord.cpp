// The record through syslog(3), which macOS hands to unified logging (Console shows it) without
// waiting on a socket.
#include <syslog.h>

#include "common/SystemLog.h"

namespace SystemLog {

void writeRecord(const std::string& identity, const std::string& text) {
    // No LOG_CONS or LOG_PERROR: the record goes to the log or nowhere.
    openlog(identity.empty() ? nullptr : identity.c_str(), LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", text.c_str());
    closelog();
}

} // namespace SystemLog
