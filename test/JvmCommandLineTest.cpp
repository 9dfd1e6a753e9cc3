// The Jvm that holds the JVM command line: what its handle copies at export, when it counts an
// argument as a splash screen, how it sets its pairs, and the TRACE lines of its lifetime.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LauncherDataRecord.h"
#include "RawMessage.h"
#include "RecordingAppender.h"
#include "SavedEnvironment.h"
#include "applauncher/JvmLauncher.h"
#include "applauncher/JvmLauncherLib.h"
#include "common/Log.h"

namespace {

TEST(JvmExportTest, HandleHoldsCopiesTakenAtExport) {
    Jvm jvm;
    jvm.setLibPath("/old/libjli.dylib");
    // Replaces the first path; the record expected below holds just this one.
    jvm.setLibPath("/r/libjli.dylib");
    jvm.appendArgument("/A/Hello");
    jvm.appendEnvVariable("N", "V");
    void* handle = jvm.exportLauncher();
    // Changes made from here on must not reach the handle, which was filled by exportLauncher.
    jvm.appendArgument("-late");
    jvm.appendEnvVariable("LATE", "1");
    jvm.setLibPath("/late/libjli.dylib");
    int32_t size = 0;
    const Block block(jvmLauncherCreateJvmlLauncherData(jvmLauncherApi(), handle, &size));
    ASSERT_TRUE(block);
    expectHolds(decode(block.get(), static_cast<size_t>(size)),
                Record{"/r/libjli.dylib", {"/A/Hello"}, {{"N", "V"}}});
}

// The prefix is matched with its case and from the first character, wherever the argument stands
// in the list: the fourth case has it after "-cp x" and counts, the last has an x in front and
// does not.
TEST(JvmSplashTest, AnArgumentBeginningWithSplashColonCounts) {
    struct Case {
        std::vector<std::string> args;
        bool withSplash;
    } cases[] = {
        {{}, false},
        {{"-splash:"}, true},
        {{"-splash:/A/splash.png"}, true},
        {{"/A/Hello", "-cp", "x", "-splash:s.png", "Main"}, true},
        {{"/A/Hello", "-SPLASH:s.png"}, false},
        {{"/A/Hello", "-splash"}, false},
        {{"/A/Hello", "x-splash:s.png"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Jvm jvm;
        for (const std::string& arg : c.args) {
            jvm.appendArgument(arg);
        }
        EXPECT_EQ(jvm.isWithSplash(), c.withSplash);
    }
}

TEST(JvmEnvironmentTest, SetsPairsInOrderAndStopsAtTheFirstFailure) {
    SavedEnvironment saved({"KELVOR_TEST_S1", "KELVOR_TEST_S2", "KELVOR_TEST_S3"});
    // An old value in the first variable shows that setting overwrites; the third is unset so that
    // nullopt at the end proves it was not reached.
    setenv("KELVOR_TEST_S1", "old", 1);
    unsetenv("KELVOR_TEST_S3");
    Jvm jvm;
    jvm.appendEnvVariable("KELVOR_TEST_S1", "first");
    jvm.appendEnvVariable("KELVOR_TEST_S2", "second");
    // The same name twice: both pairs are kept and set in order, so the later value wins.
    jvm.appendEnvVariable("KELVOR_TEST_S2", "again");
    // setenv refuses a name containing = with EINVAL, which ends the work before the next pair.
    jvm.appendEnvVariable("BAD=NAME", "v");
    jvm.appendEnvVariable("KELVOR_TEST_S3", "never");
    EXPECT_EQ(rawMessageOf([&] { jvm.setEnvVariables(); }),
              "setenv(BAD=NAME, v) failed. Error: " + std::string(std::strerror(EINVAL)));
    // Pairs set before the failure stay set; nothing is rolled back.
    EXPECT_EQ(SavedEnvironment::get("KELVOR_TEST_S1"), "first");
    EXPECT_EQ(SavedEnvironment::get("KELVOR_TEST_S2"), "again");
    EXPECT_EQ(SavedEnvironment::get("KELVOR_TEST_S3"), std::nullopt);
}

TEST(JvmTraceTest, TracesItsConstructionAndDestruction) {
    RecordingAppender recorder;
    std::string address;
    {
        // Declared before the Jvm, so it is destroyed after it and the destructor's line is still
        // recorded.
        WithAppender with(recorder);
        auto jvm = std::make_unique<Jvm>();
        // Taken while the object exists; both messages must carry this address.
        address = addressText(jvm.get());
    }
    // An assertion, since the indexing below needs both events.
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].message, "Jvm(" + address + ")::Jvm()");
    EXPECT_EQ(recorder.events[0].funcName, "Jvm");
    EXPECT_EQ(recorder.events[1].message, "Jvm(" + address + ")::~Jvm()");
    EXPECT_EQ(recorder.events[1].funcName, "~Jvm");
    for (const LogEvent& e : recorder.events) {
        EXPECT_EQ(e.logLevel, "TRACE");
        EXPECT_EQ(e.fileName, "JvmLauncher.cpp");
    }
}

} // namespace
