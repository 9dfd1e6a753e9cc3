// applauncher-check on a bundle with a real Java runtime, made by jlink from the machine's JDK,
// and a real JAR: what the check says of the runtime's environment and of its class-data
// archive, shown against what the real launcher does.
#include <gtest/gtest.h>

#include <filesystem>

#include "CheckTool.h"
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

class CheckRealRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(TEST_JAVA_RUNTIME).empty()) {
            GTEST_SKIP() << "No JDK found when the build was configured: no real runtime to check";
        }
        fs::create_directories(bundle.root + "/Contents/runtime/Contents");
        fs::copy_file(TEST_JAVA_APP_JAR, bundle.appDir + "/hello.jar");
        bundle.writeConfig("[Application]\napp.classpath=$APPDIR/hello.jar\napp.mainclass=Hello\n");
    }

    void linkRuntime() const { fs::create_directory_symlink(TEST_JAVA_RUNTIME, home()); }

    std::string home() const { return bundle.root + "/Contents/runtime/Contents/Home"; }

    std::vector<std::string> findings(const std::vector<std::string>& options,
                                      const std::map<std::string, std::optional<std::string>>& env,
                                      int expectedStatus) const {
        const ProcessResult r = runCheck(options, env);
        EXPECT_EQ(r.exitStatus, expectedStatus) << r.out << r.err;
        std::vector<std::string> result;
        const nlohmann::json report = nlohmann::json::parse(r.out);
        for (const nlohmann::json& finding : report["warnings"]) {
            result.push_back(finding["severity"].get<std::string>() + " " +
                             finding["kind"].get<std::string>());
        }
        return result;
    }

    const Bundle bundle{"Hello"};
};

// The runtime leaves JDK_JAVA_OPTIONS to the java command: an option there that would stop it
// changes nothing when the launcher starts it, and the check says so in a note.
TEST_F(CheckRealRuntimeTest, JdkJavaOptionsIsIgnoredAndOnlyNoted) {
    linkRuntime();
    std::map<std::string, std::optional<std::string>> env = Bundle::realJvmEnvironment();
    env["JDK_JAVA_OPTIONS"] = "--no-such-option";
    const ProcessResult launched = bundle.run({"a"}, env);
    EXPECT_EQ(launched.exitStatus, 0) << launched.err;
    EXPECT_EQ(launched.out.rfind("arg: a\n", 0), 0u);
    EXPECT_EQ(findings({"--json", "--load", bundle.root}, env, 0),
              std::vector<std::string>{"note ignored-environment"});

    // The same option where the runtime does read it stops the launch; the check warns.
    env = Bundle::realJvmEnvironment();
    env["JAVA_TOOL_OPTIONS"] = "-XX:NoSuchFlag";
    const ProcessResult stopped = bundle.run({"a"}, env);
    EXPECT_NE(stopped.exitStatus, 0);
    EXPECT_EQ(findings({"--json", bundle.root}, env, 2),
              std::vector<std::string>{"warning runtime-environment"});
}

// jlink makes no class-data archive unless asked (the test runtime is made with one, and comes
// also without it); the runtime's own -Xshare:dump adds one to a copy of it, and the note goes
// away.
TEST_F(CheckRealRuntimeTest, RuntimeWithoutClassDataArchiveIsNoted) {
    fs::copy(TEST_JAVA_RUNTIME_WITHOUT_BASE_ARCHIVE, home(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_FALSE(fs::exists(home() + "/lib/server/classes.jsa"));
    EXPECT_EQ(findings({"--json", bundle.root}, {}, 0),
              std::vector<std::string>{"note no-cds-archive"});

    ChildProcess dump;
    dump.args = {home() + "/bin/java", "-Xshare:dump"};
    const ProcessResult dumped = dump.run();
    ASSERT_EQ(dumped.exitStatus, 0) << dumped.err;
    ASSERT_TRUE(fs::is_regular_file(home() + "/lib/server/classes.jsa"));
    EXPECT_EQ(findings({"--json", bundle.root}, {}, 0), std::vector<std::string>{});
    const ProcessResult launched = bundle.run({}, Bundle::realJvmEnvironment());
    EXPECT_EQ(launched.exitStatus, 0) << launched.err;
}

// A runtime that jlink made on Linux names its launcher library libjli.so only: the check gives
// the command that makes the link the Linux launcher loads, and that command makes it start.
TEST_F(CheckRealRuntimeTest, TheLinkTheHintGivesMakesALinuxRuntimeStart) {
    fs::copy(TEST_JAVA_RUNTIME_WITHOUT_BASE_ARCHIVE, home(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(home() + "/lib/libjli.dylib");
    const ProcessResult r = runCheck({"--json", bundle.root});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    const std::string message =
        nlohmann::json::parse(r.out)["warnings"].at(0)["message"].get<std::string>();
    const std::string lead = "make the link with: ";
    ASSERT_NE(message.find(lead), std::string::npos) << message;
    const std::string command = message.substr(message.find(lead) + lead.size());
    EXPECT_EQ(command, "ln -s libjli.so " + home() + "/lib/libjli.dylib");

    ChildProcess shell;
    shell.args = {"/bin/sh", "-c", command};
    ASSERT_EQ(shell.run().exitStatus, 0);
    EXPECT_EQ(findings({"--json", bundle.root}, {}, 0),
              std::vector<std::string>{"note no-cds-archive"});
    const ProcessResult launched = bundle.run({"a"}, Bundle::realJvmEnvironment());
    EXPECT_EQ(launched.exitStatus, 0) << launched.err;
    EXPECT_EQ(launched.out.rfind("arg: a\n", 0), 0u) << launched.out;
}

// The main class is looked up in the real JAR that jar made; a class it lacks is an error that
// the JVM would report too, while the launcher itself has nothing to fail with.
TEST_F(CheckRealRuntimeTest, MainClassIsLookedUpInTheRealJar) {
    linkRuntime();
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR/hello.jar\napp.mainclass=NoSuch\n");
    const ProcessResult r = runCheck({"--json", bundle.root});
    EXPECT_EQ(r.exitStatus, 1);
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_TRUE(report["error"].is_null());
    EXPECT_EQ(report["warnings"].at(0)["kind"].get<std::string>(), "main-class-not-found");
    EXPECT_TRUE(report["launcherLibrary"]["loads"].get<bool>());
    const ProcessResult launched = bundle.run({}, Bundle::realJvmEnvironment());
    EXPECT_EQ(launched.exitStatus, 1);
    EXPECT_NE(launched.err.find("Could not find or load main class NoSuch"), std::string::npos);
}

} // namespace
