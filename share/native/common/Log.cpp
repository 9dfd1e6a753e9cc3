/*
 * Turns log calls into events and hands them to whichever appender the process-wide logger
 * currently refers to. The first request for that logger installs a default appender and then runs
 * the platform set-up, with one file-level state variable telling first, nested and later requests
 * apart. Events are formatted only on reaching a stream appender, so tees and replacement
 * appenders receive them in structured form.
 */
#include "common/Log.h"

#include "common/FileUtils.h"
#include "common/NoDestructor.h"
#include "common/Sigpipe.h"
#include "common/StandardStreams.h"

namespace {

enum LoggingState { NOT_STARTED = 0, INITIALIZING = 1, INITIALIZED = 2 };

int state = NOT_STARTED;

// Writes as a StreamLogAppender on standard output, which it asks for at each event: a process
// that installs its own appender before it logs never makes that stream.
class DefaultLogAppender : public LogAppender {
public:
    void append(const LogEvent& event) override {
        StreamLogAppender(StandardStreams::output()).append(event);
    }
};

} // namespace

Logger& Logger::defaultLogger() {
    static Logger defaultLoggerMemory; // constant-initialised, never destroyed (trivial dtor)
    // Holds only on the first call, since setAppender takes a reference; an appender installed
    // later, even by the set-up hook below, is therefore kept.
    if (!defaultLoggerMemory.appender) {
        // Made at the first call and never destroyed: events logged while other static
        // objects are torn down still have somewhere to go.
        static NoDestructor<DefaultLogAppender> defaultLogAppender;
        defaultLoggerMemory.appender = &defaultLogAppender.get();
    }
    switch (state) {
    case NOT_STARTED:
        // Set before the hook runs, so a defaultLogger() call made inside it takes the
        // INITIALIZING branch instead of starting the set-up again.
        state = INITIALIZING;
        initializeLogging();
        state = INITIALIZED;
        break;
    case INITIALIZING:
        initializingLogging();
        break;
    default:
        break;
    }
    return defaultLoggerMemory;
}

const char* Logger::levelName(LogLevel lvl) {
    switch (lvl) {
    case LOG_TRACE:
        return "TRACE";
    case LOG_INFO:
        return "INFO";
    case LOG_WARNING:
        return "WARNING";
    case LOG_ERROR:
        return "ERROR";
    }
    return "UNKNOWN";
}

void Logger::log(LogLevel lvl, const char* filePath, int lineNum, const char* funcName,
                 const std::string& message) const {
    LogEvent event;
    LogEvent::init(event);
    event.fileName = FileUtils::basename(filePath);
    event.funcName = funcName;
    event.logLevel = levelName(lvl);
    event.lineNum = lineNum;
    event.message = message;
    appender->append(event);
}

void Logger::log(LogLevel lvl, const char* filePath, int lineNum, const char* funcName,
                 const tstrings::any& message) const {
    log(lvl, filePath, lineNum, funcName, message.str());
}

Logger::ScopeTracer::ScopeTracer(const Logger& logger, LogLevel level, const char* filePath,
                                 int lineNum, const char* funcName, const std::string& scopeName)
    : logger(logger), level(level), filePath(filePath), lineNum(lineNum), funcName(funcName),
      scopeName(scopeName), entryLogged(logger.isLoggable(level)) {
    if (entryLogged) {
        logger.log(level, filePath, lineNum, funcName, "Entering " + scopeName);
    }
}

Logger::ScopeTracer::~ScopeTracer() {
    // Tests the entry's result, not the current level, so a level change inside the scope cannot
    // leave an entry without its exit.
    if (entryLogged) {
        logger.log(level, filePath.c_str(), 0, funcName.c_str(),
                   tstrings::any() << "Exiting " << scopeName << " (entered at "
                                   << FileUtils::basename(filePath) << ":" << lineNum << ")");
    }
}

void StreamLogAppender::append(const LogEvent& event) {
    std::string prefix;
    LogEvent::appendFormatted(event, prefix);
    const std::string record =
        (tstrings::any() << "[" << prefix << event.fileName << ":" << event.lineNum << " ("
                         << event.funcName << ")]\n\t" << event.logLevel << ": " << event.message)
            .str();
    // The flush belongs inside the guard too: bytes buffered by the C stream may reach a closed
    // pipe only then.
    SysInfo::writeWithoutSigpipe([this, &record] {
        stream.write(record.data(), static_cast<std::streamsize>(record.size()));
        stream << '\n';
        stream.flush();
    });
}

void TeeLogAppender::append(const LogEvent& event) {
    // The first appender finishes before the second starts; if it throws, the second never sees
    // the event.
    if (first) {
        first->append(event);
    }
    if (second) {
        second->append(event);
    }
}

// The tee needs `previous` bound first, which the members' declaration order ensures.
WithExtraLogAppender::WithExtraLogAppender(LogAppender& extra)
    : previous(Logger::defaultLogger().getAppender()), tee(&previous, &extra) {
    Logger::defaultLogger().setAppender(tee);
}

WithExtraLogAppender::~WithExtraLogAppender() {
    // Also displaces any appender set on the default logger in the meantime.
    Logger::defaultLogger().setAppender(previous);
}
