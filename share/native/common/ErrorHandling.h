// The launcher's one exception type and its helpers. A raise site composes a raw message and
// throws KELVOR_THROW(message); a boundary catches everything and hands it to
// reportCurrentError. Caught as std::runtime_error a KelvorError tells where it was raised (for
// the log); caught as KelvorErrorBase it gives the raw message (for the user).
#ifndef KELVOR_COMMON_ERRORHANDLING_H
#define KELVOR_COMMON_ERRORHANDLING_H

#include <functional>
#include <stdexcept>
#include <string>

#include "common/tstrings.h"

// The position of a raise, catch or log site. Holds pointers to static texts only.
struct SourceCodePos {
    SourceCodePos(const char* file, const char* func, int line)
        : file(file), func(func), line(line) {}

    const char* file; // the source path as compiled
    const char* func; // the enclosing function's unqualified name
    int line;
};

#define KELVOR_SOURCE_CODE_POS SourceCodePos(__FILE__, __func__, __LINE__)

// Throws the KelvorError made of `message` (a tstrings::any or a C string) and this site.
#define KELVOR_THROW(message) throw makeException(message, KELVOR_SOURCE_CODE_POS)

class KelvorErrorBase {
public:
    // The message without the raise site, owned by the error object.
    virtual const char* rawMessage() const = 0;

protected:
    ~KelvorErrorBase() = default;
};

// "<file name>(<line>) at <function>(): <e.what()>".
std::string makeMessage(const std::runtime_error& e, const SourceCodePos& pos);

template <class Base>
class KelvorError : public KelvorErrorBase, public Base {
public:
    KelvorError(const Base& e, const SourceCodePos& pos) : Base(e), msg(makeMessage(e, pos)) {}

    // Declared in this order, so that the virtual table holds them in it: the raw message, the
    // destructor, then the message with the raise site.
    const char* rawMessage() const override { return Base::what(); }
    ~KelvorError() override = default;
    const char* what() const noexcept override { return msg.c_str(); }

private:
    std::string msg;
};

KelvorError<std::runtime_error> makeException(const tstrings::any& message,
                                              const SourceCodePos& pos);
KelvorError<std::runtime_error> makeException(const char* message, const SourceCodePos& pos);

// Log one ERROR event on the default logger, at the catch site `pos`, without a level check:
// "Exception with message '<e.what()>' caught" and "Unknown exception caught".
void reportError(const SourceCodePos& pos, const std::runtime_error& e);
void reportUnknownError(const SourceCodePos& pos);

// What a boundary does with the user's message of a failure.
typedef std::function<void(const std::string& message)> ErrorMessageSink;

// The user's message of the exception being handled; call it only inside a catch block. The
// raw message of a KelvorErrorBase; what() of a std::system_error, which names the failed call
// and the error it carries; the C library's text for errno of another std::runtime_error;
// "Unknown error" for anything else. Throws only std::bad_alloc.
std::string currentErrorMessage();

// The error boundary; call it only inside a catch block. First hands `takeMessage`, when given,
// currentErrorMessage(). Then reports the exception at the catch site `pos`: reportError for a
// std::runtime_error, reportUnknownError otherwise. Throws only what `takeMessage` or the
// logging throws.
void reportCurrentError(const SourceCodePos& pos, const ErrorMessageSink& takeMessage = nullptr);

// The C library's text for the current errno; call it right after the failing call.
std::string lastCRTError();

// `a` without trailing whitespace, then " " when it ends in one of ";.,:!?" or ". " otherwise,
// then `b` trimmed at both ends; the separator only when both parts have text.
std::string joinErrorMessages(const std::string& a, const std::string& b);

#endif // KELVOR_COMMON_ERRORHANDLING_H
