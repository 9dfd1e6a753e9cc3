#include "common/ErrorHandling.h"

#include <cerrno>
#include <cstring>
#include <sstream>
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

// Whitespace as the C library classifies it in the "C" locale, whatever the user's locale.
bool isCSpace(char c) {
    return std::string(" \t\n\v\f\r").find(c) != std::string::npos;
}

enum TrimMode { TRIM_TRAILING = 1, TRIM_LEADING_AND_TRAILING = 3 };
const int trimLeadingFlag = 2;

// Writes `text` without trailing (and, when the mode says so, leading) whitespace. Returns the
// index in `text` of the last character written, or npos when nothing was written.
size_t printWithoutWhitespaces(std::ostream& os, const std::string& text, TrimMode mode) {
    size_t begin = 0;
    size_t end = text.size();
    if (mode & trimLeadingFlag) {
        while (begin < end && isCSpace(text[begin])) {
            ++begin;
        }
    }
    while (end > begin && isCSpace(text[end - 1])) {
        --end;
    }
    os.write(text.data() + begin, static_cast<std::streamsize>(end - begin));
    return end > begin ? end - 1 : std::string::npos;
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

std::string joinErrorMessages(const std::string& a, const std::string& b) {
    std::ostringstream os;
    os.exceptions(std::ios::failbit | std::ios::badbit);
    const size_t lastOfA = printWithoutWhitespaces(os, a, TRIM_TRAILING);
    std::string separator;
    if (lastOfA != std::string::npos) {
        const bool endsInPunctuation = std::string(";.,:!?").find(a[lastOfA]) != std::string::npos;
        separator = endsInPunctuation ? " " : ". ";
        os << separator;
    }
    const size_t lastOfB = printWithoutWhitespaces(os, b, TRIM_LEADING_AND_TRAILING);
    std::string result = os.str();
    if (lastOfB == std::string::npos) {
        result.erase(result.size() - separator.size());
    }
    return result;
}
