// The launcher's failures in the system log: the real launcher in a real bundle, started by
// syslog_catcher where a datagram socket of the test's own is bound at /dev/log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>

#include "Bundle.h"
#include "Patterns.h"

namespace {

struct CaughtRun {
    ProcessResult process;
    std::string pid;
    std::vector<std::string> records;
};

// Runs the bundle's launcher (or `program`) under the catcher; skips where it cannot be had.
class SystemLogTest : public ::testing::Test {
protected:
    // `loggerMode` is one of the catcher's options, or "" for a logger that takes every record.
    CaughtRun run(const Bundle& bundle, const std::string& program = "",
                  const std::string& loggerMode = "",
                  const std::map<std::string, std::optional<std::string>>& env = {}) {
        CaughtRun result;
        ChildProcess child = bundle.command({}, env, program);
        if (!loggerMode.empty()) {
            child.args.insert(child.args.begin(), loggerMode);
        }
        child.args.insert(child.args.begin(), SYSLOG_CATCHER);
        // Far beyond a failing start's time: only a launch that waits for the log reaches it.
        child.timeout = std::chrono::seconds(20);
        result.process = child.run();
        std::vector<std::string> out = splitLines(result.process.out);
        if (!out.empty() && out[0].rfind("pid ", 0) == 0) {
            result.pid = out[0].substr(4);
            result.records.assign(out.begin() + 1, out.end());
        }
        return result;
    }

    void SetUp() override {
        if (std::string(SYSLOG_CATCHER).empty()) {
            GTEST_SKIP() << "no private mount namespaces on this platform";
        }
    }
};

#define SKIP_WITHOUT_NAMESPACE(r)                                                                  \
    if ((r).process.exitStatus == 77) {                                                            \
        GTEST_SKIP() << "no private mount namespace here: " << (r).process.err;                    \
    }

TEST_F(SystemLogTest, FailureLineGoesToTheLogUnderTheExecutablesCanonicalName) {
    struct Case {
        const char* name;
        std::string parent;  // of the bundle: the failure message names it
        bool throughLink;    // started through a link named "Other"
        std::string escaped; // the parent as the record must show it
    } cases[] = {
        {"plain", "apps", false, "apps"},
        {"control bytes and a format", "a\tb\nc%s%n\x7f", false, "a\\x09b\\x0ac%s%n\\x7f"},
        {"through a link", "linked", true, "linked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bundle bundle("Demo", c.parent);
        const std::string program =
            c.throughLink ? bundle.dir.symlink("Other", bundle.executable) : "";
        const CaughtRun r = run(bundle, program);
        SKIP_WITHOUT_NAMESPACE(r);
        const std::string message =
            "Error opening \"" + bundle.cfgPath + "\" file: No such file or directory";
        EXPECT_EQ(r.process.exitStatus, 1);
        EXPECT_EQ(r.process.err, message + "\n");
        ASSERT_EQ(r.records.size(), 1u) << r.process.out;
        std::string escapedMessage = message;
        escapedMessage.replace(escapedMessage.find(c.parent), c.parent.size(), c.escaped);
        // <facility user, level error>Mmm dd hh:mm:ss (UTC) <name>[<pid>]: <message>
        const std::regex expected(
            "<11>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} Demo\\[" + r.pid +
            "\\]: " + regexQuoted(escapedMessage));
        EXPECT_TRUE(std::regex_match(r.records[0], expected)) << r.records[0];
    }
}

// The name is the record's identity: a line feed in it would end the record early and let the
// rest pass for a record of its own.
TEST_F(SystemLogTest, AnExecutableNameCannotForgeARecord) {
    const Bundle bundle("Demo\n<11>Dec 19 05:20:42 root[1]: forged");
    const CaughtRun r = run(bundle);
    SKIP_WITHOUT_NAMESPACE(r);
    EXPECT_EQ(r.process.exitStatus, 1);
    ASSERT_EQ(r.records.size(), 1u) << r.process.out;
    const std::string name = "Demo\\x0a<11>Dec 19 05:20:42 root[1]: forged";
    EXPECT_TRUE(
        std::regex_match(r.records[0], std::regex("<11>[^\\]]* " + regexQuoted(name) + "\\[" +
                                                  r.pid + "\\]: Error opening \".*\" file: .*")))
        << r.records[0];
}

// A logger that cannot take the record at once loses it; the launch fails as fast as ever.
TEST_F(SystemLogTest, ALoggerThatCannotKeepUpNeverHoldsTheLaunch) {
    const Bundle bundle;
    for (const char* mode : {"--queue-full", "--never-accepting"}) {
        SCOPED_TRACE(mode);
        const CaughtRun r = run(bundle, "", mode);
        SKIP_WITHOUT_NAMESPACE(r);
        EXPECT_FALSE(r.process.timedOut);
        EXPECT_EQ(r.process.exitStatus, 1);
        EXPECT_EQ(r.process.err,
                  "Error opening \"" + bundle.cfgPath + "\" file: No such file or directory\n");
        EXPECT_TRUE(r.records.empty()) << r.process.out;
    }
}

// The seconds from `from` to `to` as a record's time shows them, in UTC.
std::set<std::string> utcTimes(time_t from, time_t to) {
    std::set<std::string> times;
    for (time_t t = from; t <= to; ++t) {
        struct tm utc {};
        char text[32] = "";
        gmtime_r(&t, &utc);
        strftime(text, sizeof(text), "%h %e %T", &utc);
        times.insert(text);
    }
    return times;
}

// The C library reads the zone file that TZ names when it first works out a local time, and
// even a UTC time: a FIFO there would hold the failing start after its error line for ever. The
// record's time is UTC, worked out without the zone.
TEST_F(SystemLogTest, ATimeZoneThatNamesAFifoNeverHoldsAFailingStart) {
    const Bundle bundle;
    const std::string fifo = bundle.dir / "zone";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string message =
        "Error opening \"" + bundle.cfgPath + "\" file: No such file or directory";
    for (const std::string& tz : {fifo, ":" + fifo}) {
        SCOPED_TRACE(tz);
        // Without the catcher: whatever logger the machine has, or none.
        ChildProcess plain = bundle.command({}, {{"TZ", tz}});
        plain.timeout = std::chrono::seconds(20);
        const ProcessResult alone = plain.run();
        EXPECT_FALSE(alone.timedOut);
        EXPECT_EQ(alone.exitStatus, 1);
        EXPECT_EQ(alone.err, message + "\n");

        const time_t before = time(nullptr);
        const CaughtRun r = run(bundle, "", "", {{"TZ", tz}});
        const time_t after = time(nullptr);
        SKIP_WITHOUT_NAMESPACE(r);
        EXPECT_FALSE(r.process.timedOut);
        EXPECT_EQ(r.process.exitStatus, 1);
        EXPECT_EQ(r.process.err, message + "\n");
        ASSERT_EQ(r.records.size(), 1u) << r.process.out;
        const std::string prefix = "<11>";
        const size_t timeLength = std::string("Mmm dd hh:mm:ss").size();
        ASSERT_GT(r.records[0].size(), prefix.size() + timeLength);
        EXPECT_EQ(
            utcTimes(before - 1, after + 1).count(r.records[0].substr(prefix.size(), timeLength)),
            1u)
            << r.records[0];
        EXPECT_EQ(r.records[0].substr(prefix.size() + timeLength),
                  " Demo[" + r.pid + "]: " + message);
    }
}

TEST_F(SystemLogTest, SuccessfulLaunchWritesNothing) {
    const Bundle bundle;
    bundle.installRuntime(STAND_IN_JLI);
    bundle.writeConfig("[Application]\napp.mainclass=demo.Main\n");
    const CaughtRun r = run(bundle);
    SKIP_WITHOUT_NAMESPACE(r);
    EXPECT_EQ(r.process.exitStatus, 0) << r.process.err;
    EXPECT_EQ(r.process.err, "");
    EXPECT_FALSE(r.pid.empty()) << r.process.out;
    EXPECT_TRUE(r.records.empty()) << r.process.out;
}

} // namespace
