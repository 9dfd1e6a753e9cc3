#include <gtest/gtest.h>

#include "RecordingAppender.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/ErrorHandling.h"
#include "common/Log.h"

namespace {

void raiseLaunchFailure() {
    KELVOR_THROW("Failed to launch JVM");
}

// The number in parentheses moves with each edit of the file, so the text is compared only before
// and after it.
TEST(KelvorErrorTest, WhatNamesTheRaiseSiteAndRawMessageDoesNot) {
    try {
        raiseLaunchFailure();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.substr(0, what.find('(')), "ErrorHandlingTest.cpp");
        EXPECT_NE(what.find(") at raiseLaunchFailure(): Failed to launch JVM"), std::string::npos)
            << what;
        // The handler knows only std::runtime_error, so the raw message is reached by a cast at
        // run time to KelvorErrorBase.
        const auto* base = dynamic_cast<const KelvorErrorBase*>(&e);
        ASSERT_NE(base, nullptr);
        EXPECT_STREQ(base->rawMessage(), "Failed to launch JVM");
    }
}

// The slot of a virtual member function in the primary virtual table, as the Itanium C++ ABI of
// x86-64 encodes a pointer to it (one plus the slot's byte offset), or -1 elsewhere.
template <class Member>
long virtualSlot(Member member) {
#if defined(__x86_64__) && defined(__GXX_ABI_VERSION)
    // The first word holds the function, the second the adjustment of the object's address. A
    // virtual function is told by the lowest bit of the first word: for slot 3 the byte offset is
    // 24, the word 25, and (25 - 1) / 8 gives 3 again.
    std::uintptr_t words[2];
    static_assert(sizeof(member) == sizeof(words), "a member pointer of two words");
    // The language has no cast from a member pointer to an integer, so the bytes are copied.
    std::memcpy(words, &member, sizeof(words));
    return (words[0] & 1) ? static_cast<long>((words[0] - 1) / sizeof(void*)) : -1;
#else
    (void)member;
    return -1;
#endif
}

// Code built against another copy of the error type calls its functions through the table, so
// their order is part of the type: the raw message, the destructor (two slots under this ABI:
// the complete and the deleting one), then the message with the raise site.
TEST(KelvorErrorTest, VirtualFunctionsInTheirTableOrder) {
    typedef KelvorError<std::runtime_error> Error;
    if (virtualSlot(&Error::rawMessage) < 0) {
        GTEST_SKIP() << "the virtual table layout is read for the x86-64 Itanium ABI only";
    }
    EXPECT_EQ(virtualSlot(&Error::rawMessage), 0);
    EXPECT_EQ(virtualSlot(&Error::what), 3);
}

// The file name is what follows the last slash or backslash, so "dir/" leaves it empty and the
// text starts with "(1)". Line numbers are printed as they are, even -7, and an empty raw message
// still leaves the colon and the space.
TEST(KelvorErrorTest, MessageComposition) {
    struct Case {
        const char* file;
        int line;
        const char* raw;
        const char* expected;
    } cases[] = {
        {"share/native/applauncher/CfgFile.cpp", 12, "Boom", "CfgFile.cpp(12) at f(): Boom"},
        {"C:\\src\\Dll.cpp", 3, "x", "Dll.cpp(3) at f(): x"},
        {"plain.cpp", -7, "x", "plain.cpp(-7) at f(): x"},
        {"dir/", 1, "x", "(1) at f(): x"},
        {"a.cpp", 1, "", "a.cpp(1) at f(): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const SourceCodePos pos(c.file, "f", c.line);
        const KelvorError<std::runtime_error> fromText = makeException(c.raw, pos);
        EXPECT_STREQ(fromText.what(), c.expected);
        EXPECT_STREQ(fromText.rawMessage(), c.raw);
        const KelvorError<std::runtime_error> fromBuilder =
            makeException(tstrings::any() << c.raw, pos);
        EXPECT_STREQ(fromBuilder.what(), c.expected);
        // Exceptions may be copied when they are thrown or caught, so a copy must keep both texts.
        const KelvorError<std::runtime_error> copy(fromBuilder);
        EXPECT_STREQ(copy.what(), c.expected);
        EXPECT_STREQ(copy.rawMessage(), c.raw);
    }
}

class ErrorReportTest : public ::testing::Test {
protected:
    RecordingAppender recorder;
    // Declared after recorder because it is built from it: members are constructed in this order
    // and destroyed in reverse, so the recorder outlives its use here.
    const WithAppender withRecorder{recorder};
};

TEST_F(ErrorReportTest, ReportsAtTheCatchSiteWithoutALevelCheck) {
    Logger::defaultLogger().setLogLevel(static_cast<Logger::LogLevel>(99));
    const SourceCodePos catchSite("/x/app.cpp", "launch", 88);
    reportError(catchSite,
                makeException("Failed to launch JVM", SourceCodePos("j/J.cpp", "go", 5)));
    reportError(catchSite, std::runtime_error("plain"));
    reportUnknownError(catchSite);
    // Set before the assertions, since a failing ASSERT leaves the test at once and the level 99
    // would stay for the tests after it.
    Logger::defaultLogger().setLogLevel(Logger::LOG_TRACE);
    ASSERT_EQ(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events[0].message,
              "Exception with message 'J.cpp(5) at go(): Failed to launch JVM' caught");
    EXPECT_EQ(recorder.events[1].message, "Exception with message 'plain' caught");
    EXPECT_EQ(recorder.events[2].message, "Unknown exception caught");
    for (const LogEvent& e : recorder.events) {
        EXPECT_EQ(e.logLevel, "ERROR");
        EXPECT_EQ(e.fileName, "app.cpp");
        EXPECT_EQ(e.lineNum, 88);
        EXPECT_EQ(e.funcName, "launch");
    }
}

void throwKelvorError() {
    throw makeException("Bad config", SourceCodePos("j/J.cpp", "go", 5));
}

void throwRuntimeError() {
    // For an exception that is no KelvorError the user gets the text of errno, while "own text"
    // goes only to the log.
    errno = ENOENT;
    throw std::runtime_error("own text");
}

// errno is some other call's by the time the error is caught.
void throwSystemError() {
    errno = ENOENT;
    throw std::system_error(EMFILE, std::generic_category(), "pipe()");
}

void throwLogicError() {
    errno = ENOENT;
    throw std::out_of_range("entry 3 of 2");
}

void throwInteger() {
    throw 42;
}

TEST_F(ErrorReportTest, TheBoundaryHandsOverTheUsersMessageBeforeItReports) {
    struct Case {
        void (*raise)();
        const char* userMessage;
        const char* logged;
    } cases[] = {
        {throwKelvorError, "Bad config",
         "Exception with message 'J.cpp(5) at go(): Bad config' caught"},
        {throwRuntimeError, "No such file or directory",
         "Exception with message 'own text' caught"},
        {throwSystemError, "pipe(): Too many open files",
         "Exception with message 'pipe(): Too many open files' caught"},
        {throwLogicError, "Unknown error", "Unknown exception caught"},
        {throwInteger, "Unknown error", "Unknown exception caught"},
    };
    const SourceCodePos catchSite("/x/app.cpp", "launch", 88);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userMessage);
        recorder.events.clear();
        std::vector<std::string> taken;
        size_t eventsWhenTaken = 99;
        try {
            c.raise();
        } catch (...) {
            reportCurrentError(catchSite, [&](const std::string& message) {
                taken.push_back(message);
                eventsWhenTaken = recorder.events.size();
            });
        }
        EXPECT_EQ(taken, std::vector<std::string>{c.userMessage});
        EXPECT_EQ(eventsWhenTaken, 0u);
        ASSERT_EQ(recorder.events.size(), 1u);
        EXPECT_EQ(recorder.events[0].message, c.logged);
        EXPECT_EQ(recorder.events[0].logLevel, "ERROR");
        EXPECT_EQ(recorder.events[0].fileName, "app.cpp");
        EXPECT_EQ(recorder.events[0].lineNum, 88);
        EXPECT_EQ(recorder.events[0].funcName, "launch");
    }
}

TEST_F(ErrorReportTest, TheBoundaryWithoutASinkOnlyReports) {
    const SourceCodePos catchSite("/x/JvmLauncher.cpp", "initJvmlLauncherData", 7);
    for (void (*raise)() : {throwKelvorError, throwRuntimeError, throwInteger}) {
        try {
            raise();
        } catch (...) {
            reportCurrentError(catchSite);
        }
    }
    // The events of all three rounds gather here in the order of the raising functions.
    ASSERT_EQ(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events[0].message,
              "Exception with message 'J.cpp(5) at go(): Bad config' caught");
    EXPECT_EQ(recorder.events[1].message, "Exception with message 'own text' caught");
    EXPECT_EQ(recorder.events[2].message, "Unknown exception caught");
}

TEST(LastCRTErrorTest, TextOfTheCurrentErrno) {
    // Set directly before the call, as other library calls may overwrite errno.
    errno = ENOENT;
    EXPECT_EQ(lastCRTError(), "No such file or directory");
    errno = EACCES;
    EXPECT_EQ(lastCRTError(), "Permission denied");
}

// The first message loses its trailing whitespace and the second loses it at both ends. A full
// stop is added only if the first ends in none of the marks shown: "Failed" and "Retry" give
// "Failed. Retry", but "Failed:" and "x" give "Failed: x". When one side is blank, the other
// stands alone without a separator.
TEST(JoinErrorMessagesTest, SeparatorAndTrimming) {
    // The strings with a null byte are given their lengths, 4 and 7, since a plain literal would
    // end at that byte. The accented letter ends in a byte above 0x7F, which must count as an
    // ordinary character.
    struct Case {
        std::string a, b, expected;
    } cases[] = {
        {"Failed", "Retry", "Failed. Retry"},
        {"Failed:", "x", "Failed: x"},
        {"Failed;", "x", "Failed; x"},
        {"Done.", "x", "Done. x"},
        {"Ok,", "x", "Ok, x"},
        {"Why?", "x", "Why? x"},
        {"Stop!", "x", "Stop! x"},
        {"  lead kept \t\n", "  both trimmed \r\n", "  lead kept. both trimmed"},
        {"only a  ", " \t ", "only a"},
        {"only a", "", "only a"},
        {"", "  only b ", "only b"},
        {" \n", "b", "b"},
        {"", "", ""},
        {"\v\f", "\r", ""},
        {std::string("nul\0", 4), "b", std::string("nul\0. b", 7)},
        {"caf\xC3\xA9", "b", "caf\xC3\xA9. b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.a + "' + '" + c.b + "'");
        EXPECT_EQ(joinErrorMessages(c.a, c.b), c.expected);
    }
}

} // namespace
