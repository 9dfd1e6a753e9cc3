#include "common/ErrorHandling.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/FileUtils.h"
#include "common/Log.h"

namespace {

std::string getFilename(const SourceCodePos& pos) {
    return FileUtils::basename(pos.file);
}

void reportError(const SourceCodePos& pos, const std::string& message) {
    Logger::defaultLogger().log(Logger::LOG_ERROR, getFilename(pos).c_str(), pos.line, pos.func,
                                message);
}

} // namespace

std::string makeMessage(const std::runtime_error& e, const SourceCodePos& pos) {
    return (tstrings::any() << getFilename(pos) << "(" << pos.line << ") at " << pos.func
                            << "(): " << e.what())
        .str();
}

KelvorError<std::runtime_error> makeException(const tstrings::any& message,
                                              const SourceCodePos& pos) {
    return KelvorError<std::runtime_error>(std::runtime_error(message.str()), pos);
}

KelvorError<std::runtime_error> makeException(const char* message, const SourceCodePos& pos) {
    return KelvorError<std::runtime_error>(std::runtime_error(message), pos);
}

void reportError(const SourceCodePos& pos, const std::runtime_error& e) {
    reportError(pos,
                (tstrings::any() << "Exception with message '" << e.what() << "' caught").str());
}

void reportUnknownError(const SourceCodePos& pos) {
    reportError(pos, "Unknown exception caught");
}

std::string currentErrorMessage() {
    try {
        throw;
    } catch (const KelvorErrorBase& e) {
        return e.rawMessage();
    } catch (const std::system_error& e) {
        // It carries its own error code beside the call that failed; errno may have moved on.
        return e.what();
    } catch (const std::runtime_error&) {
        // Another library's text is for the log; the user gets the C library's.
        return lastCRTError();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void reportCurrentError(const SourceCodePos& pos, const ErrorMessageSink& takeMessage) {
    // The message is taken before anything is logged: errno is still the failure's, and a sink
    // that shows the message to the user has it when the ERROR event arrives.
    if (takeMessage) {
        takeMessage(currentErrorMessage());
    }
    try {
        throw;
    } catch (const std::runtime_error& e) {
        reportError(pos, e);
    } catch (...) {
        reportUnknownError(pos);
    }
}

std::string lastCRTError() {
    return std::strerror(errno);
}
