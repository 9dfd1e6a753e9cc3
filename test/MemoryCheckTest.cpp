// Whole launcher runs under valgrind's memcheck, on the way to a launch and on every way to a
// failure: no memory error, nothing definitely or indirectly lost, and no descriptor open
// beyond the standard three, neither when the runtime is called nor at exit. The sanitizer
// build cannot run under valgrind; there the same runs are watched by the sanitizers, and the
// last test shows that their reports reach the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "Bundle.h"
#include "ClassDataFiles.h"
#include "LaunchScenarios.h"

namespace fs = std::filesystem;

namespace {

const int memcheckErrorStatus = 99;

// One launcher run under memcheck: valgrind writes its report to the same standard error,
// every line of it prefixed with "==<pid>==", so the two are told apart line by line.
struct MemcheckRun {
    ProcessResult process;
    std::string launcherErr;
    std::string report;
};

MemcheckRun runUnderMemcheck(const Bundle& bundle, const std::vector<std::string>& args,
                             const std::map<std::string, std::optional<std::string>>& env) {
    ChildProcess child = bundle.command(args, env);
    const std::vector<std::string> memcheck = {
        VALGRIND_PROGRAM,
        "--leak-check=full",
        "--errors-for-leak-kinds=definite,indirect",
        "--show-leak-kinds=definite,indirect",
        "--error-exitcode=" + std::to_string(memcheckErrorStatus),
        "--track-fds=yes",
    };
    child.args.insert(child.args.begin(), memcheck.begin(), memcheck.end());
    child.timeout = std::chrono::minutes(3);
    MemcheckRun run{child.run(), "", ""};
    static const std::regex reportLine(R"(==\d+==.*)");
    std::istringstream in(run.process.err);
    for (std::string line; std::getline(in, line);) {
        (std::regex_match(line, reportLine) ? run.report : run.launcherErr) += line + "\n";
    }
    return run;
}

// What the report says is wrong; empty for a clean run.
std::vector<std::string> memcheckFindings(const MemcheckRun& run) {
    std::vector<std::string> findings;
    const std::string& report = run.report;
    if (run.process.exitStatus == memcheckErrorStatus) {
        findings.push_back("memcheck failed the run");
    }
    if (report.find("ERROR SUMMARY: 0 errors from 0 contexts") == std::string::npos) {
        findings.push_back("memory errors");
    }
    const bool allFreed = report.find("All heap blocks were freed") != std::string::npos;
    for (const char* kind : {"definitely", "indirectly"}) {
        if (!allFreed &&
            report.find(kind + std::string(" lost: 0 bytes in 0 blocks")) == std::string::npos) {
            findings.push_back(kind + std::string(" lost bytes"));
        }
    }
    std::smatch fds;
    static const std::regex fdSummary(R"(FILE DESCRIPTORS: (\d+) open \((\d+) std\) at exit)");
    if (!std::regex_search(report, fds, fdSummary)) {
        findings.push_back("no descriptor summary");
    } else if (fds.str(1) != "3" || fds.str(2) != "3") {
        findings.push_back("descriptors open at exit: " + fds.str(0));
    }
    return findings;
}

// Why memcheck cannot run here, or nothing when it can.
std::optional<std::string> memcheckUnavailable() {
#ifdef KELVOR_SANITIZE
    return "valgrind cannot run a sanitizer build: here the sanitizers watch the runs";
#endif
    if (std::string(VALGRIND_PROGRAM).empty()) {
        return "valgrind was not found when the build was configured";
    }
    return std::nullopt;
}

class MemcheckFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<std::string> reason = memcheckUnavailable()) {
            GTEST_SKIP() << *reason;
        }
    }

    // Runs the launcher in `bundle` under memcheck as `expected` says: the outcome's status,
    // standard error and number of launches, a clean report, and only the standard descriptors
    // open at each launch.
    static void expectCleanRun(const Bundle& bundle, const ScenarioOutcome& expected) {
        const MemcheckRun run = runUnderMemcheck(bundle, expected.launcherArgs, expected.env);
        EXPECT_FALSE(run.process.timedOut);
        EXPECT_EQ(run.process.exitStatus, expected.exitStatus) << run.process.err;
        EXPECT_EQ(memcheckFindings(run), std::vector<std::string>()) << run.report;
        expectStandardError(expected, run.launcherErr);
        EXPECT_EQ(run.process.out, "");
        const JliRecord record = bundle.record();
        ASSERT_EQ(record.calls.size(), expected.launches);
        for (const JliCall& call : record.calls) {
            EXPECT_EQ(call.openFdNumbers(), (std::vector<int>{0, 1, 2}))
                << ::testing::PrintToString(call.openFds);
        }
    }
};

class MemoryCheckTest : public MemcheckFixture,
                        public ::testing::WithParamInterface<LaunchScenario> {};

TEST_P(MemoryCheckTest, CleanUnderMemcheck) {
    const LaunchScenario& scenario = GetParam();
    const Bundle bundle(scenario.bundleName, scenario.bundleParent);
    bundle.installRuntime(STAND_IN_JLI);
    expectCleanRun(bundle, scenario.prepare(bundle));
}

INSTANTIATE_TEST_SUITE_P(WholeRuns, MemoryCheckTest,
                         ::testing::ValuesIn(launchScenariosTagged(MEMCHECK)), scenarioName);

class MemoryCheckClassDataTest : public MemcheckFixture {};

// A first start of a runtime of version 17, which records its class list and starts the
// archive's builder as it exits, then a start that maps the archive built.
TEST_F(MemoryCheckClassDataTest, LaunchRecordingAClassList) {
    const Bundle bundle;
    bundle.installRuntime(STAND_IN_JLI);
    const std::string home = bundle.root + "/Contents/runtime/Contents/Home";
    std::ofstream(home + "/release") << "JAVA_VERSION=\"17.0.15\"\n";
    fs::create_directories(home + "/lib/server");
    std::ofstream(home + "/lib/server/classes.jsa") << "base";
    bundle.writeConfig(
        "[Application]\napp.mainclass=demo.Main\napp.classpath=$APPDIR/demo.jar\napp.cds=auto\n");
    ScenarioOutcome expected;
    expected.launches = 1;
    expectCleanRun(bundle, expected);
    // The start after the build maps the archive, having read it whole for its checksum.
    ASSERT_TRUE(waitForBuilder(bundle.executable));
    ASSERT_EQ(filesEndingIn(archiveDirectoryOf(bundle), ".jsa").size(), 1u);
    fs::remove(bundle.recordPath);
    expectCleanRun(bundle, expected);
}

// The faults that the stand-in commits on request, and what each check must make of them.
struct Fault {
    const char* name;
    int exitStatus;
    std::vector<std::string> findings;
    const char* inReport;
    std::vector<int> fdsAtCall;
};

const Fault faults[] = {
    {"overflow",
     memcheckErrorStatus,
     {"memcheck failed the run", "memory errors"},
     "Invalid read of size 1",
     {0, 1, 2}},
    {"leak",
     memcheckErrorStatus,
     {"memcheck failed the run", "memory errors", "definitely lost bytes"},
     "definitely lost: 100 bytes in 1 blocks",
     {0, 1, 2}},
    {"fd",
     0,
     {"descriptors open at exit: FILE DESCRIPTORS: 4 open (3 std) at exit"},
     "Open file descriptor 3: /dev/null",
     {0, 1, 2, 3}},
};

TEST(MemoryCheckSelfTest, EachCheckCatchesItsFault) {
    if (const std::optional<std::string> reason = memcheckUnavailable()) {
        GTEST_SKIP() << *reason;
    }
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const Bundle bundle;
        bundle.installRuntime(STAND_IN_JLI);
        bundle.writeConfig("");
        const MemcheckRun run = runUnderMemcheck(bundle, {}, {{"STAND_IN_JLI_FAULT", fault.name}});
        EXPECT_EQ(run.process.exitStatus, fault.exitStatus) << run.process.err;
        EXPECT_EQ(memcheckFindings(run), fault.findings) << run.report;
        EXPECT_NE(run.report.find(fault.inReport), std::string::npos) << run.report;
        const JliRecord record = bundle.record();
        ASSERT_EQ(record.calls.size(), 1u);
        EXPECT_EQ(record.calls[0].openFdNumbers(), fault.fdsAtCall);
    }
}

// A sanitizer report in the launcher process goes to its standard error and makes it exit
// with a status other than 0, so every whole-process test, which compares standard error
// exactly or expects status 0, fails on it.
TEST(SanitizerSelfTest, ReportsFromTheLauncherProcessReachTheTests) {
#ifndef KELVOR_SANITIZE
    GTEST_SKIP() << "only the sanitizer build has sanitizers to report";
#endif
    const struct {
        const char* fault;
        const char* report;
    } cases[] = {
        {"overflow", "ERROR: AddressSanitizer: heap-buffer-overflow"},
        {"leak", "ERROR: LeakSanitizer: detected memory leaks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const Bundle bundle;
        bundle.installRuntime(STAND_IN_JLI);
        bundle.writeConfig("");
        const ProcessResult r = bundle.run({}, {{"STAND_IN_JLI_FAULT", c.fault}});
        EXPECT_NE(r.exitStatus, 0);
        EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    }
}

} // namespace
