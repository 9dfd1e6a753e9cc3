// The platform part of a log event, which the platform's logging hooks (LogEvent::init and
// LogEvent::appendFormatted in Log.h) fill and print. The launcher's platform adds nothing to an
// event or a record: no time stamp, no process or thread identifier.
#ifndef KELVOR_COMMON_PLATFORMLOGEVENT_H
#define KELVOR_COMMON_PLATFORMLOGEVENT_H

struct PlatformLogEvent {};

#endif // KELVOR_COMMON_PLATFORMLOGEVENT_H
