// The real launcher executable in a real bundle layout, started as a child process, with the
// stand-in runtime library recording what JLI_Launch received.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <unistd.h>

#include "Bundle.h"
#include "Patterns.h"

namespace fs = std::filesystem;

namespace {

class LauncherProcessTest : public ::testing::Test {
protected:
    void SetUp() override { bundle.installRuntime(STAND_IN_JLI); }

    // Runs the launcher and returns the one call of JLI_Launch it made.
    JliCall launchOnce(const std::vector<std::string>& args = {},
                       std::map<std::string, std::optional<std::string>> env = {}) {
        const ProcessResult r = bundle.run(args, env);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const JliRecord record = bundle.record();
        EXPECT_EQ(record.calls.size(), 1u);
        if (record.calls.empty()) {
            return JliCall();
        }
        expectOnlyStandardFds(record.calls[0]);
        return record.calls[0];
    }

    // Nothing the launcher opened (configuration file, library) is still open when the
    // runtime takes over.
    static void expectOnlyStandardFds(const JliCall& call) {
        EXPECT_EQ(call.openFdNumbers(), (std::vector<int>{0, 1, 2}))
            << ::testing::PrintToString(call.openFds);
    }

    void expectFailure(const std::string& message, const std::vector<std::string>& args = {}) {
        const ProcessResult r = bundle.run(args);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, message + "\n");
        EXPECT_EQ(r.out, "");
    }

    // A failure whose one line is `prefix` and the loader's text for `failure` of `lib`.
    void expectLoaderFailure(const std::string& prefix, LoaderFailure failure,
                             const std::string& lib) {
        const ProcessResult r = bundle.run({});
        EXPECT_EQ(r.exitStatus, 1);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_TRUE(isLoaderError(r.err.substr(0, r.err.size() - 1), prefix, failure, lib))
            << r.err;
        EXPECT_EQ(r.out, "");
    }

    std::string appPathArg() const { return "-Dkelvor.app-path=" + bundle.executable; }

    const Bundle bundle;
};

TEST_F(LauncherProcessTest, CommandLineInItsFixedOrder) {
    const std::string splash = bundle.appDir + "/splash.png";
    std::ofstream(splash) << "png";
    bundle.writeConfig("[Application]\n"
                       "app.mainjar=$APPDIR/first.jar\n"
                       "app.mainjar=$APPDIR/main.jar\n"
                       "app.mainclass=demo.Main\n"
                       "app.mainmodule=demo/demo.Main\n"
                       "app.modulepath=$APPDIR/mods\n"
                       "app.modulepath=$ROOTDIR/more mods\n"
                       "app.classpath=$APPDIR/a.jar\n"
                       "app.classpath=$BINDIR/b.jar\n"
                       "app.splash=$APPDIR/splash.png\n"
                       "app.version=1.0\n"
                       "app.memory=512\n"
                       "[JavaOptions]\n"
                       "java-options=-Xmx512m\n"
                       "java-options=-Dkey=a value\n"
                       "[ArgOptions]\n"
                       "arguments=--verbose\n"
                       "arguments=$APPDIR\n");
    const JliCall call = launchOnce();
    const std::string& app = bundle.appDir;
    EXPECT_EQ(call.args, (std::vector<std::string>{
                             bundle.executable,
                             "--module-path",
                             app + "/mods",
                             "--module-path",
                             bundle.root + "/more mods",
                             "-classpath",
                             app + "/a.jar:" + bundle.root + "/Contents/MacOS/b.jar",
                             "-splash:" + splash,
                             "-Xmx512m",
                             "-Dkey=a value",
                             appPathArg(),
                             "-m",
                             "demo/demo.Main",
                             "demo.Main",
                             "-jar",
                             app + "/main.jar",
                             "--verbose",
                             app,
                         }));
    const std::map<std::string, std::string> fixedArguments = {
        {"argv-terminated", "1"}, {"jargc", "0"},
        {"jargv", "null"},        {"appclassc", "0"},
        {"appclassv", "null"},    {"fullversion", ""},
        {"dotversion", ""},       {"same-version-text", "1"},
        {"pname", "java"},        {"lname", "java"},
        {"javaargs", "0"},        {"cpwildcard", "0"},
        {"javaw", "0"},           {"ergo", "0"},
    };
    for (const auto& [name, value] : fixedArguments) {
        EXPECT_EQ(call.fields.at(name), value) << name;
    }
}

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

TEST_F(LauncherProcessTest, EmptyConfigurationGivesOnlyTheLauncherAndItsPath) {
    bundle.writeConfig("");
    EXPECT_EQ(launchOnce().args, (std::vector<std::string>{bundle.executable, appPathArg()}));
}

TEST_F(LauncherProcessTest, CommandLineReplacesTheConfiguredArguments) {
    bundle.writeConfig("[ArgOptions]\narguments=$APPDIR/default\narguments=two\n");
    const std::vector<std::string> typed = {"-psn_0_1234", "a",           "$APPDIR",    "",
                                            "-PSN_1",      "line\nbreak", "\"quoted\"", "\xff\xfe"};
    const JliCall call = launchOnce(typed);
    EXPECT_EQ(call.args,
              (std::vector<std::string>{bundle.executable, appPathArg(), "a", "$APPDIR", "",
                                        "-PSN_1", "line\nbreak", "\"quoted\"", "\xff\xfe"}));
    // Only serial numbers: nothing is handed on, so the configured arguments stay.
    fs::remove(bundle.recordPath);
    EXPECT_EQ(launchOnce({"-psn_0_1"}).args,
              (std::vector<std::string>{bundle.executable, appPathArg(), bundle.appDir + "/default",
                                        "two"}));
}

TEST_F(LauncherProcessTest, MissingSplashIsDroppedWithAWarning) {
    bundle.writeConfig("[Application]\napp.splash=$APPDIR/none.png\n");
    EXPECT_EQ(launchOnce().args, (std::vector<std::string>{bundle.executable, appPathArg()}));
    const ProcessResult traced = bundle.run({}, {{"KELVOR_DEBUG", "true"}});
    EXPECT_EQ(traced.exitStatus, 0);
    EXPECT_TRUE(std::regex_search(
        traced.err, std::regex(R"(\n\[WARNING\] JvmLauncher\.cpp:\d+: Splash property ignored\. )"
                               R"(File ".*/Contents/app/none\.png" not found\n)")))
        << traced.err;
}

TEST_F(LauncherProcessTest, LibrarySearchPathForTheJvm) {
    bundle.writeConfig("");
    const std::string app = bundle.appDir;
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
        fs::remove(bundle.recordPath);
        EXPECT_EQ(
            launchOnce({}, {{"DYLD_LIBRARY_PATH", c.inherited}}).envValue("DYLD_LIBRARY_PATH"),
            c.seen);
    }
}

TEST_F(LauncherProcessTest, RuntimeSearch) {
    const std::string second = "Contents/Home/lib/jli/libjli.dylib";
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
    bundle.writeConfig("[Application]\napp.runtime=/nowhere\napp.runtime=" + configured + "\n");
    const ProcessResult found = bundle.run({}, {{"KELVOR_DEBUG", "true"}});
    EXPECT_EQ(found.exitStatus, 0);
    EXPECT_NE(found.err.find("jli lib: [" + configured + "/Contents/Home/lib/libjli.dylib]"),
              std::string::npos);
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
    EXPECT_NE(r.err.find("\nprobe.c:3: PROBE-VALID 3\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PROBE-NULL-FILE"), std::string::npos) << r.err;
    size_t emptyLibraryLines = 0;
    for (const std::string& line : splitLines(r.err)) {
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
        const std::string name = "kelvor-near-root-" + std::to_string(getpid());
        const std::string executable = parent + "/" + name;
        SCOPED_TRACE(executable);
        fs::copy_file(APPLAUNCHER, executable, fs::copy_options::overwrite_existing);
        work.write("Contents/app/" + name + ".cfg", "[Application]\n");
        ChildProcess child;
        child.args = {executable};
        child.workingDir = work.path();
        child.env = {{"KELVOR_DEBUG", std::nullopt}};
        const ProcessResult r = child.run();
        fs::remove(executable);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "Error opening \"/Contents/app/" + name +
                             ".cfg\" file: No such file or directory\n");
    }
}

TEST_F(LauncherProcessTest, EveryFailureIsOnePlainLine) {
    fs::remove(bundle.cfgPath);
    expectFailure("Error opening \"" + bundle.cfgPath + "\" file: No such file or directory");

    bundle.writeConfig("; comment\n\n[Application\napp.mainjar=x\n");
    expectFailure("Error parsing [" + bundle.cfgPath + "] file at 3: Missing ']' character");

    fs::remove(bundle.cfgPath);
    fs::create_directories(bundle.cfgPath);
    expectFailure("Error opening \"" + bundle.cfgPath + "\" file: Not a regular file");
    fs::remove(bundle.cfgPath);

    bundle.writeConfig("");
    fs::remove_all(bundle.root + "/Contents/runtime");
    expectFailure("Failed to find JVM in \"" + bundle.root + "/Contents/runtime\" directory.");

    bundle.writeConfig("[Application]\napp.runtime=$ROOTDIR/jre\n");
    expectFailure("Failed to find JVM in \"" + bundle.root + "/jre\" directory.");
}

TEST_F(LauncherProcessTest, RuntimeLibraryFailures) {
    bundle.writeConfig("");
    const std::string lib = bundle.defaultRuntimeLibrary();
    fs::remove(lib);
    bundle.installRuntime(STAND_IN_JLI_WITHOUT_ENTRY);
    expectLoaderFailure(
        "dlsym(" + lib + ", JLI_Launch) failed. Error: ", LoaderFailure::MISSING_SYMBOL, lib);

    fs::remove(lib);
    std::ofstream(lib) << std::string(200, 'x');
    expectLoaderFailure("dlopen(" + lib + ") failed. Error: ", LoaderFailure::NOT_A_LIBRARY, lib);

    // Only a regular file counts as a candidate: a directory there is passed over.
    fs::remove(lib);
    fs::create_directories(lib);
    expectFailure("Failed to find JVM in \"" + bundle.root + "/Contents/runtime\" directory.");
}

TEST_F(LauncherProcessTest, NonZeroLaunchStatusFails) {
    bundle.writeConfig("");
    for (const char* status : {"1", "-1", "255"}) {
        SCOPED_TRACE(status);
        const ProcessResult r = bundle.run({}, {{"STAND_IN_JLI_STATUS", status}});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "Failed to launch JVM\n");
    }
}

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
    ASSERT_EQ(actual.size(), expected.size()) << r.err;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(std::regex_match(actual[i], std::regex(expected[i])))
            << "line " << i << ": " << actual[i];
    }
}

TEST_F(LauncherProcessTest, ReenteredMainStartsTheStoredLaunchAgain) {
    bundle.writeConfig("[Application]\napp.mainclass=demo.Main\n");
    for (const char* how : {"same", "thread"}) {
        SCOPED_TRACE(how);
        fs::remove(bundle.recordPath);
        const ProcessResult r = bundle.run({"first-arg"}, {{"STAND_IN_JLI_REENTER", how}});
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, "");
        const JliRecord record = bundle.record();
        ASSERT_EQ(record.calls.size(), 2u);
        EXPECT_EQ(record.calls[1].args, record.calls[0].args);
        expectOnlyStandardFds(record.calls[0]);
        expectOnlyStandardFds(record.calls[1]);
        EXPECT_EQ(record.calls[0].args.back(), "first-arg");
        EXPECT_EQ(record.reentryStatuses, std::vector<int>{0});
    }
}

TEST_F(LauncherProcessTest, ReenteredLaunchReportsItsOwnFailure) {
    bundle.writeConfig("");
    const ProcessResult r =
        bundle.run({}, {{"STAND_IN_JLI_REENTER", "thread"}, {"STAND_IN_JLI_STATUS", "2"}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Failed to launch JVM\nFailed to launch JVM\n");
    EXPECT_EQ(bundle.record().reentryStatuses, std::vector<int>{1});
}

TEST_F(LauncherProcessTest, StartedThroughSymbolicLinksAndRelativePaths) {
    bundle.writeConfig("");
    const TempDir elsewhere;
    const std::string absolute = elsewhere.symlink("bin/absolute", bundle.executable);
    const std::string relative =
        elsewhere.symlink("bin/relative", fs::relative(bundle.executable, elsewhere / "bin"));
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
        ASSERT_EQ(record.calls[0].args.size(), 2u);
        EXPECT_EQ(fs::canonical(record.calls[0].args[0]), fs::canonical(bundle.executable));
        EXPECT_EQ(record.calls[0].args[1], "-Dkelvor.app-path=" + record.calls[0].args[0]);
    }
}

TEST_F(LauncherProcessTest, BundleNameWithSpacesAndNonAsciiBytes) {
    const Bundle odd("Dé mo", "dir with spaces");
    odd.installRuntime(STAND_IN_JLI);
    odd.writeConfig("[ArgOptions]\narguments=$APPDIR\n");
    const ProcessResult r = odd.run({});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const JliRecord record = odd.record();
    ASSERT_EQ(record.calls.size(), 1u);
    EXPECT_EQ(record.calls[0].args.back(), odd.appDir);
}

} // namespace
