// Logging: four levels, one process-wide default logger, events that carry their source
// position and exchangeable destinations (appenders). Every diagnostic of the launcher goes
// through Logger::defaultLogger(); the launch frame decides where its events go.
// Nothing here raises an error of its own or checks the state of a stream.
#ifndef KELVOR_COMMON_LOG_H
#define KELVOR_COMMON_LOG_H

#include <ostream>
#include <string>

#include "common/PlatformLogEvent.h"
#include "common/tstrings.h"

// One event. A new event has empty strings and line 0.
struct LogEvent : PlatformLogEvent {
    std::string logLevel; // printed name of the level
    std::string fileName; // base name of the log site's source file
    int lineNum = 0;
    std::string funcName;
    std::string message;

    // Platform hooks: fill the platform part of a new event; append the platform prefix of a
    // record to `buffer`.
    static void init(PlatformLogEvent& event);
    static void appendFormatted(const PlatformLogEvent& event, std::string& buffer);
};

// A destination of events. Appenders are referred to, never owned, by loggers and tees.
class LogAppender {
public:
    virtual ~LogAppender() = default;
    virtual void append(const LogEvent& event) = 0;
};

// Writes each event as the two-line record "[<file>:<line> (<function>)]" and
// "\t<LEVEL>: <message>", composed in memory and written with one write, then a newline and
// a flush. Does not own the stream.
class StreamLogAppender : public LogAppender {
public:
    explicit StreamLogAppender(std::ostream& stream) : stream(stream) {}
    void append(const LogEvent& event) override;

private:
    std::ostream& stream;
};

// Drops every event.
class NopLogAppender : public LogAppender {
public:
    void append(const LogEvent&) override {}
};

// Forwards each event to the first, then to the second appender; a null slot is skipped.
// Owns neither.
class TeeLogAppender : public LogAppender {
public:
    TeeLogAppender(LogAppender* first, LogAppender* second) : first(first), second(second) {}
    void append(const LogEvent& event) override;

private:
    LogAppender* first;
    LogAppender* second;
};

class Logger {
public:
    enum LogLevel : int { LOG_TRACE = 0, LOG_INFO = 1, LOG_WARNING = 2, LOG_ERROR = 3 };

    Logger(LogAppender& appender, LogLevel level) : level(level), appender(&appender) {}

    // The process-wide logger, never destroyed. The first call gives it the default appender,
    // which writes as a StreamLogAppender on StandardStreams::output(), made at its first event,
    // and runs the platform's logging set-up.
    static Logger& defaultLogger();

    bool isLoggable(LogLevel lvl) const { return lvl >= level; }
    void setLogLevel(LogLevel lvl) { level = lvl; }
    void setAppender(LogAppender& newAppender) { appender = &newAppender; }
    LogAppender& getAppender() const { return *appender; }

    // Hands an event to the appender without checking the level; sites check isLoggable first.
    void log(LogLevel lvl, const char* filePath, int lineNum, const char* funcName,
             const std::string& message) const;
    void log(LogLevel lvl, const char* filePath, int lineNum, const char* funcName,
             const tstrings::any& message) const;

    // "TRACE", "INFO", "WARNING", "ERROR"; "UNKNOWN" for any other value.
    static const char* levelName(LogLevel lvl);

    // Logs "Entering <scope>" when constructed and, at line 0,
    // "Exiting <scope> (entered at <file>:<line>)" when destroyed; both only when the level
    // was loggable at construction.
    class ScopeTracer {
    public:
        ScopeTracer(const Logger& logger, LogLevel level, const char* filePath, int lineNum,
                    const char* funcName, const std::string& scopeName);
        ~ScopeTracer();
        ScopeTracer(const ScopeTracer&) = delete;
        ScopeTracer& operator=(const ScopeTracer&) = delete;

    private:
        const Logger& logger;
        const LogLevel level;
        const std::string filePath;
        const int lineNum;
        const std::string funcName;
        const std::string scopeName;
        const bool entryLogged;
    };

private:
    // Constant-initialised: usable before any constructor runs, level TRACE, no appender.
    constexpr Logger() : level(LOG_TRACE), appender(nullptr) {}

    // Platform hooks: the first set-up, and a call of defaultLogger() made during it.
    static void initializeLogging();
    static void initializingLogging();

    LogLevel level;
    LogAppender* appender;
};

// While it lives, the default logger feeds its previous appender and `extra` through a tee;
// the destructor reinstalls the previous appender. Nested ones end in reverse order.
class WithExtraLogAppender {
public:
    explicit WithExtraLogAppender(LogAppender& extra);
    virtual ~WithExtraLogAppender();
    WithExtraLogAppender(const WithExtraLogAppender&) = delete;
    WithExtraLogAppender& operator=(const WithExtraLogAppender&) = delete;

private:
    LogAppender& previous;
    TeeLogAppender tee;
};

// `message` is a chain of << operands, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KELVOR_LOG_IN(level, funcName, message)                                                    \
    do {                                                                                           \
        const Logger& kelvorLogger = Logger::defaultLogger();                                      \
        if (kelvorLogger.isLoggable(level)) {                                                      \
            kelvorLogger.log(level, __FILE__, __LINE__, funcName, tstrings::any() << message);     \
        }                                                                                          \
    } while (false)
// NOLINTEND(bugprone-macro-parentheses)

#define KELVOR_LOG(level, message) KELVOR_LOG_IN(level, __func__, message)

// `message` is a chain of values for a tstrings::any, composed only when the level is loggable.
#define KELVOR_TRACE(message) KELVOR_LOG(Logger::LOG_TRACE, message)
#define KELVOR_WARNING(message) KELVOR_LOG(Logger::LOG_WARNING, message)
// For a site whose record names the step it belongs to rather than the enclosing function.
#define KELVOR_TRACE_IN(funcName, message) KELVOR_LOG_IN(Logger::LOG_TRACE, funcName, message)

#endif // KELVOR_COMMON_LOG_H
