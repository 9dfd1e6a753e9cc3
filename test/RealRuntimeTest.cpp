// The real launcher in a real bundle with a real Java runtime, made by jlink from the machine's
// JDK, running a tiny application.
#include <gtest/gtest.h>

#include <filesystem>

#include "Bundle.h"

namespace fs = std::filesystem;

namespace {

class RealRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(TEST_JAVA_RUNTIME).empty()) {
            GTEST_SKIP() << "No JDK found when the build was configured (set JAVA_HOME or put "
                            "javac on the PATH): the real-runtime test cannot run";
        }
        bundle = std::make_unique<Bundle>("Hello");
        fs::create_directories(bundle->root + "/Contents/runtime/Contents");
        fs::create_directory_symlink(TEST_JAVA_RUNTIME,
                                     bundle->root + "/Contents/runtime/Contents/Home");
        fs::copy_file(TEST_JAVA_APP_JAR, bundle->appDir + "/hello.jar");
        bundle->writeConfig("[Application]\n"
                            "app.classpath=$APPDIR/hello.jar\n"
                            "app.mainclass=Hello\n"
                            "[JavaOptions]\n"
                            "java-options=-Xss1m\n"
                            "[ArgOptions]\n"
                            "arguments=default argument\n");
    }

    std::string expectedOutput(const std::vector<std::string>& args) const {
        std::string out;
        for (const std::string& arg : args) {
            out += "arg: " + arg + "\n";
        }
        return out + "app-path: " + bundle->executable + "\nclass-path: " + bundle->appDir +
               "/hello.jar\n";
    }

    // The launcher's leaks are checked by the stand-in runs.
    ChildProcess command(const std::vector<std::string>& args,
                         std::map<std::string, std::optional<std::string>> env = {},
                         const std::string& program = "",
                         const std::string& workingDir = "") const {
        env.merge(Bundle::realJvmEnvironment());
        return bundle->command(args, env, program, workingDir);
    }

    ProcessResult run(const std::vector<std::string>& args) const { return command(args).run(); }

    std::unique_ptr<Bundle> bundle;
};

TEST_F(RealRuntimeTest, RunsTheApplicationWithItsArgumentsAndProperties) {
    const ProcessResult defaults = run({});
    EXPECT_EQ(defaults.exitStatus, 0) << defaults.err;
    EXPECT_EQ(defaults.out, expectedOutput({"default argument"}));
    EXPECT_EQ(defaults.err, "");

    const ProcessResult typed = run({"one", "two words", "$APPDIR"});
    EXPECT_EQ(typed.exitStatus, 0) << typed.err;
    EXPECT_EQ(typed.out, expectedOutput({"one", "two words", "$APPDIR"}));
}

TEST_F(RealRuntimeTest, ApplicationExitStatusIsTheProcessStatus) {
    const ProcessResult r = run({"exit=3"});
    EXPECT_EQ(r.exitStatus, 3) << r.err;
    EXPECT_EQ(r.out, expectedOutput({"exit=3"}));
}

// Started from inside its own bundle, and tracing into a pipe that nobody reads: the same
// application with the same output.
TEST_F(RealRuntimeTest, StartsFromItsAppDirectoryAndWithAClosedStandardError) {
    const ProcessResult fromAppDir = command({}, {}, "../MacOS/Hello", bundle->appDir).run();
    EXPECT_EQ(fromAppDir.exitStatus, 0) << fromAppDir.err;
    EXPECT_EQ(fromAppDir.out, expectedOutput({"default argument"}));

    ChildProcess traced = command({"exit=4"}, {{"KELVOR_DEBUG", "true"}});
    traced.stderrReaderGone = true;
    const ProcessResult r = traced.run();
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitStatus, 4);
    EXPECT_EQ(r.out, expectedOutput({"exit=4"}));
}

// The runtime returns 1 from the launch after it printed the stack trace; the launcher then
// reports the failed launch below it.
TEST_F(RealRuntimeTest, UncaughtExceptionEndsWithTheLaunchFailure) {
    const ProcessResult r = run({"throw"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "arg: throw\n");
    EXPECT_EQ(r.err.rfind("Exception in thread \"main\" java.lang.IllegalStateException: thrown "
                          "by the application\n",
                          0),
              0u)
        << r.err;
    const std::string last = "\nFailed to launch JVM\n";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
}

TEST_F(RealRuntimeTest, MissingMainClassIsTheRuntimesOwnFailure) {
    bundle->writeConfig("[Application]\napp.classpath=$APPDIR/hello.jar\napp.mainclass=NoSuch\n");
    const ProcessResult r = run({});
    EXPECT_EQ(r.exitStatus, 1);
    // Exactly the runtime's two lines: a sanitizer report also ends the process with status 1.
    EXPECT_EQ(r.err, "Error: Could not find or load main class NoSuch\n"
                     "Caused by: java.lang.ClassNotFoundException: NoSuch\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
