// The digests of code signatures and seals: the published test vectors of SHA-1 and SHA-256,
// and the digests of files, which are read in chunks.
#include <gtest/gtest.h>

#include <filesystem>

#include "TempDir.h"
#include "TestFiles.h"
#include "Texts.h"
#include "checker/signing/CodeDigest.h"

namespace {

TEST(CodeDigestTest, DigestsOfThePublishedVectors) {
    EXPECT_EQ(CodeDigest::hex(CodeDigest::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(CodeDigest::hex(CodeDigest::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(CodeDigest::hex(CodeDigest::sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(CodeDigest::hex(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
}

// Files of no byte, of a few and of more than a chunk (1 MiB) hash as their content does;
// what is no regular file has no digest.
TEST(CodeDigestTest, DigestsOfFiles) {
    const TempDir dir;
    const TestFiles files(dir.path());
    for (const std::string& content :
         {std::string(), std::string("abc"), repeat("0123456789abcdef", (1u << 16) + 3)}) {
        SCOPED_TRACE(content.size());
        const std::string path = dir.write("file", content);
        EXPECT_EQ(CodeDigest::sha1OfFile(files, path), CodeDigest::sha1(content));
        EXPECT_EQ(CodeDigest::sha256OfFile(files, path), CodeDigest::sha256(content));
    }
    for (const std::string& path : {dir / "missing", dir.mkdirs("directory")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(CodeDigest::sha1OfFile(files, path), std::nullopt);
        EXPECT_EQ(CodeDigest::sha256OfFile(files, path), std::nullopt);
    }
}

TEST(CodeDigestTest, KnownDigests) {
    EXPECT_EQ(CodeDigest::hex(CodeDigest::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(CodeDigest::hex(CodeDigest::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(CodeDigest::hex(CodeDigest::sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const TempDir dir;
    const TestFiles files(dir.path());
    const std::optional<std::string> empty =
        CodeDigest::sha256OfFile(files, dir.write("empty", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(CodeDigest::hex(*empty),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string large(3u << 20, 'q');
    EXPECT_EQ(CodeDigest::sha256OfFile(files, dir.write("large", large)),
              CodeDigest::sha256(large));
}

TEST(CodeDigestTest, OnlyRegularFilesAreHashed) {
    const TempDir dir;
    const TestFiles files(dir.path());
    EXPECT_EQ(CodeDigest::sha256OfFile(files, dir.fifo("pipe")), std::nullopt);
    EXPECT_EQ(CodeDigest::sha256OfFile(files, dir.mkdirs("directory")), std::nullopt);
    EXPECT_EQ(CodeDigest::sha256OfFile(files, dir / "missing"), std::nullopt);
}

} // namespace
