// applauncher-check on real bundles: the report each configuration must give, and agreement
// with the real launcher on the JVM command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Bundle.h"
#include "ExecutableArch.h"
#include "Json.h"

namespace fs = std::filesystem;

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<std::string> warningLines(const std::string& report) {
    std::vector<std::string> result;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("warning: ", 0) == 0 || line.rfind("error: ", 0) == 0) {
            result.push_back(line);
        }
    }
    return result;
}

class CheckToolTest : public ::testing::Test {
protected:
    void SetUp() override { bundle.installRuntime(STAND_IN_JLI); }

    ProcessResult check(const std::vector<std::string>& options,
                        std::map<std::string, std::optional<std::string>> env = {}) const {
        ChildProcess child;
        child.args = {APPLAUNCHER_CHECK};
        child.args.insert(child.args.end(), options.begin(), options.end());
        child.env = {{"DYLD_LIBRARY_PATH", std::nullopt},
                     {"JAVA_TOOL_OPTIONS", std::nullopt},
                     {"_JAVA_OPTIONS", std::nullopt},
                     {"JDK_JAVA_OPTIONS", std::nullopt}};
        for (const auto& [name, value] : env) {
            child.env[name] = value;
        }
        return child.run();
    }

    // The warning and error lines, with the bundle's location written as <root>.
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
        {"clean", "[Application]\napp.mainclass=demo.Main\n", 0, {}},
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
         2,
         {"warning: line 2: dropped, before any section: \"app.version\"",
          "warning: line 4: dropped, spaces around the name: \"app.mainclass \"; did you mean "
          "\"app.mainclass\"?",
          "warning: line 6: dropped, unknown property name: \"app.name\"",
          "warning: line 7: dropped, unknown property name: \"App.MainJar\"; did you mean "
          "\"app.mainjar\"?",
          "warning: line 8: dropped, an escaped '=' is part of the name: \"my\\=name\"",
          "warning: line 9: app.mainjar is given at lines 5, 9 in [Application]; only the last "
          "value is used",
          "warning: line 10: unknown section [application]: its properties are dropped; did you "
          "mean \"Application\"?",
          "warning: line 11: dropped, in an unknown section: \"java-options\"",
          "warning: main JAR \"<root>/Contents/app/b.jar\" does not exist"}},
        {"carriage returns and a byte-order mark",
         "\xEF\xBB\xBF[Application]\r\napp.mainclass=demo.Main\r\n",
         2,
         {"warning: line 1: the file starts with a byte-order mark, which spoils its first line",
          "warning: line 1: ends in a carriage return, which becomes part of the line",
          "warning: line 1: dropped, before any section: \"\xEF\xBB\xBF[Application]\\x0d\"",
          "warning: line 2: ends in a carriage return, which becomes part of the line",
          "warning: line 2: dropped, before any section: \"app.mainclass\"",
          "warning: no app.mainclass, app.mainjar or app.mainmodule: nothing to run"}},
        {"repeated sections",
         "[JavaOptions]\njava-options=-Xmx1g\n[Application]\napp.mainclass=M\n"
         "[JavaOptions]\njava-options=-Xmx2g\n[ArgOptions]\n[ArgOptions]\n",
         2,
         {"warning: line 5: section [JavaOptions] is given at lines 1, 5; only the one at line 5 "
          "is used",
          "warning: line 8: section [ArgOptions] is given at lines 7, 8; none of them holds a "
          "known property"}},
        {"missing files",
         "[Application]\napp.classpath=$APPDIR/a.jar:$APPDIR/b.jar\napp.modulepath=$APPDIR/mods\n"
         "app.splash=$APPDIR/splash.png\napp.mainmodule=m/M\n",
         2,
         {"warning: class path entry \"<root>/Contents/app/a.jar\" does not exist",
          "warning: class path entry \"<root>/Contents/app/b.jar\" does not exist",
          "warning: module path entry \"<root>/Contents/app/mods\" does not exist",
          "warning: splash screen image \"<root>/Contents/app/splash.png\" does not exist"}},
        {"parse error",
         "[Application]\napp.name=x\n[JavaOptions\n",
         1,
         {"warning: line 2: dropped, unknown property name: \"app.name\"",
          "error: Error parsing [<root>/Contents/app/Demo.cfg] file at 3: Missing ']' "
          "character"}},
        {"no runtime",
         "[Application]\napp.mainclass=M\napp.runtime=$ROOTDIR/jre\n",
         1,
         {"error: Failed to find JVM in \"<root>/jre\" directory."}},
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
    bundle.writeConfig("[Application]\napp.mainclass=demo.Main\n[ArgOptions]\narguments=x\n");
    const ProcessResult r = check({bundle.executable, "--", "-psn_0_1", "a\nb"});
    EXPECT_EQ(r.exitStatus, 0);
    const std::string arch = ExecutableArch::read(APPLAUNCHER).describe();
    EXPECT_EQ(replaceAll(r.out, bundle.root, "<root>"),
              "Launcher: <root>/Contents/MacOS/Demo\n"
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
                  "  -Dkelvor.app-path=<root>/Contents/MacOS/Demo\n"
                  "  demo.Main\n"
                  "  a\\x0ab\n"
                  "Result: launches (0 warnings)\n");
}

TEST_F(CheckToolTest, LibraryFailuresAreTheLaunchersErrors) {
    bundle.writeConfig("[Application]\napp.mainclass=M\n");
    const std::string lib = bundle.defaultRuntimeLibrary();
    fs::remove(lib);
    bundle.installRuntime(STAND_IN_JLI_WITHOUT_ENTRY);
    ProcessResult r = check({bundle.root});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(findings(r), std::vector<std::string>{
                               "error: dlsym(<root>/Contents/runtime/Contents/Home/lib/"
                               "libjli.dylib, JLI_Launch) failed. Error: <root>/Contents/runtime/"
                               "Contents/Home/lib/libjli.dylib: undefined symbol: JLI_Launch"});

    fs::remove(lib);
    std::string header(64, '\0');
    header.replace(0, 6,
                   "\x7f"
                   "ELF\x02\x01");
    header[18] = static_cast<char>(183); // aarch64
    std::ofstream(lib, std::ios::binary) << header;
    r = check({"--json", bundle.root});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "");
    const JsonValue report = JsonValue::parse(r.out);
    EXPECT_EQ(report["launcherLibrary"]["architecture"].text, "ELF 64-bit aarch64");
    EXPECT_FALSE(report["launcherLibrary"]["loads"].boolean);
    EXPECT_EQ(report["warnings"].items.back()["kind"].text, "architecture-mismatch");
    EXPECT_EQ(report["error"].text.rfind("dlopen(" + lib + ") failed. Error: ", 0), 0u);
}

TEST_F(CheckToolTest, EnvironmentTheRuntimeReads) {
    bundle.writeConfig("[Application]\napp.mainclass=M\n");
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
    EXPECT_EQ(report["warnings"].items.size(), 2u);
}

TEST_F(CheckToolTest, UsageErrors) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--json"}, {bundle.root, "extra"}}) {
        const ProcessResult r = check(args);
        EXPECT_EQ(r.exitStatus, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: applauncher-check"), std::string::npos);
    }
}

TEST_F(CheckToolTest, MissingConfigurationIsAnError) {
    const ProcessResult r = check({"--json", bundle.root + "/"});
    EXPECT_EQ(r.exitStatus, 1);
    const JsonValue report = JsonValue::parse(r.out);
    EXPECT_EQ(report["status"].number, 1);
    EXPECT_EQ(report["error"].text,
              "Error opening \"" + bundle.cfgPath + "\" file: No such file or directory");
    EXPECT_EQ(report["jvmCommandLine"].items.size(), 0u);
}

// The configurations of the whole-process tests: the check tool must predict exactly the
// command line that the launcher hands to the runtime.
TEST_F(CheckToolTest, AgreesWithTheLauncherOnTheJvmCommandLine) {
    std::ofstream(bundle.appDir + "/splash.png") << "png";
    struct Case {
        std::string cfg;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"[Application]\napp.mainjar=$APPDIR/first.jar\napp.mainjar=$APPDIR/main.jar\n"
         "app.mainclass=demo.Main\napp.mainmodule=demo/demo.Main\napp.modulepath=$APPDIR/mods\n"
         "app.modulepath=$ROOTDIR/more mods\napp.classpath=$APPDIR/a.jar\n"
         "app.classpath=$BINDIR/b.jar\napp.splash=$APPDIR/splash.png\napp.version=1.0\n"
         "[JavaOptions]\njava-options=-Xmx512m\njava-options=-Dkey=a value\n"
         "[ArgOptions]\narguments=--verbose\narguments=$APPDIR\n",
         {}},
        {"[ArgOptions]\narguments=$APPDIR/default\narguments=two\n",
         {"-psn_0_1234", "a", "$APPDIR", "", "-PSN_1", "line\nbreak", "\"quoted\""}},
        {"[ArgOptions]\narguments=$APPDIR/default\n", {"-psn_0_1"}},
        {"[Application]\napp.splash=$APPDIR/none.png\napp.mainclass=M\n", {}},
        {"[Application]\r\napp.mainclass=demo.Main\r\n[JavaOptions]\njava-options=-Xss1m\n"
         "[JavaOptions]\n[Launcher]\napp.splash=x\n",
         {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cfg);
        bundle.writeConfig(c.cfg);
        fs::remove(bundle.recordPath);
        const ProcessResult launched = bundle.run(c.args);
        ASSERT_EQ(launched.exitStatus, 0) << launched.err;
        const JliRecord record = bundle.record();
        ASSERT_EQ(record.calls.size(), 1u);

        std::vector<std::string> options = {"--json", bundle.root, "--"};
        options.insert(options.end(), c.args.begin(), c.args.end());
        const JsonValue report = JsonValue::parse(check(options).out);
        EXPECT_EQ(report["jvmCommandLine"].strings(), record.calls[0].args);
        EXPECT_EQ(report["librarySearchPath"]["value"].text,
                  *record.calls[0].envValue("DYLD_LIBRARY_PATH"));
    }
}

TEST(ExecutableArchTest, ReadsElfAndMachOHeaders) {
    const TempDir dir;
    auto bytes = [](std::initializer_list<int> values) {
        std::string text;
        for (int v : values) {
            text += static_cast<char>(v);
        }
        return text + std::string(64, '\0');
    };
    struct Case {
        const char* name;
        std::string header;
        std::string expected;
    } cases[] = {
        {"elf x86-64",
         bytes({0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 62, 0}),
         "ELF 64-bit x86-64"},
        {"elf arm 32",
         bytes({0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 40, 0}),
         "ELF 32-bit arm"},
        {"elf big-endian",
         bytes({0x7f, 'E', 'L', 'F', 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 183}),
         "ELF 64-bit aarch64"},
        {"mach-o arm64", bytes({0xcf, 0xfa, 0xed, 0xfe, 0x0c, 0, 0, 0x01}), "Mach-O arm64"},
        {"mach-o x86_64", bytes({0xcf, 0xfa, 0xed, 0xfe, 0x07, 0, 0, 0x01}), "Mach-O x86_64"},
        {"universal", bytes({0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 2, 0x01, 0, 0, 0x07, 0, 0, 0,   3, 0,
                             0,    0,    0,    0,    0, 0, 0, 0, 0,    0, 0, 0x01, 0, 0, 0x0c}),
         "Mach-O x86_64, Mach-O arm64"},
        {"java class file", bytes({0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 61}), "unknown"},
        {"text", "#!/bin/sh\n", "unknown"},
        {"empty", "", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecutableArch::read(dir.write(c.name, c.header)).describe(), c.expected);
    }
    EXPECT_EQ(ExecutableArch::read(dir / "missing").describe(), "unknown");
}

TEST(ExecutableArchTest, UniversalLauncherSharesAnArchitectureWithAThinRuntime) {
    ExecutableArch universal{{"Mach-O x86_64", "Mach-O arm64"}};
    ExecutableArch arm{{"Mach-O arm64"}};
    ExecutableArch elf{{"ELF 64-bit x86-64"}};
    EXPECT_TRUE(universal.sharesArchitectureWith(arm));
    EXPECT_TRUE(arm.sharesArchitectureWith(universal));
    EXPECT_FALSE(arm.sharesArchitectureWith(elf));
    EXPECT_FALSE(ExecutableArch{}.sharesArchitectureWith(ExecutableArch{}));
}

TEST(ExecutableArchTest, SliceMatchingTheLauncher) {
    const ExecutableArch universal{{"Mach-O x86_64", "Mach-O arm64"}};
    struct Case {
        ExecutableArch launcher;
        std::optional<std::string> expected;
    } cases[] = {
        {ExecutableArch{{"Mach-O arm64"}}, "Mach-O arm64"},
        {ExecutableArch{{"Mach-O x86_64"}}, "Mach-O x86_64"},
        {ExecutableArch{{"Mach-O arm64", "Mach-O x86_64"}}, "Mach-O x86_64"},
        {ExecutableArch{{"ELF 64-bit aarch64"}}, std::nullopt},
        {ExecutableArch{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher.describe());
        EXPECT_EQ(universal.sliceMatching(c.launcher), c.expected);
    }
}

} // namespace
