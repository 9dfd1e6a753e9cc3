// Log appenders for tests: one that keeps every event it receives, and a scope object that puts
// an appender on the default logger and gives the previous one back when it goes.
#ifndef RECORDINGAPPENDER_H
#define RECORDINGAPPENDER_H

#include <vector>

#include "common/Log.h"

class RecordingAppender : public LogAppender {
public:
    void append(const LogEvent& event) override { events.push_back(event); }
    std::vector<LogEvent> events;
};

class WithAppender {
public:
    explicit WithAppender(LogAppender& appender) : saved(Logger::defaultLogger().getAppender()) {
        Logger::defaultLogger().setAppender(appender);
    }
    ~WithAppender() { Logger::defaultLogger().setAppender(saved); }
    WithAppender(const WithAppender&) = delete;
    WithAppender& operator=(const WithAppender&) = delete;

private:
    LogAppender& saved;
};

#endif // RECORDINGAPPENDER_H
