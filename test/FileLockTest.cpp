// What whole runs cannot show at will of the builder's lock: a start's look at it, and the files
// that are no lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "TempDir.h"
#include "common/FileLock.h"

namespace fs = std::filesystem;

namespace {

// A start's look (isHeld) holds the lock shared for a moment; a builder that tries then must
// still get it, and one that is held for real turns a second taker away.
TEST(FileLockTest, ALookDoesNotTurnATakerAway) {
    const TempDir dir;
    const CacheFiles::Directory held = CacheFiles::openDirectory(dir.path());
    const std::string path = dir.write("build.lock", "");
    const int look = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(look, LOCK_SH), 0);
    EXPECT_FALSE(FileLock(held, "build.lock", 0).held());
    std::thread release([look] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(look);
    });
    const FileLock taken(held, "build.lock", 500);
    release.join();
    EXPECT_TRUE(taken.held());
    EXPECT_TRUE(FileLock::isHeld(held, "build.lock"));
    EXPECT_FALSE(FileLock(held, "build.lock", 50).held());
}

TEST(FileLockTest, OnlyAPrivateRegularFileIsALock) {
    const TempDir dir;
    const CacheFiles::Directory held = CacheFiles::openDirectory(dir.path());
    fs::create_symlink(dir.write("target", ""), dir / "link");
    EXPECT_FALSE(FileLock(held, "link", 0).held());
    dir.mkdirs("directory");
    EXPECT_FALSE(FileLock(held, "directory", 0).held());
    const std::string open = dir.write("open", "");
    fs::permissions(open, fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(FileLock(held, "open", 0).held());
    EXPECT_FALSE(FileLock::isHeld(held, "missing"));
    EXPECT_TRUE(FileLock(held, "new.lock", 0).held());
}

} // namespace
