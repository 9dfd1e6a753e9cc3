// The logging hooks of this platform are empty: events carry no platform data, records get
// no platform prefix and the logging set-up needs no work.
#include "common/Log.h"

void LogEvent::init(PlatformLogEvent&) {}

void LogEvent::appendFormatted(const PlatformLogEvent&, std::string&) {}

void Logger::initializeLogging() {}

void Logger::initializingLogging() {}
