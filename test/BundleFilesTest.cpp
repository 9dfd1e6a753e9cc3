// The check's one way into the bundle's files: links followed as the launcher follows them, or
// judged as links from the bundle's root as signing judges them; every read spent from the
// budget; what the bundle occupies on disk measured by allocated blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "checker/formats/BundleFiles.h"

namespace {

using Resolve = BundleFiles::Resolve;
using Failure = BundleFiles::Failure;

// One GiB, 1000 entries and an hour are far more than any test here uses, so a failure under this
// budget comes from the path or the size limit asked for, not from a spent budget.
CheckBudget plenty() {
    return CheckBudget(uint64_t(1) << 30, 1000, CheckBudget::Clock::now() + std::chrono::hours(1));
}

// A bundle whose Contents holds a file, and links of every sort the two ways judge apart.
class BundleFilesTest : public ::testing::Test {
protected:
    // The outside directory stands beside Demo.app in the scratch directory, so a read that
    // returns its text has left the bundle. Each link leads there, or elsewhere, in a different
    // way: absolute, relative, by way of another link, or through "/".
    BundleFilesTest() {
        dir.write("outside/secret", "the outside's secret");
        dir.write("Demo.app/Contents/Resources/inside.txt", "inside");
        dir.symlink("Demo.app/Contents/Resources/root", "/");
        // Counted from Resources, the three steps pass Contents and Demo.app and end in the
        // scratch directory, so up/outside/secret names the outside file.
        dir.symlink("Demo.app/Contents/Resources/up", "../../..");
        dir.symlink("Demo.app/Contents/Resources/outside", dir / "outside");
        dir.symlink("Demo.app/Contents/Resources/second", "outside");
        // A link to itself has no final target: following it must end in an error rather than go
        // on for ever.
        dir.symlink("Demo.app/Contents/Resources/loop", "loop");
        dir.symlink("Demo.app/Contents/Resources/alias.txt", "inside.txt");
        dir.mkdirs("Demo.app/Contents/Resources/dir");
    }

    std::string contents(const std::string& relative) const {
        return dir / ("Demo.app/Contents/" + relative);
    }

    TempDir dir;
    // Declared between dir and files on purpose: members are built in this order, and files needs
    // both the path from dir and this budget, which its reads are charged to.
    CheckBudget budget = plenty();
    BundleFiles files{dir / "Demo.app", budget};
};

// Each row reads one path both ways. As the launcher, links are followed wherever they lead, even
// out of the bundle. As signed, the first link on the way ends the read, even one to a file
// inside, such as alias.txt. The last row has no link, but its three ".." steps climb from
// Resources to the scratch directory, so it is refused as OUTSIDE instead.
TEST_F(BundleFilesTest, LinksAsTheLauncherAndAsSigningSeeThem) {
    struct Case {
        std::string relative;
        std::optional<std::string> asLauncher; // the bytes, or nothing when none are read
        std::optional<Failure::Kind> asSigned; // why none are read as signed; nothing: read
    } cases[] = {
        {"Resources/inside.txt", "inside", std::nullopt},
        {"Resources/alias.txt", "inside", Failure::THROUGH_LINK},
        {"Resources/outside/secret", "the outside's secret", Failure::THROUGH_LINK},
        {"Resources/second/secret", "the outside's secret", Failure::THROUGH_LINK},
        {"Resources/up/outside/secret", "the outside's secret", Failure::THROUGH_LINK},
        {"Resources/root" + (dir / "outside/secret"), "the outside's secret",
         Failure::THROUGH_LINK},
        {"Resources/loop", std::nullopt, Failure::THROUGH_LINK},
        {"Resources/loop/x", std::nullopt, Failure::THROUGH_LINK},
        {"Resources/dir", std::nullopt, Failure::NOT_REGULAR},
        {"Resources/missing", std::nullopt, Failure::NOT_FOUND},
        {"Resources/../../../outside/secret", "the outside's secret", Failure::OUTSIDE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        const BundleFiles::Bytes launcher =
            files.readWhole(contents(c.relative), Resolve::AS_LAUNCHER, 1000, "the test");
        if (c.asLauncher) {
            EXPECT_EQ(launcher.failure, std::nullopt);
            EXPECT_EQ(launcher.bytes, *c.asLauncher);
        } else {
            // Only the presence of a failure is checked on this side; the table holds no kind for
            // it.
            EXPECT_TRUE(launcher.failure);
        }
        const BundleFiles::Bytes signedRead =
            files.readWhole(contents(c.relative), Resolve::AS_SIGNED, 1000, "the test");
        if (c.asSigned) {
            ASSERT_TRUE(signedRead.failure);
            EXPECT_EQ(signedRead.failure->kind, *c.asSigned) << signedRead.failure->text;
            EXPECT_EQ(signedRead.bytes, "");
        } else {
            EXPECT_EQ(signedRead.failure, std::nullopt);
            // The literal is enough because inside.txt is the only row that can be read as signed.
            EXPECT_EQ(signedRead.bytes, "inside");
        }
    }
}

// The failure text names the link itself, Contents/Resources/root, and not the full path asked
// for, so a reader learns which component to look at.
TEST_F(BundleFilesTest, ALinkOnTheWayIsNamed) {
    const BundleFiles::Bytes read =
        files.readWhole(contents("Resources/root/etc/passwd"), Resolve::AS_SIGNED, 1 << 20, "x");
    ASSERT_TRUE(read.failure);
    EXPECT_EQ(read.failure->text, contents("Resources/root") + " is a symbolic link");
}

TEST_F(BundleFilesTest, ListsAndLinkTargetsWithoutFollowing) {
    const std::optional<std::vector<BundleFiles::Entry>> listed =
        files.list(contents("Resources"), Resolve::AS_SIGNED, "the test");
    ASSERT_TRUE(listed);
    std::vector<std::string> shown;
    for (const BundleFiles::Entry& entry : *listed) {
        // An entry is typed by what it is itself: "outside" leads to a directory, yet shows as
        // "outside@" and not "outside/".
        shown.push_back(entry.name + (entry.type == BundleFiles::Entry::LINK        ? "@"
                                      : entry.type == BundleFiles::Entry::DIRECTORY ? "/"
                                                                                    : ""));
    }
    // The comparison depends on order: the entries must come back sorted by name, although the
    // fixture made them in another order.
    EXPECT_EQ(shown, (std::vector<std::string>{"alias.txt@", "dir/", "inside.txt", "loop@",
                                               "outside@", "root@", "second@", "up@"}));
    // The same link gives no listing as signed, but as the launcher it is followed and "/" is
    // listed.
    EXPECT_EQ(files.list(contents("Resources/root"), Resolve::AS_SIGNED, "x"), std::nullopt);
    EXPECT_TRUE(files.list(contents("Resources/root"), Resolve::AS_LAUNCHER, "x"));
    // The target comes back as the text stored in the link, not resolved to a path. A regular
    // file, or a path that passes through a link to one, gives nothing.
    EXPECT_EQ(files.linkTarget(contents("Resources/up"), "x"), "../../..");
    EXPECT_EQ(files.linkTarget(contents("Resources/inside.txt"), "x"), std::nullopt);
    EXPECT_EQ(files.linkTarget(contents("Resources/second/secret"), "x"), std::nullopt);
}

// No process has the pipe open for writing, so a plain blocking open for reading would hang this
// test instead of failing it.
TEST_F(BundleFilesTest, AFifoIsNoFileAndIsNotWaitedOn) {
    dir.fifo("Demo.app/Contents/Resources/pipe");
    for (const Resolve how : {Resolve::AS_LAUNCHER, Resolve::AS_SIGNED}) {
        const BundleFiles::Bytes read = files.readWhole(contents("Resources/pipe"), how, 10, "x");
        ASSERT_TRUE(read.failure);
        EXPECT_EQ(read.failure->kind, Failure::NOT_REGULAR);
    }
}

// Every byte read is spent; once the budget is spent, nothing more is read and it says who
// stopped where.
TEST(BundleFilesBudgetTest, ReadsSpendAndStopWhenItIsSpent) {
    const TempDir dir;
    const std::string big = dir.write("Demo.app/Contents/big", std::string(3000, 'b'));
    const std::string small = dir.write("Demo.app/Contents/small", "s");
    // Room for one read of the 3000-byte file but not for two: after the first at most 2000 bytes
    // are left, so the second whole read must be refused.
    CheckBudget budget(5000, 100, CheckBudget::Clock::now() + std::chrono::hours(1));
    const BundleFiles files(dir / "Demo.app", budget);
    EXPECT_EQ(files.readWhole(big, Resolve::AS_SIGNED, 10000, "the reader").bytes.size(), 3000u);
    EXPECT_EQ(budget.bytesSpent(), 3000u);
    EXPECT_EQ(files.readStart(big, Resolve::AS_SIGNED, 8, "the reader").bytes, "bbbbbbbb");
    const BundleFiles::Bytes again =
        files.readWhole(big, Resolve::AS_SIGNED, 10000, "the JAR reader");
    ASSERT_TRUE(again.failure);
    EXPECT_EQ(again.failure->kind, Failure::BUDGET_SPENT);
    ASSERT_TRUE(budget.stop());
    EXPECT_EQ(*budget.stop(), "what the JAR reader had left to read at " + big +
                                  ", and everything after it: the check has read and hashed the "
                                  "5000 bytes it reads of this bundle at the most");
    // Even a one-byte file is refused now: once the budget has stopped, a smaller request does not
    // start it again.
    EXPECT_TRUE(files.readWhole(small, Resolve::AS_SIGNED, 10, "x").failure);
}

TEST(BundleFilesBudgetTest, TooLargeIsRefusedUnread) {
    const TempDir dir;
    const std::string file = dir.write("Demo.app/Contents/file", std::string(100, 'x'));
    CheckBudget budget = plenty();
    const BundleFiles files(dir / "Demo.app", budget);
    // The limit is one byte below the file's size, and the zero bytes spent below show that the
    // size is judged before anything is read.
    const BundleFiles::Bytes read = files.readWhole(file, Resolve::AS_LAUNCHER, 99, "x");
    ASSERT_TRUE(read.failure);
    EXPECT_EQ(read.failure->kind, Failure::TOO_LARGE);
    EXPECT_EQ(read.failure->text, "it is larger than 99 bytes");
    EXPECT_EQ(budget.bytesSpent(), 0u);
}

// A sparse file of 1 GiB occupies next to nothing: the bound follows what is on disk.
TEST(BundleFilesBudgetTest, WhatTheBundleOccupiesIsItsAllocatedBlocks) {
    const TempDir dir;
    const std::string sparse = dir.write("Demo.app/Contents/sparse", "");
    // Lengthens the empty file to 1 GiB without writing data. Counted by length, the bundle would
    // exceed the 2 MiB upper bound below; counted by blocks, it stays near the 1 MiB of data.
    ASSERT_EQ(truncate(sparse.c_str(), off_t(1) << 30), 0);
    dir.write("Demo.app/Contents/MacOS/data", std::string(1 << 20, 'd'));
    dir.symlink("Demo.app/Contents/link", "/");
    CheckBudget budget = plenty();
    const uint64_t allocated = BundleFiles::allocatedBytes(dir / "Demo.app", budget);
    EXPECT_GE(allocated, uint64_t(1) << 20);
    EXPECT_LT(allocated, uint64_t(2) << 20);
    // The link to "/" counts as one entry and is not entered, and Demo.app itself is not counted.
    EXPECT_EQ(budget.entriesSpent(), 5u); // Contents, sparse, MacOS, data, link
}

TEST(CheckBudgetTest, BoundsAndDeadline) {
    EXPECT_EQ(CheckBudget::bytesFor(0), CheckBudget::spareBytes);
    EXPECT_EQ(CheckBudget::bytesFor(1000), 8000 + CheckBudget::spareBytes);
    // Eight times this size would overflow 64 bits, so the result stays at the maximum instead of
    // wrapping to a small budget.
    EXPECT_EQ(CheckBudget::bytesFor(UINT64_MAX), UINT64_MAX);
    CheckBudget late(1000, 1000, CheckBudget::Clock::now() - std::chrono::seconds(1));
    bool refused = false;
    // The deadline has already passed, but the refusal may come at any of the first 100 calls.
    // They spend at most 100 of the 1000 entries, so only the time limit can be the cause.
    for (int i = 0; i < 100 && !refused; ++i) {
        refused = !late.spendEntries(1, "the reader", "/x");
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(late.stop(),
              "what the reader had left to read at /x, and everything after it: the check reached "
              "its time limit");
    CheckBudget few(1000, 2, CheckBudget::Clock::now() + std::chrono::hours(1));
    // Spending exactly the limit is allowed; the next entry is what stops the budget.
    EXPECT_TRUE(few.spendEntries(2, "r", "/a"));
    EXPECT_FALSE(few.spendEntries(1, "r", "/b"));
    // None of the 1000 bytes has been spent, yet this is refused too: one stop covers entries and
    // bytes alike. The text keeps naming /b, where the first refusal happened, and not /c.
    EXPECT_FALSE(few.spendBytes(1, "r", "/c"));
    EXPECT_EQ(few.stop(), "what r had left to read at /b, and everything after it: the check has "
                          "visited the 2 entries it visits at the most");
}

} // namespace
