/*
 * Checks the logging classes from the outside: what a logger puts into an event, how appenders
 * pass it on or print it, and when a log site or a scope tracer speaks at all. Events mostly end
 * in a RecordingAppender, whose list the tests count and read, while the printed form is caught by
 * ChunkBuffer under a real ostream. Tests of the process-wide default logger go through
 * DefaultLoggerTest, which swaps in a recorder and later puts the old appender back, because a
 * change left in that shared object would reach the tests that run after it.
 */
#include <gtest/gtest.h>

#include "RecordingAppender.h"

#include <sstream>

#include "common/Log.h"

namespace {

// Counts how a stream hands its text on: each chunk written, and each flush.
class ChunkBuffer : public std::streambuf {
public:
    // Blocks of text arrive through xsputn and single characters through overflow, since no put
    // area is ever set. One entry is therefore one call made by the stream.
    std::vector<std::string> chunks;
    int syncs = 0;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        chunks.emplace_back(s, static_cast<size_t>(n));
        // A smaller count would tell the stream that the write failed and make it set its badbit.
        return n;
    }
    int_type overflow(int_type c) override {
        chunks.emplace_back(1, static_cast<char>(c));
        return c;
    }
    int sync() override {
        ++syncs;
        return 0;
    }
};

// Keeps the default logger's appender and level for the test and restores them afterwards.
class DefaultLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::defaultLogger().setAppender(recorder); }
    // The recorder dies with the fixture, so the default logger must let go of it here. The level
    // goes back to the fixed LOG_TRACE, not to a saved value, which is what
    // StartsAtTraceAndKeepsItsAppender expects to find.
    void TearDown() override {
        Logger::defaultLogger().setAppender(saved);
        Logger::defaultLogger().setLogLevel(Logger::LOG_TRACE);
    }
    // Initialised while the fixture is constructed, before SetUp replaces the appender, so it
    // refers to the original one.
    LogAppender& saved = Logger::defaultLogger().getAppender();
    RecordingAppender recorder;
};

// Slash and backslash both end the directory part, so "dir/" leaves an empty file name. Levels
// just outside the named range 0 to 3, here 4 and -1, must give UNKNOWN.
TEST(LoggerTest, EventCarriesBaseNameAndLevelName) {
    struct Case {
        int level;
        const char* file;
        const char* name;
        const char* fileName;
    } cases[] = {
        {0, "/src/share/native/common/app.cpp", "TRACE", "app.cpp"},
        {1, "a\\b\\Log.cpp", "INFO", "Log.cpp"},
        {2, "plain.cpp", "WARNING", "plain.cpp"},
        {3, "dir/", "ERROR", ""},
        {4, "x.cpp", "UNKNOWN", "x.cpp"},
        {-1, "x.cpp", "UNKNOWN", "x.cpp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        RecordingAppender recorder;
        // The logger's level is above every event: log() itself never checks it.
        const Logger logger(recorder, static_cast<Logger::LogLevel>(100));
        logger.log(static_cast<Logger::LogLevel>(c.level), c.file, 12, "fn", "msg");
        ASSERT_EQ(recorder.events.size(), 1u);
        const LogEvent& e = recorder.events[0];
        EXPECT_EQ(e.logLevel, c.name);
        EXPECT_EQ(e.fileName, c.fileName);
        EXPECT_EQ(e.lineNum, 12);
        EXPECT_EQ(e.funcName, "fn");
        EXPECT_EQ(e.message, "msg");
    }
}

// A level of -1 must let LOG_TRACE (0) through; compared as unsigned, -1 would be the largest
// value and block it.
TEST(LoggerTest, IsLoggableComparesSigned) {
    RecordingAppender recorder;
    Logger logger(recorder, Logger::LOG_WARNING);
    EXPECT_FALSE(logger.isLoggable(Logger::LOG_INFO));
    EXPECT_TRUE(logger.isLoggable(Logger::LOG_WARNING));
    EXPECT_TRUE(logger.isLoggable(Logger::LOG_ERROR));
    logger.setLogLevel(static_cast<Logger::LogLevel>(-1));
    EXPECT_TRUE(logger.isLoggable(Logger::LOG_TRACE));
    EXPECT_EQ(&logger.getAppender(), &recorder);
}

// Two chunks mean that the record was put together before it was handed to the stream, with only
// the newline following on its own.
TEST(StreamLogAppenderTest, WritesTheRecordInOneWriteThenNewlineAndFlush) {
    ChunkBuffer buffer;
    std::ostream stream(&buffer);
    StreamLogAppender appender(stream);
    const Logger logger(appender, Logger::LOG_TRACE);
    logger.log(Logger::LOG_TRACE, "/x/AppLauncher.cpp", 42, "createJvmLauncher",
               tstrings::any() << "path " << 7);
    ASSERT_EQ(buffer.chunks.size(), 2u);
    EXPECT_EQ(buffer.chunks[0], "[AppLauncher.cpp:42 (createJvmLauncher)]\n\tTRACE: path 7");
    EXPECT_EQ(buffer.chunks[1], "\n");
    EXPECT_EQ(buffer.syncs, 1);
}

// The first recorder is reached by calls one and three, the second by calls one and two, hence two
// events each. The call with two null slots and the NopLogAppender only have to return.
TEST(TeeLogAppenderTest, ForwardsToBothInOrderSkippingNullSlots) {
    RecordingAppender first;
    RecordingAppender second;
    LogEvent event;
    event.message = "m";
    TeeLogAppender(&first, &second).append(event);
    TeeLogAppender(nullptr, &second).append(event);
    TeeLogAppender(&first, nullptr).append(event);
    TeeLogAppender(nullptr, nullptr).append(event);
    EXPECT_EQ(first.events.size(), 2u);
    EXPECT_EQ(second.events.size(), 2u);
    NopLogAppender().append(event);
}

TEST_F(DefaultLoggerTest, StartsAtTraceAndKeepsItsAppender) {
    EXPECT_TRUE(Logger::defaultLogger().isLoggable(Logger::LOG_TRACE));
    EXPECT_EQ(&Logger::defaultLogger(), &Logger::defaultLogger());
    EXPECT_EQ(&Logger::defaultLogger().getAppender(), &recorder);
}

// The counter is a side effect inside the message expression, so it shows whether the macro
// evaluated it. The trace passes and makes it 1; the warning is below LOG_ERROR, so it stays 1.
// TestBody is the method in which GoogleTest places a test's code.
TEST_F(DefaultLoggerTest, LogSiteComposesOnlyWhenLoggable) {
    int composed = 0;
    auto count = [&composed]() { return ++composed; };
    KELVOR_TRACE("call " << count());
    Logger::defaultLogger().setLogLevel(Logger::LOG_ERROR);
    KELVOR_WARNING("call " << count());
    EXPECT_EQ(composed, 1);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].message, "call 1");
    EXPECT_EQ(recorder.events[0].fileName, "LogTest.cpp");
    EXPECT_EQ(recorder.events[0].funcName, "TestBody");
}

// Each wrapper adds its appender to the one in place and takes it away at the end of its scope.
// "both" reaches three recorders, "outer" two and "alone" one, which gives 3, 2 and 1 events.
TEST_F(DefaultLoggerTest, WithExtraLogAppenderTeesAndRestores) {
    RecordingAppender outer;
    RecordingAppender inner;
    {
        WithExtraLogAppender withOuter(outer);
        {
            WithExtraLogAppender withInner(inner);
            Logger::defaultLogger().log(Logger::LOG_INFO, "f", 1, "g", "both");
        }
        Logger::defaultLogger().log(Logger::LOG_INFO, "f", 1, "g", "outer");
    }
    Logger::defaultLogger().log(Logger::LOG_INFO, "f", 1, "g", "alone");
    EXPECT_EQ(&Logger::defaultLogger().getAppender(), &recorder);
    EXPECT_EQ(recorder.events.size(), 3u);
    EXPECT_EQ(outer.events.size(), 2u);
    ASSERT_EQ(inner.events.size(), 1u);
    EXPECT_EQ(inner.events[0].message, "both");
}

TEST(ScopeTracerTest, LogsEntryAndExitAtLineZero) {
    RecordingAppender recorder;
    const Logger logger(recorder, Logger::LOG_TRACE);
    {
        const Logger::ScopeTracer tracer(logger, Logger::LOG_TRACE, "/a/b/app.cpp", 57, "launch",
                                         "launch");
    }
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].message, "Entering launch");
    EXPECT_EQ(recorder.events[0].lineNum, 57);
    EXPECT_EQ(recorder.events[0].fileName, "app.cpp");
    EXPECT_EQ(recorder.events[1].message, "Exiting launch (entered at app.cpp:57)");
    EXPECT_EQ(recorder.events[1].lineNum, 0);
    EXPECT_EQ(recorder.events[1].funcName, "launch");
    EXPECT_EQ(recorder.events[1].logLevel, "TRACE");
}

// The first tracer starts while TRACE is blocked and stays silent although the level is lowered
// before it ends. The second starts at LOG_TRACE, left by the first block, and still logs its exit
// after the level is raised, so entries and exits stay paired.
TEST(ScopeTracerTest, ExitFollowsTheDecisionMadeAtEntry) {
    RecordingAppender recorder;
    Logger logger(recorder, Logger::LOG_INFO);
    {
        const Logger::ScopeTracer tracer(logger, Logger::LOG_TRACE, "f.cpp", 1, "f", "s");
        logger.setLogLevel(Logger::LOG_TRACE);
    }
    EXPECT_TRUE(recorder.events.empty());
    {
        const Logger::ScopeTracer tracer(logger, Logger::LOG_TRACE, "f.cpp", 2, "f", "s");
        logger.setLogLevel(Logger::LOG_ERROR);
    }
    EXPECT_EQ(recorder.events.size(), 2u);
}

} // namespace
