// The real launcher executable in a real bundle layout, started as a child process, with the
// stand-in runtime library recording what JLI_Launch received.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <unistd.h>

#include "Bundle.h"
#include "LaunchScenarios.h"

namespace fs = std::filesystem;

namespace {

class LaunchScenarioTest : public ::testing::TestWithParam<LaunchScenario> {};

// The whole check lies in expectScenario; the fixture adds no state of its own.
TEST_P(LaunchScenarioTest, EndsAsExpected) {
    expectScenario(GetParam());
}

// Every scenario becomes a test with its own name, so it can be run alone and its failure does not
// stop the others.
INSTANTIATE_TEST_SUITE_P(Scenarios, LaunchScenarioTest, ::testing::ValuesIn(launchScenarios()),
                         scenarioName);

// gtest builds a new fixture for each test, so every test has its own bundle, configuration and
// record. The usual order is to write the configuration, run the launcher and then read the record
// that the runtime library left.
class LauncherProcessTest : public ::testing::Test {
protected:
    void SetUp() override { bundle.installRuntime(STAND_IN_JLI); }

    // Runs the launcher and returns the one call of JLI_Launch it made.
    JliCall launchOnce(const std::vector<std::string>& args = {},
                       std::map<std::string, std::optional<std::string>> env = {}) {
        const ProcessResult r = bundle.run(args, env);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        // Standard error must be empty, so tests that turn the trace on call bundle.run
        // themselves.
        EXPECT_EQ(r.err, "");
        const JliRecord record = bundle.record();
        EXPECT_EQ(record.calls.size(), 1u);
        // The EXPECT above does not end the function, so this return keeps the code below from
        // indexing an empty vector.
        if (record.calls.empty()) {
            return JliCall();
        }
        // Only the three standard streams may be open when JLI_Launch is called; a file the
        // launcher had left open would show up here.
        EXPECT_EQ(record.calls[0].openFdNumbers(), (std::vector<int>{0, 1, 2}))
            << ::testing::PrintToString(record.calls[0].openFds);
        return record.calls[0];
    }

    const Bundle bundle;
};

TEST_F(LauncherProcessTest, ArgumentsArePackedIntoOneBlock) {
    bundle.writeConfig("[Application]\napp.mainclass=demo.Main\n[ArgOptions]\narguments=x\n");
    const JliCall call = launchOnce();
    ASSERT_EQ(call.argOffsets.size(), call.args.size());
    // The texts follow the null-terminated pointer array directly, each after the previous one.
    long expected = static_cast<long>(sizeof(char*) * (call.args.size() + 1));
    for (size_t i = 0; i < call.args.size(); ++i) {
        EXPECT_EQ(call.argOffsets[i], expected) << i;
        expected += static_cast<long>(call.args[i].size() + 1);
    }
}

// The launch itself is the scenario MissingSplashIsDropped.
TEST_F(LauncherProcessTest, MissingSplashIsNamedInTheTrace) {
    // The test creates no none.png, so the property names a file that does not exist.
    bundle.writeConfig("[Application]\napp.splash=$APPDIR/none.png\n");
    const ProcessResult traced = bundle.run({}, {{"KELVOR_DEBUG", "true"}});
    EXPECT_EQ(traced.exitStatus, 0);
    // A search and not a full match, since the warning is one line among others. The leading and
    // final \n make it a whole line, and \d+ lets the source line number change.
    EXPECT_TRUE(std::regex_search(
        traced.err, std::regex(R"(\n\[WARNING\] JvmLauncher\.cpp:\d+: Splash property ignored\. )"
                               R"(File ".*/Contents/app/none\.png" not found\n)")))
        << traced.err;
}

TEST_F(LauncherProcessTest, LibrarySearchPathForTheJvm) {
    bundle.writeConfig("");
    const std::string app = bundle.appDir;
    // The app directory goes behind the inherited value unless it is already an entry. Entries are
    // compared as text, so the same directory with a trailing slash does not count and the
    // directory is added again. An unset or empty value gives the directory alone, while the empty
    // entry at the end of "/x:" is kept and gives "/x::" plus the directory.
    struct Case {
        std::optional<std::string> inherited;
        std::optional<std::string> seen;
    } cases[] = {
        {std::nullopt, app}, // never an empty entry: that would search the current directory
        {"", app},
        {"/x", "/x:" + app},
        {"/x:" + app + ":/y", "/x:" + app + ":/y"},
        {app, app},
        {app + "/", app + "/:" + app},
        {"/x:", "/x::" + app},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inherited.value_or("(unset)"));
        // Without this, the record of an earlier round could be taken for this one, and launchOnce
        // expects exactly one call.
        fs::remove(bundle.recordPath);
        EXPECT_EQ(
            launchOnce({}, {{"DYLD_LIBRARY_PATH", c.inherited}}).envValue("DYLD_LIBRARY_PATH"),
            c.seen);
    }
}

// Three launches on one bundle, in a fixed order: the library installed at the second place for
// the first launch is found again by the last one.
TEST_F(LauncherProcessTest, RuntimeSearch) {
    const std::string second = "Contents/Home/lib/jli/libjli.dylib";
    // The library at the first place has to go, or the search would end there and never reach the
    // jli directory.
    fs::remove(bundle.defaultRuntimeLibrary());
    bundle.installRuntime(STAND_IN_JLI, second);
    bundle.writeConfig("");
    const ProcessResult r = bundle.run({}, {{"KELVOR_DEBUG", "true"}});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.err.find("jli lib: [" + bundle.root + "/Contents/runtime/" + second + "]"),
              std::string::npos)
        << r.err;

    const std::string configured = bundle.dir / "elsewhere";
    fs::create_directories(configured + "/Contents/Home/lib");
    fs::copy_file(STAND_IN_JLI, configured + "/Contents/Home/lib/libjli.dylib");
    // The last value of a repeated key counts: /nowhere holds no runtime, yet the launch must
    // succeed with the second directory.
    bundle.writeConfig("[Application]\napp.runtime=/nowhere\napp.runtime=" + configured + "\n");
    const ProcessResult found = bundle.run({}, {{"KELVOR_DEBUG", "true"}});
    EXPECT_EQ(found.exitStatus, 0);
    EXPECT_NE(found.err.find("jli lib: [" + configured + "/Contents/Home/lib/libjli.dylib]"),
              std::string::npos);
    // The property was found, so the trace about falling back to the default runtime must be
    // absent.
    EXPECT_EQ(found.err.find("not found in"), std::string::npos);

    // An empty value is no value at all: the default runtime, and the trace that says so.
    bundle.writeConfig("[Application]\napp.runtime=" + configured + "\napp.runtime=\n");
    const ProcessResult empty = bundle.run({}, {{"KELVOR_DEBUG", "true"}});
    EXPECT_EQ(empty.exitStatus, 0);
    EXPECT_NE(empty.err.find("Property \"app.runtime\" not found in \"Application\" section of "
                             "launcher config file. Using Java runtime from \"" +
                             bundle.root + "/Contents/runtime\" directory\n"),
              std::string::npos)
        << empty.err;
    EXPECT_NE(empty.err.find("jli lib: [" + bundle.root + "/Contents/runtime/" + second + "]"),
              std::string::npos);
}

// The runtime's probe hands the exported functions null arguments in a traced launch (the
// record shows their results, the hostile-input cases check those): the trace holds its valid
// log line and the one valid start, and nothing of the calls that had to be refused.
TEST_F(LauncherProcessTest, CInterfaceRefusesNullArgumentsWithoutATrace) {
    bundle.writeConfig("");
    const ProcessResult r =
        bundle.run({}, {{"KELVOR_DEBUG", "true"}, {"STAND_IN_JLI_PROBE", "c-interface"}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // This line proves that the probe ran and that the trace was on; without it, the absence
    // checked next would prove nothing.
    EXPECT_NE(r.err.find("\nprobe.c:3: PROBE-VALID 3\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PROBE-NULL-FILE"), std::string::npos) << r.err;
    size_t emptyLibraryLines = 0;
    for (const std::string& line : splitLines(r.err)) {
        // The valid start of the probe has an empty library path, while the launcher's own start
        // names a real one and is not counted. A refused start that still wrote such a line would
        // raise the count above 1.
        emptyLibraryLines +=
            std::regex_match(line, std::regex(R"(JvmLauncherLib\.cpp:\d+: jli lib: \[\])"));
    }
    EXPECT_EQ(emptyLibraryLines, 1u) << r.err;
}

// A launcher fewer than three directories below "/" has "/" as its bundle root: its
// configuration is "/Contents/app/<name>.cfg" and never one below the current directory.
TEST(LauncherNearTheRootTest, ReadsItsConfigurationBelowTheRoot) {
    const TempDir work;
    // One and two directories below "/"; the current directory holds what a relative layout
    // would have read.
    for (const std::string& parent : {std::string("/tmp"), work.path()}) {
        // The process id keeps parallel runs apart and makes it unlikely that a configuration of
        // this name exists below "/".
        const std::string name = "kelvor-near-root-" + std::to_string(getpid());
        const std::string executable = parent + "/" + name;
        SCOPED_TRACE(executable);
        fs::copy_file(APPLAUNCHER, executable, fs::copy_options::overwrite_existing);
        // A configuration that could be read in the current directory: if the launcher used it,
        // the error expected below would not appear.
        work.write("Contents/app/" + name + ".cfg", "[Application]\n");
        ChildProcess child;
        child.args = {executable};
        child.workingDir = work.path();
        // Unset, so that trace lines from an inherited setting cannot join the exact error text.
        child.env = {{"KELVOR_DEBUG", std::nullopt}};
        const ProcessResult r = child.run();
        // Removed before the checks, as /tmp is outside the temporary directory and nothing else
        // here would delete the copy.
        fs::remove(executable);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "Error opening \"/Contents/app/" + name +
                             ".cfg\" file: No such file or directory\n");
    }
}

// Pins the whole trace of a successful launch, line by line, so an added, missing or moved trace
// line fails the test. Source line numbers, byte counts and addresses are left open as patterns;
// paths and arguments are spelled out.
TEST_F(LauncherProcessTest, DebugTraceInItsOrder) {
    bundle.writeConfig("[Application]\napp.mainclass=demo.Main\n");
    const ProcessResult r = bundle.run({"arg"}, {{"KELVOR_DEBUG", "true"}});
    EXPECT_EQ(r.exitStatus, 0);
    const std::string exe = bundle.executable;
    const std::string lib = bundle.defaultRuntimeLibrary();
    const std::string pair = "DYLD_LIBRARY_PATH=[" + bundle.appDir + "]";
    const std::vector<std::string> expected = {
        R"(\[TRACE\] app\.cpp:\d+: Entering launch)",
        R"(\[TRACE\] AppLauncher\.cpp:\d+: Launcher config file path: ")" + bundle.cfgPath + "\"",
        R"(\[TRACE\] JvmLauncher\.cpp:\d+: Jvm\(0x[0-9a-f]+\)::Jvm\(\))",
        R"(\[TRACE\] AppLauncher\.cpp:\d+: Property "app\.runtime" not found in "Application" )"
        R"(section of launcher config file\. Using Java runtime from ")" +
            bundle.root + "/Contents/runtime\" directory",
        R"(\[TRACE\] JvmLauncher\.cpp:\d+: Need (\d+) bytes for JvmlLauncherData buffer)",
        R"(\[TRACE\] JvmLauncher\.cpp:\d+: Need (\d+) bytes for JvmlLauncherData buffer)",
        R"(\[TRACE\] JvmLauncher\.cpp:\d+: Initialized (\d+) bytes at 0x[0-9a-f]+ address)",
        R"(\[TRACE\] JvmLauncher\.cpp:\d+: JVM library: ")" + lib + "\"",
        R"(JvmLauncherLib\.cpp:\d+: jli lib: \[)" + lib + R"(\])",
        R"(JvmLauncherLib\.cpp:\d+: jli arg\[0\]: \[)" + exe + R"(\])",
        R"(JvmLauncherLib\.cpp:\d+: jli arg\[1\]: \[-Dkelvor\.app-path=)" + exe + R"(\])",
        R"(JvmLauncherLib\.cpp:\d+: jli arg\[2\]: \[demo\.Main\])",
        R"(JvmLauncherLib\.cpp:\d+: jli arg\[3\]: \[arg\])",
        R"(JvmLauncherLib\.cpp:\d+: env var\[0\]: DYLD_LIBRARY_PATH=\[)" + bundle.appDir + R"(\])",
        R"(\[TRACE\] app\.cpp:0: Exiting launch \(entered at app\.cpp:\d+\))",
    };
    const std::vector<std::string> actual = splitLines(r.err);
    // The counts must agree before the loop indexes both lists; an extra line anywhere fails here,
    // with the full trace as the message.
    ASSERT_EQ(actual.size(), expected.size()) << r.err;
    for (size_t i = 0; i < expected.size(); ++i) {
        // regex_match must cover the entire line, so text before or behind the expected words
        // fails too.
        EXPECT_TRUE(std::regex_match(actual[i], std::regex(expected[i])))
            << "line " << i << ": " << actual[i];
    }
}

TEST_F(LauncherProcessTest, StartedThroughSymbolicLinksAndRelativePaths) {
    bundle.writeConfig("");
    const TempDir elsewhere;
    const std::string absolute = elsewhere.symlink("bin/absolute", bundle.executable);
    // A relative link target is resolved from the directory that holds the link, so the path is
    // computed from elsewhere/bin and not from the current directory.
    const std::string relative =
        elsewhere.symlink("bin/relative", fs::relative(bundle.executable, elsewhere / "bin"));
    // A link to a link: chain leads to bin/relative, which leads to the executable.
    const std::string chain = elsewhere.symlink("chain", "bin/relative");
    struct Case {
        std::string program;
        std::string workingDir;
    } cases[] = {
        {absolute, ""},
        {relative, ""},
        {chain, ""},
        {"./chain", elsewhere.path()},
        {"Demo.app/Contents/MacOS/Demo", bundle.dir.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        fs::remove(bundle.recordPath);
        const ProcessResult r = bundle.run({}, {}, c.program, c.workingDir);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const JliRecord record = bundle.record();
        ASSERT_EQ(record.calls.size(), 1u);
        // The configuration is empty and no arguments are passed, which leaves the program path
        // and the app-path property. ASSERT guards the two index reads below.
        ASSERT_EQ(record.calls[0].args.size(), 2u);
        // Both sides are made canonical, so the launcher may pass any spelling that leads to the
        // executable. The property checked next is stricter: it must repeat argument 0 character
        // for character.
        EXPECT_EQ(fs::canonical(record.calls[0].args[0]), fs::canonical(bundle.executable));
        EXPECT_EQ(record.calls[0].args[1], "-Dkelvor.app-path=" + record.calls[0].args[0]);
    }
}

} // namespace
