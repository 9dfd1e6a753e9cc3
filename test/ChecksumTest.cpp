// The checksums of texts and files that fingerprint what class-data archives were built from.
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "common/Checksum.h"

namespace {

TEST(ChecksumTest, FnvOfKnownTexts) {
    EXPECT_EQ(Checksum::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(Checksum::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(Checksum::fnv1a("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(Checksum::hex(0xaf63dc4c8601ec8cULL, 16), "af63dc4c8601ec8c");
    EXPECT_EQ(Checksum::hex(0xabcULL, 8), "00000abc");
}

// Every change a damaged file shows: a flipped bit anywhere, a cut, a byte more.
TEST(ChecksumTest, FileChecksumSeesEveryDamage) {
    const TempDir dir;
    std::string content;
    for (uint32_t i = 0; i < (3u << 20) + 77; ++i) {
        content += static_cast<char>((i * 7919u) >> 3);
    }
    const std::optional<uint64_t> whole = Checksum::ofFile(dir.write("whole", content));
    ASSERT_TRUE(whole);
    EXPECT_EQ(Checksum::ofFile(dir.write("copy", content)), whole);
    EXPECT_EQ(Checksum::ofBytes(content), *whole); // the same checksum, of bytes in memory
    EXPECT_NE(Checksum::ofBytes(content.substr(1)), *whole);
    for (size_t at : {size_t(0), size_t(31), size_t(1 << 20), content.size() - 1}) {
        SCOPED_TRACE(at);
        std::string flipped = content;
        flipped[at] ^= 0x10;
        EXPECT_NE(Checksum::ofFile(dir.write("flipped", flipped)), whole);
    }
    EXPECT_NE(Checksum::ofFile(dir.write("cut", content.substr(0, content.size() - 1))), whole);
    EXPECT_NE(Checksum::ofFile(dir.write("longer", content + '\0')), whole);
    EXPECT_NE(Checksum::ofFile(dir.write("empty", "")),
              Checksum::ofFile(dir.write("nul", std::string(1, '\0'))));
    EXPECT_FALSE(Checksum::ofFile(dir / "missing"));
}

} // namespace
