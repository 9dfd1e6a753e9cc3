// The macOS build's signing rule (cmake/MacOSSigning.cmake), run as the configure runs it: the
// codesign arguments for an identity and entitlements, and the refusal to sign with a real
// identity and entitlements that let a debugger attach.
#include <gtest/gtest.h>

#include <regex>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

const std::string sourceDir = SOURCE_DIR;
const std::string entryDir = sourceDir + "/macosx/native/entry";
const std::string development = entryDir + "/applauncher.entitlements";
const std::string distribution = entryDir + "/applauncher-distribution.entitlements";
const std::string developerId = "Developer ID Application: Example (ABCDE12345)";

ProcessResult runRule(const std::string& identity, const std::string& entitlements) {
    ChildProcess cmake;
    cmake.args = {CMAKE_PROGRAM, "-DKELVOR_CODESIGN_IDENTITY=" + identity,
                  "-DKELVOR_CODESIGN_ENTITLEMENTS=" + entitlements, "-P",
                  sourceDir + "/cmake/MacOSSigning.cmake"};
    return cmake.run();
}

// CMake wraps the lines of its error messages; the words are what counts.
std::string words(const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

TEST(SigningRuleTest, RealIdentityIsTimestampedAndAdHocIsNot) {
    const struct {
        std::string identity;
        std::string entitlements;
        std::vector<std::string> arguments;
    } cases[] = {
        {"-",
         development,
         {"--force", "--sign", "-", "--options", "runtime", "--entitlements", development}},
        {"-",
         distribution,
         {"--force", "--sign", "-", "--options", "runtime", "--entitlements", distribution}},
        {developerId,
         distribution,
         {"--force", "--sign", developerId, "--options", "runtime", "--entitlements", distribution,
          "--timestamp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity + " " + c.entitlements);
        const ProcessResult r = runRule(c.identity, c.entitlements);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(splitLines(r.err), c.arguments);
    }
}

TEST(SigningRuleTest, RealIdentityWithTheDebuggingRightFailsNamingTheDistributionFile) {
    const ProcessResult r = runRule(developerId, development);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(words(r.err).find(
                  "Signing as \"" + developerId + "\" with " + development +
                  ", which holds com.apple.security.get-task-allow: notarization refuses it. "
                  "Sign what you ship with -DKELVOR_CODESIGN_ENTITLEMENTS=" +
                  distribution),
              std::string::npos)
        << r.err;
}

// The right given as false is no right; the rule reads the value, not the key alone.
TEST(SigningRuleTest, DebuggingRightSetToFalsePasses) {
    TempDir dir;
    std::string text = readFile(development);
    const std::string key = "<key>com.apple.security.get-task-allow</key>\n    <true/>";
    ASSERT_NE(text.find(key), std::string::npos);
    text.replace(text.find(key), key.size(),
                 "<key>com.apple.security.get-task-allow</key>\n    <false/>");
    const std::string entitlements = dir.write("false.entitlements", text);
    const ProcessResult r = runRule(developerId, entitlements);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(splitLines(r.err).back(), "--timestamp");
}

TEST(SigningRuleTest, MissingEntitlementsFileFails) {
    const ProcessResult r = runRule("-", entryDir + "/missing.entitlements");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(words(r.err).find("The entitlements file " + entryDir +
                                "/missing.entitlements does not exist"),
              std::string::npos)
        << r.err;
}

} // namespace
