/*
 * Checks how SysInfo filters the command arguments, finds the running executable, follows symbolic
 * links, and reads and sets environment variables. Some tests call it in this process, with
 * runningExecutable as an independent answer to compare with; others start a copy of the probe
 * through links and read the path and arguments it prints. The argument vector, working directory
 * and environment belong to the whole process, so the tests that change them put them back or
 * clear them before the next one runs.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <mach-o/dyld.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>

#ifdef __APPLE__
#include <libproc.h>
#endif

#include "ChildProcess.h"
#include "RawMessage.h"
#include "TempDir.h"
#include "common/ErrorHandling.h"
#include "common/SysInfo.h"

namespace {

std::vector<char> terminated(const std::string& path) {
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    return buffer;
}

std::string realPathOf(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

// The canonical path of this test's executable, as the system tells it apart from the call
// under test.
std::string runningExecutable() {
#ifdef __APPLE__
    char path[PROC_PIDPATHINFO_MAXSIZE];
    return proc_pidpath(getpid(), path, sizeof(path)) > 0 ? realPathOf(path) : "";
#else
    return realPathOf("/proc/self/exe");
#endif
}

// Sets SysInfo::argc and argv for one test and puts them back afterwards.
class SysInfoArgsTest : public ::testing::Test {
protected:
    void TearDown() override {
        SysInfo::argc = savedArgc;
        SysInfo::argv = savedArgv;
    }
    // SysInfo::argv ends up pointing into args by way of pointers, so args must stay alive and
    // unchanged until the test's last call. The closing null is not counted: 2 arguments give argc
    // 2 and 3 pointers.
    void setArgs(std::vector<std::string>& args) {
        pointers.clear();
        for (std::string& arg : args) {
            pointers.push_back(arg.data());
        }
        pointers.push_back(nullptr);
        SysInfo::argc = static_cast<int>(args.size());
        SysInfo::argv = pointers.data();
    }
    const int savedArgc = SysInfo::argc;
    char** const savedArgv = SysInfo::argv;
    std::vector<char*> pointers;
};

TEST_F(SysInfoArgsTest, ProcessSerialNumbersAreDroppedWhereverTheyStand) {
    // Only entries that begin with exactly "-psn_" go: index 1 and index 4. Other letter case, or
    // the prefix further in, is kept, as is the empty text, so 6 of the 8 remain, or 5 without the
    // program name.
    std::vector<std::string> args = {
        "/X.app/Contents/MacOS/X", "-psn_0_1234", "a", "", "-psn_x", "b", "-PSN_1", "x-psn_1"};
    setArgs(args);
    EXPECT_EQ(SysInfo::getCommandArgs(SysInfo::WITH_PROGRAM_NAME),
              (tstring_array{"/X.app/Contents/MacOS/X", "a", "", "b", "-PSN_1", "x-psn_1"}));
    EXPECT_EQ(SysInfo::getCommandArgs(SysInfo::WITHOUT_PROGRAM_NAME),
              (tstring_array{"a", "", "b", "-PSN_1", "x-psn_1"}));
    // Any value but 1 keeps the program name, negative and extreme ones included.
    for (const int value : {-1, 9, INT_MIN, INT_MAX}) {
        EXPECT_EQ(
            SysInfo::getCommandArgs(static_cast<SysInfo::CommandArgProgramNameMode>(value)).size(),
            6u)
            << value;
    }
}

TEST_F(SysInfoArgsTest, ProgramNameThatLooksLikeASerialNumberIsDropped) {
    std::vector<std::string> args = {"-psn_program", "a"};
    setArgs(args);
    // The filter runs over the program name as well, so asking to keep it still leaves just "a".
    EXPECT_EQ(SysInfo::getCommandArgs(SysInfo::WITH_PROGRAM_NAME), tstring_array{"a"});
}

TEST_F(SysInfoArgsTest, EmptyBeforeTheEntryHasSetThem) {
    SysInfo::argc = 0;
    SysInfo::argv = nullptr;
    EXPECT_TRUE(SysInfo::getCommandArgs(SysInfo::WITH_PROGRAM_NAME).empty());
    EXPECT_TRUE(SysInfo::getCommandArgs(SysInfo::WITHOUT_PROGRAM_NAME).empty());
}

TEST(ExecutablePathStandInTest, SizeProtocol) {
    uint32_t size = 0;
    // A null buffer with size 0 is the query: it fails and stores the needed size, closing null
    // included.
    ASSERT_EQ(_NSGetExecutablePath(nullptr, &size), -1);
    ASSERT_GT(size, 1u);
    std::vector<char> exact(size, 'x');
    uint32_t tooSmall = size - 1;
    EXPECT_EQ(_NSGetExecutablePath(exact.data(), &tooSmall), -1);
    EXPECT_EQ(tooSmall, size);
    EXPECT_EQ(exact[0], 'x') << "a buffer that is too small is left alone";
    uint32_t fits = size;
    ASSERT_EQ(_NSGetExecutablePath(exact.data(), &fits), 0);
    EXPECT_EQ(exact.back(), '\0');
    EXPECT_EQ(std::strlen(exact.data()), size - 1u);
    EXPECT_EQ(realPathOf(exact.data()), runningExecutable());
    // A positive result keeps a missing size pointer apart from the -1 of a small buffer.
    EXPECT_GT(_NSGetExecutablePath(exact.data(), nullptr), 0);
}

TEST(ProcessModulePathTest, IsTheAbsolutePathOfThisExecutable) {
    const std::string path = SysInfo::getProcessModulePath();
    EXPECT_EQ(path[0], '/');
    EXPECT_EQ(realPathOf(path), runningExecutable());
}

TEST(RealPathTest, FollowsLinksFromTheLinksOwnDirectory) {
    const TempDir dir;
    const std::string exe = dir.write("lib/x", "binary");
    dir.mkdirs("bin");
    // A relative target is joined to the link's own directory and not tidied. chain1 leads to
    // bin/relative, whose target ../lib/x is then joined to bin, giving bin/../lib/x rather than
    // lib/x. An absolute target replaces the path whole.
    struct Case {
        std::string start;
        std::string expected;
    } cases[] = {
        {exe, exe},
        {dir.symlink("bin/absolute", exe), exe},
        {dir.symlink("bin/relative", "../lib/x"), dir / "bin/../lib/x"},
        {dir.symlink("chain1", "bin/relative"), dir / "bin/../lib/x"},
        {dir.symlink("bin/chain2", dir / "chain1"), dir / "bin/../lib/x"},
        {dir.symlink("dotted", "./lib/x"), dir / "./lib/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(SysInfo::getRealPath(terminated(c.start)), c.expected);
    }
}

TEST(RealPathTest, LinkInTheCurrentDirectoryStaysRelative) {
    const TempDir dir;
    dir.write("target", "");
    dir.symlink("link", "target");
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // A link named without a directory has nothing to join its target to, so the result gets no
    // "./" or absolute prefix.
    const std::string result = SysInfo::getRealPath(terminated("link"));
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(result, "target");
}

TEST(RealPathTest, LoopsAndMissingPathsRaise) {
    const TempDir dir;
    // a points to b by an absolute path and b back to a by a relative one, so the loop covers both
    // kinds of target; self is a loop of one link.
    const std::string loopStart = dir.symlink("a", dir / "b");
    dir.symlink("b", "a");
    dir.symlink("self", "self");
    EXPECT_EQ(rawMessageOf([&] { SysInfo::getRealPath(terminated(loopStart)); }),
              "readlink(" + loopStart + ") failed. Error: Too many levels of symbolic links");
    EXPECT_EQ(rawMessageOf([&] { SysInfo::getRealPath(terminated(dir / "self")); }),
              "readlink(" + dir / "self" + ") failed. Error: Too many levels of symbolic links");
    EXPECT_EQ(rawMessageOf([&] { SysInfo::getRealPath(terminated(dir / "missing")); }),
              "lstat(" + dir / "missing" + ") failed. Error: No such file or directory");
    // The link itself exists, so the error names the target it leads to, not the link.
    dir.symlink("dangling", "gone");
    EXPECT_EQ(rawMessageOf([&] { SysInfo::getRealPath(terminated(dir / "dangling")); }),
              "lstat(" + dir / "gone" + ") failed. Error: No such file or directory");
}

TEST(RealPathTest, LongTargetsAreReadWhole) {
    const TempDir dir;
    std::string longName = "t";
    // Each step adds 201 characters, so the length goes from 1 to 1609 in 8 steps. It comes from
    // depth because a single name of that size would exceed the file system's limit.
    while (longName.size() < 1500) {
        longName += "/" + std::string(200, 'n');
    }
    const std::string target = dir.write(longName, "");
    ASSERT_GT(target.size(), 1024u);
    EXPECT_EQ(SysInfo::getRealPath(terminated(dir.symlink("long", target))), target);
}

// Starts the probe through links in a scratch directory and reads the path it reports: always
// the canonical one, whatever the links, dot components and doubled separators on the way.
TEST(ProcessModulePathTest, StartedThroughLinksOrARelativePath) {
    const TempDir dir;
    const std::string probe = dir / "bin/probe";
    std::filesystem::create_directories(dir / "bin");
    // A copy, not a link, so the executable's canonical path lies in the scratch directory; the
    // expected values hold only if dir's own path has no links in it.
    std::filesystem::copy_file(SYSINFO_PROBE, probe);
    dir.symlink("abs-link", probe);
    dir.symlink("apps/rel-link", "../bin/probe");
    dir.symlink("chain", "apps/rel-link");
    // Puts a link in the middle of a path: linked-apps/rel-link leads to apps/rel-link and from
    // there, by ../bin/probe, to bin/probe.
    dir.symlink("linked-apps", "apps");
    struct Case {
        std::string program;
        std::string expected;
    } cases[] = {
        {probe, probe},
        {"bin/probe", dir / "bin/probe"},
        {"./bin/probe", probe},
        {".//bin/../bin/./probe", probe},
        {dir / "abs-link", probe},
        {"apps/rel-link", probe},
        {"chain", probe},
        {dir / "linked-apps/rel-link", probe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ChildProcess child;
        child.args = {c.program, "-psn_0_42", "arg"};
        child.workingDir = dir.path();
        const ProcessResult r = child.run();
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        // The serial number argument is missing from the output because the probe prints what
        // getCommandArgs leaves.
        EXPECT_EQ(r.out, c.expected + "\narg\n");
    }
}

class EnvVariableTest : public ::testing::Test {
protected:
    void TearDown() override { unsetenv(name); }
    const char* const name = "LAUNCHER_TEST_VARIABLE";
};

TEST_F(EnvVariableTest, SetEmptyAndUnsetAreDistinct) {
    EXPECT_FALSE(SysInfo::isEnvVariableSet(name));
    // The fallback answers for an unset variable only; once set to "", the variable gives its own
    // empty value.
    EXPECT_EQ(SysInfo::getEnvVariable(std::nothrow, name, "fallback"), "fallback");
    EXPECT_EQ(rawMessageOf([] { SysInfo::getEnvVariable("LAUNCHER_TEST_VARIABLE"); }),
              "getenv(LAUNCHER_TEST_VARIABLE) failed. Variable not set");
    SysInfo::setEnvVariable(name, "");
    EXPECT_TRUE(SysInfo::isEnvVariableSet(name));
    EXPECT_EQ(SysInfo::getEnvVariable(std::nothrow, name, "fallback"), "");
    EXPECT_EQ(SysInfo::getEnvVariable(name), "");
    SysInfo::setEnvVariable(name, "one");
    SysInfo::setEnvVariable(name, "two");
    EXPECT_EQ(SysInfo::getEnvVariable(name), "two");
}

TEST_F(EnvVariableTest, RefusedNamesRaiseWithTheLibraryText) {
    EXPECT_EQ(rawMessageOf([] { SysInfo::setEnvVariable("", "v"); }),
              "setenv(, v) failed. Error: Invalid argument");
    EXPECT_EQ(rawMessageOf([] { SysInfo::setEnvVariable("A=B", "v"); }),
              "setenv(A=B, v) failed. Error: Invalid argument");
    // Shows that the refused name was not split at its equals sign into a variable A; this counts
    // on A being unset beforehand.
    EXPECT_FALSE(SysInfo::isEnvVariableSet("A"));
}

} // namespace
