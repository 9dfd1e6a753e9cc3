// applauncher-check on real bundles: the report each configuration must give, and agreement
// with the real launcher on the JVM command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CheckTool.h"
#include "ExecutableArch.h"
#include "Json.h"
#include "LaunchScenarios.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> warningLines(const std::string& report) {
    std::vector<std::string> result;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("warning: ", 0) == 0 || line.rfind("error: ", 0) == 0 ||
            line.rfind("note: ", 0) == 0) {
            result.push_back(line);
        }
    }
    return result;
}

class CheckToolTest : public ::testing::Test {
protected:
    void SetUp() override { prepareStartingBundle(bundle); }

    ProcessResult check(const std::vector<std::string>& options,
                        std::map<std::string, std::optional<std::string>> env = {}) const {
        return runCheck(options, env);
    }

    // The error, warning and note lines, with the bundle's location written as <root>.
    std::vector<std::string> findings(const ProcessResult& r) const {
        std::vector<std::string> result;
        for (const std::string& line : warningLines(r.out)) {
            result.push_back(replaceAll(line, bundle.root, "<root>"));
        }
        return result;
    }

    const Bundle bundle;
};

TEST_F(CheckToolTest, ReportsWhatTheParserDropsAndWhy) {
    struct Case {
        const char* name;
        std::string cfg;
        int status;
        std::vector<std::string> findings;
    } cases[] = {
        {"clean", "[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n", 0, {}},
        {"typical mistakes",
         "; comment\n"
         "app.version=1.0\n"
         "[Application]\n"
         "app.mainclass = demo.Main\n"
         "app.mainjar=$APPDIR/a.jar\n"
         "app.name=Demo\n"
         "App.MainJar=x\n"
         "my\\=name=v\n"
         "app.mainjar=$APPDIR/b.jar\n"
         "[application]\n"
         "java-options=-Xmx1g\n"
         "[JavaOptions]\n",
         1,
         {"warning: line 2: dropped, before any section: \"app.version\"",
          "warning: line 4: dropped, spaces around the name: \"app.mainclass \"; did you mean "
          "\"app.mainclass\"?",
          "warning: line 6: dropped, unknown property name: \"app.name\"",
          "warning: line 7: dropped, unknown property name: \"App.MainJar\"; did you mean "
          "\"app.mainjar\"?",
          "warning: line 8: dropped, an escaped '=' is part of the name: \"my\\\\=name\"",
          "warning: line 9: app.mainjar is given at lines 5, 9 in [Application]; only the last "
          "value is used",
          "error: line 9: main JAR \"<root>/Contents/app/b.jar\" does not exist or is no JAR file",
          "warning: line 10: unknown section [application]: its properties are dropped; did you "
          "mean \"Application\"?",
          "warning: line 11: dropped, in an unknown section: \"java-options\""}},
        {"carriage returns and a byte-order mark",
         "\xEF\xBB\xBF[Application]\r\napp.mainclass=demo.Main\r\n",
         1,
         {"error: line 1: the file starts with a byte-order mark, so the section header on this "
          "line is not seen and its properties are dropped; save the file as UTF-8 without a "
          "byte-order mark",
          "warning: line 1: the file has carriage-return line ends (first on this line), and each "
          "carriage return becomes part of its line; convert it to line-feed line ends, e.g. with "
          "dos2unix",
          "warning: line 1: dropped, before any section: \"\\ufeff[Application]\\x0d\"",
          "warning: line 2: dropped, before any section: \"app.mainclass\"",
          "error: nothing to run: no app.mainclass, app.mainjar or app.mainmodule, and no main "
          "class, -jar or -m in java-options"}},
        {"repeated sections",
         "[JavaOptions]\njava-options=-Xmx1g\n[Application]\napp.mainclass=demo.Main\n"
         "app.classpath=$APPDIR\n"
         "[JavaOptions]\njava-options=-Xmx2g\n[ArgOptions]\n[ArgOptions]\n",
         2,
         {"warning: line 6: section [JavaOptions] is given at lines 1, 6; only the one at line 6 "
          "is used",
          "warning: line 9: section [ArgOptions] is given at lines 8, 9; none of them holds a "
          "known property"}},
        {"missing files",
         "[Application]\napp.classpath=$APPDIR/a.jar:$APPDIR/b.jar\napp.modulepath=$APPDIR/mods\n"
         "app.splash=$APPDIR/splash.png\napp.mainmodule=m/M\n",
         2,
         {"warning: line 2: class path entry \"<root>/Contents/app/a.jar\" does not exist",
          "warning: line 2: class path entry \"<root>/Contents/app/b.jar\" does not exist",
          "warning: line 3: module path entry \"<root>/Contents/app/mods\" does not exist",
          "warning: line 4: splash screen image \"<root>/Contents/app/splash.png\" does not "
          "exist"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bundle.writeConfig(c.cfg);
        const ProcessResult r = check({bundle.root});
        EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
        EXPECT_EQ(findings(r), c.findings) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CheckToolTest, TextReportOfACleanApplication) {
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n"
                       "[ArgOptions]\narguments=x\n");
    const ProcessResult r = check({bundle.executable, "--", "-psn_0_1", "a\nb"});
    EXPECT_EQ(r.exitStatus, 0);
    const std::string arch = ExecutableArch::read(APPLAUNCHER).describe();
    EXPECT_EQ(replaceAll(r.out, bundle.root, "<root>"),
              "Launcher: <root>/Contents/MacOS/Demo\n"
              "Launcher version: " APPLAUNCHER_VERSION "\n"
              "Configuration: <root>/Contents/app/Demo.cfg\n"
              "Runtime directory: <root>/Contents/runtime\n"
              "Launcher library: <root>/Contents/runtime/Contents/Home/lib/libjli.dylib\n"
              "  loads: yes\n"
              "  architecture: " +
                  arch + " (launcher: " + arch +
                  ")\n"
                  "Library search path: DYLD_LIBRARY_PATH=<root>/Contents/app\n"
                  "JVM command line:\n"
                  "  <root>/Contents/MacOS/Demo\n"
                  "  -classpath\n"
                  "  <root>/Contents/app\n"
                  "  -Dkelvor.app-path=<root>/Contents/MacOS/Demo\n"
                  "  demo.Main\n"
                  "  a\\x0ab\n"
                  "Result: launches (0 errors, 0 warnings, 0 notes)\n");
}

// The version is read from the launcher's file, which is never run: a file without the version
// text (another program, or none) has no version, and the application is checked all the same.
TEST_F(CheckToolTest, LauncherVersionFromItsFile) {
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string text;
        std::optional<std::string> json;
    } cases[] = {
        {"the launcher", [] {}, APPLAUNCHER_VERSION, APPLAUNCHER_VERSION},
        {"another program",
         [&] {
             fs::copy_file(APPLAUNCHER_CHECK, bundle.executable,
                           fs::copy_options::overwrite_existing);
         },
         "unknown", std::nullopt},
        {"no launcher", [&] { fs::remove(bundle.executable); }, "unknown", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const ProcessResult text = check({bundle.root});
        EXPECT_NE(text.out.find("\nLauncher version: " + c.text + "\nConfiguration: "),
                  std::string::npos)
            << text.out;
        const JsonValue report = JsonValue::parse(check({"--json", bundle.root}).out);
        const JsonValue& version = report["launcherVersion"];
        EXPECT_EQ(version.kind, c.json ? JsonValue::STRING : JsonValue::NUL);
        EXPECT_EQ(version.text, c.json.value_or(""));
        EXPECT_EQ(report["jvmCommandLine"].items.size(), 5u);
    }
}

// Read from the file, the launcher's error names the loader step that would fail; loaded in a
// child (--load), it is the loader's own text.
TEST_F(CheckToolTest, LibraryFailuresAreTheLaunchersErrors) {
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
    const std::string lib = bundle.defaultRuntimeLibrary();
    bundle.installRuntime(STAND_IN_JLI_WITHOUT_ENTRY);
    ProcessResult r = check({bundle.root});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(findings(r),
              (std::vector<std::string>{
                  "error: the launcher library does not export JLI_Launch for the launcher's "
                  "architecture",
                  "error: dlsym(<root>/Contents/runtime/Contents/Home/lib/libjli.dylib, "
                  "JLI_Launch) failed. Error: the library does not export JLI_Launch"}));
    r = check({"--load", bundle.root});
    EXPECT_EQ(r.exitStatus, 1);
    const std::string loaderError =
        "dlsym(<root>/Contents/runtime/Contents/Home/lib/libjli.dylib, JLI_Launch) failed. Error: "
        "<root>/Contents/runtime/Contents/Home/lib/libjli.dylib: undefined symbol: JLI_Launch";
    EXPECT_EQ(findings(r),
              (std::vector<std::string>{
                  "error: the launcher library does not export JLI_Launch for the launcher's "
                  "architecture",
                  "error: loading the launcher library in a child process failed: " + loaderError,
                  "error: " + loaderError}));

    writeAarch64LibraryHeader(lib);
    r = check({"--json", bundle.root});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "");
    const JsonValue report = JsonValue::parse(r.out);
    const std::string arch = ExecutableArch::read(APPLAUNCHER).describe();
    EXPECT_EQ(report["launcherLibrary"]["architecture"].text, "ELF 64-bit aarch64");
    EXPECT_FALSE(report["launcherLibrary"]["loads"].boolean);
    EXPECT_EQ(report["warnings"].items.back()["kind"].text, "architecture-mismatch");
    EXPECT_EQ(report["warnings"].items.back()["severity"].text, "error");
    EXPECT_EQ(report["error"].text, "dlopen(" + lib +
                                        ") failed. Error: the library is built for ELF 64-bit "
                                        "aarch64, the launcher for " +
                                        arch);
}

TEST_F(CheckToolTest, EnvironmentTheRuntimeReads) {
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
    const ProcessResult r =
        check({"--json", bundle.root}, {{"JDK_JAVA_OPTIONS", "-Xint"},
                                        {"_JAVA_OPTIONS", ""},
                                        {"DYLD_LIBRARY_PATH", "/x:" + bundle.appDir}});
    EXPECT_EQ(r.exitStatus, 2);
    const JsonValue report = JsonValue::parse(r.out);
    EXPECT_EQ(report["runtimeEnvironment"]["JDK_JAVA_OPTIONS"].text, "-Xint");
    EXPECT_EQ(report["runtimeEnvironment"]["_JAVA_OPTIONS"].text, "");
    EXPECT_EQ(report["runtimeEnvironment"].members.size(), 2u);
    EXPECT_EQ(report["librarySearchPath"].kind, JsonValue::NUL);
    ASSERT_EQ(report["warnings"].items.size(), 2u);
    EXPECT_EQ(report["warnings"].items[0]["severity"].text, "warning");
    EXPECT_EQ(report["warnings"].items[1]["severity"].text, "note");
}

TEST_F(CheckToolTest, UsageErrors) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--json"},
                                                 {bundle.root, "extra"},
                                                 {"--bogus", bundle.root}}) {
        const ProcessResult r = check(args);
        EXPECT_EQ(r.exitStatus, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: applauncher-check"), std::string::npos);
    }
}

// The launcher's own error, and the command line it would hand to the runtime, for each scenario
// the check tool must predict; for a launch, exactly what the launcher handed the runtime.
class CheckScenarioTest : public ::testing::TestWithParam<LaunchScenario> {};

TEST_P(CheckScenarioTest, PredictsTheLauncher) {
    const LaunchScenario& scenario = GetParam();
    const Bundle bundle(scenario.bundleName, scenario.bundleParent);
    prepareStartingBundle(bundle);
    const ScenarioOutcome expected = scenario.prepare(bundle);
    std::vector<std::string> options = {bundle.root, "--"};
    options.insert(options.end(), expected.launcherArgs.begin(), expected.launcherArgs.end());
    options.insert(options.begin(), "--json");
    const ProcessResult r = runCheck(options, expected.env);
    EXPECT_EQ(r.exitStatus, expected.checkStatus) << r.out;
    EXPECT_EQ(r.err, "");
    const JsonValue report = JsonValue::parse(r.out);
    EXPECT_EQ(report["status"].number, expected.checkStatus);
    if (expected.launches == 0) {
        ASSERT_FALSE(expected.err.empty());
        EXPECT_EQ(report["error"].text, expected.err.substr(0, expected.err.size() - 1));
        EXPECT_EQ(report["jvmCommandLine"].items.size(), 0u);
    } else {
        const ProcessResult launched = bundle.run(expected.launcherArgs, expected.env);
        ASSERT_EQ(launched.exitStatus, 0) << launched.err;
        const JliRecord record = bundle.record();
        ASSERT_EQ(record.calls.size(), 1u);
        EXPECT_EQ(report["jvmCommandLine"].strings(), record.calls[0].args);
        EXPECT_EQ(report["jvmCommandLine"].strings(), expected.jvmArgs);
        EXPECT_EQ(report["librarySearchPath"]["value"].text,
                  *record.calls[0].envValue("DYLD_LIBRARY_PATH"));
    }
    if (expected.checkFindings) {
        options.erase(options.begin());
        EXPECT_EQ(warningLines(runCheck(options, expected.env).out), *expected.checkFindings);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CheckScenarioTest,
                         ::testing::ValuesIn(launchScenariosTagged(CHECK_TOOL)), scenarioName);

// The bundle named with a trailing '/' is the same bundle: the same error as without it.
TEST_F(CheckToolTest, BundleRootWithATrailingSlash) {
    const JsonValue plain = JsonValue::parse(check({"--json", bundle.root}).out);
    const ProcessResult r = check({"--json", bundle.root + "/"});
    EXPECT_EQ(r.exitStatus, 1);
    const JsonValue report = JsonValue::parse(r.out);
    EXPECT_EQ(report["status"].number, 1);
    EXPECT_EQ(report["error"].text, plain["error"].text);
    EXPECT_NE(report["error"].text, "");
    EXPECT_EQ(report["jvmCommandLine"].items.size(), 0u);
}

} // namespace
