// What every platform's system log record holds: the executable's name and the message, both
// kept to one line.
#include <stdexcept>

#include "common/FileUtils.h"
#include "common/SysInfo.h"
#include "common/SystemLog.h"

namespace {

// "" when the executable's path cannot be told.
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
    writeRecord(tstrings::escapeControlBytes(executableName()),
                tstrings::escapeControlBytes(message));
}

} // namespace SystemLog
