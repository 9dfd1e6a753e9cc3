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

TEST(ChildProcessTest, ChildHasOnlyTheStandardDescriptors) {
    // Open across exec in this process, and still not handed to the child.
    const int inheritable = open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    ChildProcess child;
    child.args = {"/bin/sh", "-c", "ls /proc/$$/fd; readlink /proc/$$/fd/0"};
    const ProcessResult r = child.run();
    close(inheritable);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "0\n1\n2\n/dev/null\n");
}

} // namespace
