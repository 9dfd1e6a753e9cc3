// The README's instructions run as written: the test takes them from the README itself, so the
// two cannot drift apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Bundle.h"
#include "ChildProcess.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// The body of the first fenced block after the line `heading`; "" when there is none.
std::string fencedBlockAfter(const std::string& text, const std::string& heading) {
    const size_t section = text.find("\n" + heading + "\n");
    const std::string fence = "\n```\n";
    const size_t open = text.find(fence, section);
    if (section == std::string::npos || open == std::string::npos) {
        return "";
    }
    const size_t body = open + fence.size();
    const size_t close = text.find(fence, body - 1);
    return close == std::string::npos ? "" : text.substr(body, close + 1 - body);
}

// A copy of the repository as the demo workflow leaves it, as far as the block uses it.
void makeRepositoryAfterTheDemo(const TempDir& repository) {
    repository.mkdirs("build/demo");
    fs::copy_file(APPLAUNCHER, repository / "build/demo/applauncher");
    repository.symlink("demo", SOURCE_DIR "/demo");
}

} // namespace

TEST(ReadmeTest, MakingABundleByHandRunsAsWritten) {
    if (std::string(JAR_TOOL).empty()) {
        GTEST_SKIP() << "No JDK found when the build was configured (set JAVA_HOME or put javac "
                        "on the PATH)";
    }
    const std::string block =
        fencedBlockAfter(readFile(SOURCE_DIR "/README.md"), "### Making a bundle by hand");
    ASSERT_NE(block, "");
    TempDir repository;
    makeRepositoryAfterTheDemo(repository);
    ChildProcess shell;
    shell.args = {"/bin/bash", "-euo", "pipefail", "-c", block};
    shell.env = Bundle::realJvmEnvironment();
    shell.env["PATH"] = fs::path(JAR_TOOL).parent_path().string() + ":/usr/bin:/bin";
    shell.workingDir = repository.path();
    const ProcessResult made = shell.run();
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const std::string launcher =
        fs::canonical(repository / "build/by-hand/Demo.app/Contents/MacOS/Demo").string();
    EXPECT_EQ(made.out, "Hello, you! Started by the launcher at " + launcher + " with no style.\n");

    ChildProcess again;
    again.args = {launcher, "Ada", "Grace"};
    again.env = Bundle::realJvmEnvironment();
    const ProcessResult greeted = again.run();
    EXPECT_EQ(greeted.exitStatus, 0) << greeted.err;
    EXPECT_EQ(greeted.out,
              "Hello, Ada and Grace! Started by the launcher at " + launcher + " with no style.\n");
}
