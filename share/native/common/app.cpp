#include "common/app.h"

#include <memory>

#include "common/ErrorHandling.h"
#include "common/Log.h"
#include "common/NoDestructor.h"
#include "common/Sigpipe.h"
#include "common/StandardStreams.h"
#include "common/SysInfo.h"
#include "common/SystemLog.h"

namespace {

// Writes `line` and a line feed to standard error; a closed pipe there raises no SIGPIPE.
void writeToStandardError(const std::string& line) {
    SysInfo::writeWithoutSigpipe([&line] {
        std::ostream& err = StandardStreams::error();
        err << line << "\n";
        err.flush();
    });
}

// Writes "[<LEVEL>] <file>:<line>: <message>" to standard error.
class StandardLogAppender : public LogAppender {
public:
    void append(const LogEvent& event) override {
        writeToStandardError((tstrings::any() << "[" << event.logLevel << "] " << event.fileName
                                              << ":" << event.lineNum << ": " << event.message)
                                 .str());
    }
};

// Writes the message of the failure being handled, whatever the event says.
class LastErrorLogAppender : public LogAppender {
public:
    void append(const LogEvent&) override { writeToStandardError(app::lastErrorMsg()); }
};

// Built before main and never destroyed, so that they can take events until the very end of
// the process.
NoDestructor<NopLogAppender> nopLogAppender;
NoDestructor<StandardLogAppender> standardLogAppender;
NoDestructor<LastErrorLogAppender> lastErrorLogAppender;

const std::string* theLastErrorMsg = nullptr;

// When the routine's scope ends, normally or by unwinding (before any handler runs), installs
// the extra appender into the run's slot. A failure to do so is reported and swallowed.
class SetLoggerAtEndOfScope {
public:
    SetLoggerAtEndOfScope(std::unique_ptr<WithExtraLogAppender>& slot, LogAppender& appender)
        : slot(slot), appender(appender) {}

    ~SetLoggerAtEndOfScope() {
        try {
            slot = std::make_unique<WithExtraLogAppender>(appender);
        } catch (...) {
            reportCurrentError(KELVOR_SOURCE_CODE_POS);
        }
    }

private:
    std::unique_ptr<WithExtraLogAppender>& slot;
    LogAppender& appender;
};

} // namespace

namespace app {

bool isWithLogging() {
    return SysInfo::getEnvVariable(std::nothrow, "KELVOR_DEBUG", "") == "true";
}

std::string lastErrorMsg() {
    return theLastErrorMsg ? *theLastErrorMsg : std::string();
}

LogAppender& defaultLastErrorLogAppender() {
    return lastErrorLogAppender.get();
}

int launch(const std::nothrow_t&, LauncherFunc routine, LogAppender* lastErrorAppender) {
    Logger& logger = Logger::defaultLogger();
    if (isWithLogging()) {
        logger.setAppender(standardLogAppender.get());
    } else {
        logger.setAppender(nopLogAppender.get());
    }
    // Declared in reverse order of their clean-up: message, then extra appender, then tracer.
    const Logger::ScopeTracer tracer(logger, Logger::LOG_TRACE, __FILE__, __LINE__, __func__,
                                     __func__);
    std::unique_ptr<WithExtraLogAppender> withLastErrorAppender;
    std::string errorMsg;
    int result = 1;
    try {
        const SetLoggerAtEndOfScope setLogger(withLastErrorAppender,
                                              lastErrorAppender ? *lastErrorAppender
                                                                : lastErrorLogAppender.get());
        routine();
        result = 0;
    } catch (...) {
        reportCurrentError(KELVOR_SOURCE_CODE_POS, [&errorMsg](const std::string& message) {
            errorMsg = message;
            theLastErrorMsg = &errorMsg;
        });
    }
    if (result != 0) {
        SystemLog::writeError(errorMsg);
    }
    theLastErrorMsg = nullptr;
    return result;
}

} // namespace app
