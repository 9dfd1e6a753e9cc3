// The one reader of whole files: regular files only, the caller's bound, links as asked, and
// no FIFO, device or directory that could block or flood the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "TempDir.h"
#include "common/FileReader.h"

namespace fs = std::filesystem;

namespace {

// What a result says, in one text that a failed expectation prints whole.
std::string described(const FileReader::Result& result) {
    if (result.ok()) {
        return "ok";
    }
    const FileReader::Failure& failure = result.failure();
    return std::string(failure.step == FileReader::Failure::OPENING ? "opening" : "reading") +
           ", errno " + std::to_string(failure.error) + ": " + failure.text;
}

TEST(FileReaderTest, WholeFilesWithinTheirBound) {
    const TempDir dir;
    std::string bytes = "stale";
    EXPECT_EQ(described(FileReader::readWhole(dir.write("f", std::string("a\0b", 3)), 3, bytes)),
              "ok");
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    EXPECT_EQ(described(FileReader::readWhole(dir.write("empty", ""), 0, bytes)), "ok");
    EXPECT_EQ(bytes, "");
    const FileReader::Result tooLarge = FileReader::readWhole(dir / "f", 2, bytes);
    EXPECT_EQ(described(tooLarge), "reading, errno 0: Larger than 2 bytes");
    EXPECT_EQ(tooLarge.failure().reason(), "Larger than 2 bytes");
    EXPECT_EQ(bytes, "");
}

// Each refusal names its step and its errno beside its text, so that a caller can say it in
// words of its own; "Error: " is followed by the C library's text of that errno.
TEST(FileReaderTest, NothingButRegularFiles) {
    const TempDir dir;
    const std::string target = dir.write("target", "content");
    fs::create_symlink(target, dir / "link");
    std::string bytes;
    const auto openFailed = [](const std::string& path, int error) {
        return "opening, errno " + std::to_string(error) + ": open(" + path +
               ") failed. Error: " + std::strerror(error);
    };
    const struct Case {
        std::string path;
        FileReader::Links links;
        std::string result;
    } cases[] = {
        {dir.fifo("fifo"), FileReader::FOLLOW_LINKS, "opening, errno 0: Not a regular file"},
        {"/dev/zero", FileReader::FOLLOW_LINKS, "opening, errno 0: Not a regular file"},
        {dir.path(), FileReader::FOLLOW_LINKS, "opening, errno 0: Not a regular file"},
        {dir / "missing", FileReader::FOLLOW_LINKS, openFailed(dir / "missing", ENOENT)},
        {dir / "link", FileReader::NO_LINKS, openFailed(dir / "link", ELOOP)},
        {dir / "link", FileReader::FOLLOW_LINKS, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(described(FileReader::readWhole(c.path, 1 << 20, bytes, c.links)), c.result);
        uint64_t size = 0;
        EXPECT_EQ(described(FileReader::readRange(c.path, 0, 10, bytes, size, c.links)), c.result);
        EXPECT_EQ(described(FileReader::readChunks(
                      c.path, [](const char*, size_t) {}, c.links)),
                  c.result);
        Descriptor file(dup(0));
        EXPECT_EQ(described(FileReader::openRegular(c.path, file, c.links)), c.result);
        EXPECT_EQ(file.get() >= 0, c.result == "ok");
    }
    const FileReader::Result missing = FileReader::readWhole(dir / "missing", 1, bytes);
    EXPECT_EQ(missing.failure().reason(), std::strerror(ENOENT));
}

// The descriptor of an opened file reads it, and is closed with its owner unless released.
TEST(FileReaderTest, OpenedFilesAreOwnedUntilReleased) {
    const TempDir dir;
    const std::string path = dir.write("f", "content");
    const auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
    int closedWithItsOwner = -1;
    {
        Descriptor file;
        ASSERT_TRUE(FileReader::openRegular(path, file).ok());
        closedWithItsOwner = file.get();
        char bytes[16] = {};
        EXPECT_EQ(pread(file.get(), bytes, sizeof(bytes), 0), 7);
        EXPECT_STREQ(bytes, "content");
        EXPECT_NE(fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);
        const Descriptor moved(std::move(file));
        EXPECT_EQ(moved.get(), closedWithItsOwner);
    }
    EXPECT_FALSE(isOpen(closedWithItsOwner));

    Descriptor kept;
    ASSERT_TRUE(FileReader::openRegular(path, kept).ok());
    const int released = kept.release();
    EXPECT_EQ(kept.get(), -1);
    Descriptor replaced;
    ASSERT_TRUE(FileReader::openRegular(path, replaced).ok());
    const int closedWhenReplaced = replaced.get();
    replaced = Descriptor(released);
    EXPECT_FALSE(isOpen(closedWhenReplaced));
    EXPECT_EQ(replaced.get(), released);
}

TEST(FileReaderTest, RangesAndChunks) {
    const TempDir dir;
    std::string content;
    for (int i = 0; i < (3 << 20) + 5; ++i) {
        content += static_cast<char>(i * 7);
    }
    const std::string path = dir.write("big", content);
    std::string bytes;
    uint64_t size = 0;
    EXPECT_TRUE(FileReader::readRange(path, content.size() - 3, 10, bytes, size).ok());
    EXPECT_EQ(bytes, content.substr(content.size() - 3));
    EXPECT_EQ(size, content.size());
    EXPECT_TRUE(FileReader::readRange(path, content.size() + 10, 10, bytes, size).ok());
    EXPECT_EQ(bytes, "");
    std::string streamed;
    size_t largest = 0;
    EXPECT_TRUE(FileReader::readChunks(path, [&](const char* data, size_t n) {
                    streamed.append(data, n);
                    largest = std::max(largest, n);
                }).ok());
    EXPECT_EQ(streamed, content);
    EXPECT_EQ(largest, size_t(1) << 20);
}

} // namespace
