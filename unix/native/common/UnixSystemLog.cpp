// The system log over syslog(3): on macOS it lands in unified logging, where Console shows it.
#include <syslog.h>

#include <stdexcept>

#include "FileUtils.h"
#include "SysInfo.h"
#include "SystemLog.h"

namespace {

// "" when the executable's path cannot be told; the C library then picks a name itself.
std::string executableName() {
    try {
        return FileUtils::basename(SysInfo::getProcessModulePath());
    } catch (const std::runtime_error&) {
        return "";
    }
}

} // namespace

namespace SystemLog {

void writeError(const std::string& message) {
    const std::string ident = executableName();
    const std::string text = tstrings::escapeControlBytes(message);
    // No LOG_CONS or LOG_PERROR: the record goes to the log or nowhere.
    openlog(ident.empty() ? nullptr : ident.c_str(), LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", text.c_str());
    closelog();
}

} // namespace SystemLog
