// The one reader of whole files: regular files only, the caller's bound, links as asked, and
// no FIFO, device or directory that could block or flood the reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "TempDir.h"
#include "common/FileReader.h"

namespace fs = std::filesystem;

namespace {

TEST(FileReaderTest, WholeFilesWithinTheirBound) {
    const TempDir dir;
    std::string bytes = "stale";
    // The readers return a failure, so false means success. A file of exactly the bound is
    // accepted, and the old content of `bytes` is replaced. The explicit length 3 is needed
    // because the literal would otherwise end at its NUL byte.
    EXPECT_FALSE(FileReader::readWhole(dir.write("f", std::string("a\0b", 3)), 3, bytes));
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    EXPECT_FALSE(FileReader::readWhole(dir.write("empty", ""), 0, bytes));
    EXPECT_EQ(bytes, "");
    // One byte over the bound is a failure that delivers nothing, rather than the first two bytes
    // of the file.
    EXPECT_EQ(FileReader::readWhole(dir / "f", 2, bytes), std::string("Larger than 2 bytes"));
    EXPECT_EQ(bytes, "");
}

TEST(FileReaderTest, NothingButRegularFiles) {
    const TempDir dir;
    const std::string target = dir.write("target", "content");
    fs::create_symlink(target, dir / "link");
    std::string bytes;
    // The expected text is a prefix because the rest of an open() error is the system's own
    // wording. The same link appears twice: with NO_LINKS the open itself fails, with FOLLOW_LINKS
    // its target is read.
    const struct Case {
        std::string path;
        FileReader::Links links;
        std::optional<std::string> failure; // a prefix
    } cases[] = {
        {dir.fifo("fifo"), FileReader::FOLLOW_LINKS, "Not a regular file"},
        {"/dev/zero", FileReader::FOLLOW_LINKS, "Not a regular file"},
        {dir.path(), FileReader::FOLLOW_LINKS, "Not a regular file"},
        {dir / "missing", FileReader::FOLLOW_LINKS,
         "open(" + dir / "missing" + ") failed. Error: "},
        {dir / "link", FileReader::NO_LINKS, "open(" + dir / "link" + ") failed. Error: "},
        {dir / "link", FileReader::FOLLOW_LINKS, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const FileReader::Failure failure = FileReader::readWhole(c.path, 1 << 20, bytes, c.links);
        ASSERT_EQ(failure.has_value(), c.failure.has_value()) << failure.value_or("");
        if (failure) {
            EXPECT_EQ(failure->rfind(*c.failure, 0), 0u) << *failure;
        }
    }
    uint64_t size = 0;
    // The other two entry points must refuse such files as well: a FIFO without a writer could
    // block the open, and /dev/zero has no end at which the chunks would stop.
    EXPECT_TRUE(FileReader::readRange(dir / "fifo", 0, 10, bytes, size));
    EXPECT_TRUE(FileReader::readChunks("/dev/zero", [](const char*, size_t) {}));
}

TEST(FileReaderTest, RangesAndChunks) {
    const TempDir dir;
    std::string content;
    // 5 bytes more than 3 MiB, so that the length is no multiple of the chunk size. The values
    // step by 7 and so run through all 256 byte values, NUL included.
    for (int i = 0; i < (3 << 20) + 5; ++i) {
        content += static_cast<char>(i * 7);
    }
    const std::string path = dir.write("big", content);
    std::string bytes;
    uint64_t size = 0;
    // A range that reaches past the end is cut, not refused: of the 10 bytes asked for, the last 3
    // come back, and `size` reports the whole file. A start beyond the end also succeeds, with no
    // bytes.
    EXPECT_FALSE(FileReader::readRange(path, content.size() - 3, 10, bytes, size));
    EXPECT_EQ(bytes, content.substr(content.size() - 3));
    EXPECT_EQ(size, content.size());
    EXPECT_FALSE(FileReader::readRange(path, content.size() + 10, 10, bytes, size));
    EXPECT_EQ(bytes, "");
    std::string streamed;
    size_t largest = 0;
    EXPECT_FALSE(FileReader::readChunks(path, [&](const char* data, size_t n) {
        streamed.append(data, n);
        largest = std::max(largest, n);
    }));
    EXPECT_EQ(streamed, content);
    // Chunks reach 1 MiB and never exceed it, so this file takes at least four calls.
    EXPECT_EQ(largest, size_t(1) << 20);
}

} // namespace
