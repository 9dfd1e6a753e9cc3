// The child-process harness itself: what the whole-process tests rely on to see a hang as a
// failure and to count the launcher's open descriptors.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "ChildProcess.h"

namespace {

TEST(ChildProcessTest, KillsAChildThatOutlivesItsTimeout) {
    ChildProcess child;
    child.args = {"/bin/sh", "-c", "echo started; exec sleep 30"};
    child.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = child.run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGKILL);
    EXPECT_EQ(r.exitStatus, -1);
    EXPECT_EQ(r.out, "started\n");
}

TEST(ChildProcessTest, AChildWithinItsTimeoutEndsNormally) {
    ChildProcess child;
    child.args = {"/bin/sh", "-c", "echo out; echo err >&2; exit 7"};
    child.timeout = std::chrono::seconds(60);
    const ProcessResult r = child.run();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

// The memory bounds of the check's hostile inputs are read from this figure.
TEST(ChildProcessTest, TellsTheChildsPeakResidentMemory) {
    ChildProcess small;
    small.args = {"/bin/sh", "-c", "exit 0"};
    ChildProcess large;
    // dd reads into one buffer of the block size, so every byte of it becomes resident.
    large.args = {"/bin/dd", "if=/dev/zero", "of=/dev/null", "bs=64M", "count=1"};
    const size_t mib = 1 << 20;
    const ProcessResult smallRun = small.run();
    const ProcessResult largeRun = large.run();
    ASSERT_EQ(largeRun.exitStatus, 0) << largeRun.err;
    // The fork's copy of this process counts too: a sanitizer build's is large.
    const size_t ownPeak = ownMaxResidentBytes();
    EXPECT_GT(smallRun.maxResidentBytes, 0u);
    EXPECT_LT(smallRun.maxResidentBytes, ownPeak + 16 * mib);
    EXPECT_GE(largeRun.maxResidentBytes, 64 * mib);
    EXPECT_LT(largeRun.maxResidentBytes, ownPeak + 96 * mib);
}

TEST(ChildProcessTest, ChildHasOnlyTheStandardDescriptors) {
    // Open across exec in this process, and still not handed to the child.
    const int inheritable = open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    ChildProcess child;
#ifdef __APPLE__
    // No /proc: the shell tries each descriptor below its limit, then compares 0 with /dev/null
    // (bash, which takes descriptors above 9; its errors go to /dev/null, and fd 2 stays open).
    child.args = {"/bin/bash", "-c",
                  "exec 2>/dev/null; n=$(ulimit -n); fd=0; "
                  "while [ $fd -lt $n ] && [ $fd -lt 1024 ]; do "
                  "true <&$fd && echo $fd; fd=$((fd + 1)); done; "
                  "[ /dev/fd/0 -ef /dev/null ] && echo /dev/null"};
#else
    child.args = {"/bin/sh", "-c", "ls /proc/$$/fd; readlink /proc/$$/fd/0"};
#endif
    const ProcessResult r = child.run();
    close(inheritable);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "0\n1\n2\n/dev/null\n");
}

} // namespace
