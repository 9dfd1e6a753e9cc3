// The launch frame as the user meets it: exit status and the exact bytes on standard error,
// watched on a child process that runs one routine through app::launch.
#include <gtest/gtest.h>

#include <regex>

#include "ChildProcess.h"
#include "Texts.h"

namespace {

// launch changes the appender of the process-wide default logger, so each run gets a process of
// its own and leaves the logger of the test program alone.
ProcessResult runProbe(const std::string& mode, const std::string& message,
                       std::optional<std::string> debug) {
    ChildProcess child;
    child.args = {LAUNCH_FRAME_PROBE, mode, message};
    child.env["KELVOR_DEBUG"] = debug;
    return child.run();
}

// The group captures the line at which launch was entered, which the exit line has to repeat.
const std::regex entering(R"(\[TRACE\] app\.cpp:(\d+): Entering launch)");

// Checks the first and last line of a traced run and returns the lines between them.
std::vector<std::string> tracedBody(const std::string& err) {
    std::vector<std::string> all = lines(err);
    // An ASSERT macro cannot be used in a function that returns a value, so the size is tested
    // again below, before front() and back() are touched.
    EXPECT_GE(all.size(), 2u) << err;
    if (all.size() < 2) {
        return {};
    }
    std::smatch match;
    EXPECT_TRUE(std::regex_match(all.front(), match, entering)) << all.front();
    // If the entry line did not match, str(1) is empty and this check fails as well.
    EXPECT_EQ(all.back(),
              "[TRACE] app.cpp:0: Exiting launch (entered at app.cpp:" + match.str(1) + ")");
    return std::vector<std::string>(all.begin() + 1, all.end() - 1);
}

// The extra appender is installed after a successful routine too, but it is destroyed before the
// tracer logs the exit, so that event must not add an empty line here.
TEST(LaunchFrameTest, SuccessWithoutLoggingWritesNothing) {
    const ProcessResult r = runProbe("trace", "quietly", std::nullopt);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

// The default extra appender writes one line for each event, so the exact text also shows that a
// failure logs a single event after the routine. The trace of "trace-kelvor" comes before that
// appender is installed and leaves no line. An empty message still gets its line feed.
TEST(LaunchFrameTest, FailureWithoutLoggingShowsOnlyThePlainMessage) {
    struct Case {
        const char* mode;
        const char* message;
        const char* expectedErr;
    } cases[] = {
        {"kelvor", "Failed to launch JVM", "Failed to launch JVM\n"},
        {"trace-kelvor", "M", "M\n"},
        {"kelvor", "", "\n"},
        {"unknown", "", "Unknown error\n"},
        // A foreign runtime error shows the C library's text for errno, not its own text.
        {"runtime", "secret detail", "No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const ProcessResult r = runProbe(c.mode, c.message, std::nullopt);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, c.expectedErr);
        EXPECT_EQ(r.out, "");
    }
}

// The value is compared as it stands, without trimming or folding of case, and an empty one counts
// like an absent one.
TEST(LaunchFrameTest, OnlyTheExactWordTrueTurnsLoggingOn) {
    for (const char* value : {"", "TRUE", "True", "1", "true ", " true", "yes"}) {
        SCOPED_TRACE(std::string("KELVOR_DEBUG=") + value);
        const ProcessResult r = runProbe("kelvor", "M", std::string(value));
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "M\n");
    }
}

TEST(LaunchFrameTest, SuccessWithLoggingTracesEntryAndExitOnly) {
    const ProcessResult r = runProbe("trace", "it", std::string("true"));
    EXPECT_EQ(r.exitStatus, 0);
    const std::vector<std::string> body = tracedBody(r.err);
    // One line in the body means that no message line followed the routine's own trace.
    ASSERT_EQ(body.size(), 1u) << r.err;
    EXPECT_TRUE(std::regex_match(
        body[0], std::regex(R"(\[TRACE\] LaunchFrameProbe\.cpp:\d+: working on it)")))
        << body[0];
    EXPECT_EQ(r.out, "");
}

// The logging appender takes each event before the extra one, which fixes this order. The trace
// has no message line after it, because the extra appender is installed only when the routine's
// scope ends. The position and function name appear in the log line alone; the user's line is the
// bare message.
TEST(LaunchFrameTest, FailureWithLoggingPutsTheErrorLineBeforeThePlainMessage) {
    const ProcessResult r = runProbe("trace-kelvor", "Bad config", std::string("true"));
    EXPECT_EQ(r.exitStatus, 1);
    const std::vector<std::string> body = tracedBody(r.err);
    ASSERT_EQ(body.size(), 3u) << r.err;
    EXPECT_TRUE(std::regex_match(
        body[0], std::regex(R"(\[TRACE\] LaunchFrameProbe\.cpp:\d+: about to fail)")));
    EXPECT_TRUE(std::regex_match(body[1], std::regex(R"(\[ERROR\] app\.cpp:\d+: Exception with )"
                                                     R"(message 'LaunchFrameProbe\.cpp\(\d+\) at )"
                                                     R"(traceThenThrow\(\): Bad config' caught)")))
        << body[1];
    EXPECT_EQ(body[2], "Bad config");
}

// The log and the user get different texts for an exception of unknown type.
TEST(LaunchFrameTest, UnknownFailureWithLoggingReportsUnknownException) {
    const ProcessResult r = runProbe("unknown", "", std::string("true"));
    EXPECT_EQ(r.exitStatus, 1);
    const std::vector<std::string> body = tracedBody(r.err);
    ASSERT_EQ(body.size(), 2u) << r.err;
    EXPECT_TRUE(std::regex_match(
        body[0], std::regex(R"(\[ERROR\] app\.cpp:\d+: Unknown exception caught)")));
    EXPECT_EQ(body[1], "Unknown error");
}

// The exception's own text reaches the log line only; the plain line keeps the text for errno,
// with logging on as well as off.
TEST(LaunchFrameTest, RuntimeErrorWithLoggingLogsItsOwnText) {
    const ProcessResult r = runProbe("runtime", "own text", std::string("true"));
    EXPECT_EQ(r.exitStatus, 1);
    const std::vector<std::string> body = tracedBody(r.err);
    ASSERT_EQ(body.size(), 2u) << r.err;
    EXPECT_TRUE(std::regex_match(
        body[0],
        std::regex(R"(\[ERROR\] app\.cpp:\d+: Exception with message 'own text' caught)")));
    EXPECT_EQ(body[1], "No such file or directory");
}

// A supplied appender takes the place of the default one: the whole output must match, so a plain
// "M" line would fail the test. It gets the event although logging is off, since it is added to
// the appender that discards events.
TEST(LaunchFrameTest, CallerSuppliedLastErrorAppenderReceivesTheErrorEvent) {
    const ProcessResult r = runProbe("custom-appender", "M", std::nullopt);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(R"(custom: ERROR Exception with message 'LaunchFrameProbe\.cpp\(\d+\) )"
                          R"(at throwKelvorError\(\): M' caught\n)")))
        << r.err;
}

TEST(LaunchFrameTest, EachRunHasItsOwnStateAndRestoresTheAppender) {
    // A failed run followed by a successful one: the second writes nothing, so neither the
    // extra appender nor the failure message survived the first run.
    const ProcessResult quiet = runProbe("twice", "first", std::nullopt);
    EXPECT_EQ(quiet.exitStatus, 10);
    EXPECT_EQ(quiet.err, "first\n");

    const ProcessResult traced = runProbe("twice", "first", std::string("true"));
    EXPECT_EQ(traced.exitStatus, 10);
    const std::vector<std::string> all = lines(traced.err);
    // The failed run gives entry, error, message and exit at 0 to 3, the successful one entry and
    // exit at 4 and 5. An extra appender left over from the first run would add lines and shift
    // these positions.
    ASSERT_EQ(all.size(), 6u) << traced.err;
    EXPECT_EQ(all[2], "first");
    EXPECT_TRUE(std::regex_match(all[4], entering));
}

// Both appenders that launch chooses between leave standard output alone, so this format belongs
// to the logger as it is before a launch replaces its appender.
TEST(DefaultAppenderTest, WritesTwoLineRecordsToStandardOutputBeforeAnyLaunch) {
    const ProcessResult r = runProbe("default-logger", "hello", std::nullopt);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "[Probe.cpp:7 (main)]\n\tINFO: hello\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
