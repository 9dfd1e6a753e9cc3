// The DEFLATE decoder under the JAR reading: streams that zlib made, streams of every block
// type written here bit by bit, damaged and cut streams, garbage, and its output bound.
#include <gtest/gtest.h>

#include <string>

#include "DeflateStreams.h"
#include "common/Inflate.h"

using namespace std::string_literals;
using DeflateStreams::BitWriter;
using DeflateStreams::dynamicText;
using DeflateStreams::fixedCode;
using DeflateStreams::fixedLiterals;

namespace {

const size_t oneMiB = size_t(1) << 20;

// Raw DEFLATE streams that Python's zlib 1.2.13 made when the test was written (compressobj
// with wbits -15), from the texts that the functions below make again.
// fixed: 11 bytes, inflating to 24, first block type 1
const unsigned char fixedVector[] = {
    0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x27, 0xb9, 0x00,
};
// stored: 19 bytes, inflating to 14, first block type 0
const unsigned char storedVector[] = {
    0x01, 0x0e, 0x00, 0xf1, 0xff, 0x73, 0x74, 0x6f, 0x72, 0x65,
    0x64, 0x20, 0x62, 0x79, 0x74, 0x65, 0x73, 0x00, 0xff,
};
// empty: 2 bytes, inflating to 0, first block type 1
const unsigned char emptyVector[] = {
    0x03,
    0x00,
};
// multi: 31 bytes, inflating to 23, first block type 1
const unsigned char multiVector[] = {
    0x4a, 0xcb, 0x2c, 0x2a, 0x2e, 0x51, 0x28, 0x48, 0x2c, 0x2a, 0xd1, 0x51, 0x00, 0x00, 0x00, 0x00,
    0xff, 0xff, 0x2b, 0x4e, 0x4d, 0xce, 0xcf, 0x4b, 0x51, 0x28, 0x48, 0x2c, 0x2a, 0x01, 0x00,
};
// run: 11 bytes, inflating to 1000, first block type 1
const unsigned char runVector[] = {
    0x4b, 0x4c, 0x1c, 0x05, 0xa3, 0x60, 0x14, 0x0c, 0x77, 0x00, 0x00,
};
// far: 322 bytes, inflating to 30600, first block type 2
const unsigned char farVector[] = {
    0xed, 0xdd, 0xcb, 0x91, 0xd8, 0x20, 0x14, 0x44, 0xd1, 0x94, 0x6c, 0x8f, 0xed, 0x19, 0x87, 0x23,
    0x04, 0xe2, 0x2f, 0xc4, 0x47, 0x20, 0x88, 0xde, 0x0a, 0xc1, 0x55, 0xde, 0xde, 0xcd, 0xab, 0xb3,
    0xea, 0xae, 0x17, 0x41, 0xe7, 0xb8, 0x8a, 0x09, 0x9b, 0x4b, 0xaa, 0x09, 0x3f, 0x42, 0x5b, 0xad,
    0x5b, 0x15, 0xcd, 0x75, 0x4c, 0x71, 0xd5, 0xb1, 0xb9, 0x7d, 0xef, 0x2e, 0x1d, 0x4e, 0x29, 0x25,
    0xdc, 0x9a, 0xe1, 0x54, 0xea, 0xf1, 0x75, 0xe9, 0xad, 0x3e, 0x47, 0x7f, 0x8e, 0xe3, 0xde, 0xcb,
    0x74, 0xf2, 0xd6, 0x7b, 0xf4, 0xde, 0xdb, 0xc7, 0xa9, 0x96, 0xc4, 0xf0, 0x5d, 0x1e, 0xd9, 0x59,
    0xf3, 0x6c, 0x6d, 0xd9, 0x9e, 0xc4, 0xde, 0x92, 0x8c, 0xd2, 0x9b, 0x7b, 0x96, 0xb1, 0xa2, 0x7c,
    0x63, 0x6b, 0xb1, 0x55, 0xf7, 0x56, 0xdb, 0x39, 0xcc, 0x65, 0xbd, 0xad, 0x6b, 0xf8, 0x73, 0x3c,
    0xbd, 0x8b, 0xfc, 0xa4, 0x12, 0x84, 0x59, 0x32, 0xf4, 0xd9, 0x1e, 0xd9, 0x5b, 0x10, 0x2a, 0x39,
    0xaf, 0xe7, 0x4c, 0xbb, 0xbb, 0x44, 0xb0, 0x51, 0x94, 0xad, 0xe6, 0x60, 0xdc, 0xda, 0x8d, 0x0a,
    0x3d, 0x5f, 0x66, 0x05, 0x7d, 0x46, 0xa1, 0x62, 0x28, 0xbb, 0x78, 0xab, 0x75, 0x3e, 0xfd, 0x76,
    0xab, 0xd2, 0x6b, 0xed, 0x5e, 0x0f, 0x73, 0x97, 0xbe, 0xd2, 0x2d, 0xef, 0xe4, 0xe5, 0xec, 0xb2,
    0x39, 0xed, 0x55, 0x79, 0x23, 0x52, 0xab, 0x25, 0x38, 0x3b, 0x66, 0x4b, 0xe6, 0x30, 0x5e, 0x09,
    0x6d, 0x56, 0x97, 0x39, 0x85, 0x11, 0xa6, 0x2f, 0xfe, 0x30, 0x45, 0xc4, 0xf7, 0xbe, 0x0f, 0xfb,
    0xee, 0x8c, 0x6d, 0x21, 0xf7, 0x6f, 0xdf, 0x7f, 0x7c, 0xfc, 0xfc, 0xf5, 0xfb, 0xf3, 0xeb, 0x0f,
    0x42, 0x08, 0x21, 0x84, 0x10, 0x42, 0x08, 0x21, 0x84, 0x10, 0x42, 0x08, 0x21, 0x84, 0x10, 0x42,
    0x08, 0x21, 0x84, 0x10, 0x42, 0x08, 0x21, 0x84, 0x10, 0x42, 0x08, 0x21, 0x84, 0x10, 0x42, 0x08,
    0x21, 0x84, 0x10, 0x42, 0x08, 0x21, 0x84, 0x10, 0x42, 0x08, 0x21, 0x84, 0x10, 0x42, 0x08, 0x21,
    0x84, 0x10, 0x42, 0x08, 0x21, 0x84, 0x10, 0x42, 0x08, 0x21, 0x84, 0x10, 0x42, 0x08, 0x21, 0x84,
    0x10, 0x42, 0x08, 0x21, 0x84, 0x10, 0x42, 0x08, 0xfd, 0x9f, 0x32, 0xdb, 0xb2, 0xff, 0xbc, 0x2d,
    0xfb, 0x17,
};
// huffmanOnly: 373 bytes, inflating to 600, first block type 2
const unsigned char huffmanOnlyVector[] = {
    0x05, 0xc1, 0x09, 0x02, 0x00, 0x11, 0x08, 0x00, 0xc0, 0xb7, 0x92, 0x23, 0xb2, 0x42, 0x08, 0xaf,
    0xdf, 0x99, 0xcf, 0x1b, 0x08, 0x05, 0xc4, 0x4d, 0xac, 0xdd, 0x6f, 0x6a, 0x8b, 0xaf, 0x60, 0x96,
    0xf1, 0x9d, 0x1d, 0x7d, 0xe1, 0x4f, 0x74, 0xa0, 0xe1, 0x94, 0x8d, 0x66, 0xd2, 0x1e, 0x7b, 0xc3,
    0xf1, 0x26, 0x7a, 0x9d, 0x5e, 0x8a, 0x47, 0x32, 0x85, 0xe5, 0x7b, 0x8a, 0xc9, 0x18, 0x94, 0x0e,
    0x2e, 0x94, 0x8a, 0xc2, 0x43, 0x57, 0x91, 0xed, 0xf2, 0x08, 0x2e, 0x0b, 0xdd, 0xb8, 0x1e, 0x8d,
    0xb9, 0x81, 0x1d, 0xe4, 0x27, 0xb3, 0x13, 0x0e, 0x01, 0xd8, 0x05, 0x09, 0x70, 0x74, 0xbb, 0xc2,
    0xde, 0xbd, 0x55, 0x6d, 0x54, 0x64, 0x9a, 0x8a, 0xae, 0xde, 0x09, 0x9e, 0xce, 0xd3, 0x06, 0xe7,
    0xa1, 0xe4, 0x61, 0x38, 0x5d, 0x34, 0xd7, 0x35, 0x7b, 0xae, 0xb1, 0xa9, 0x20, 0x8a, 0xf1, 0x33,
    0x46, 0xa1, 0x4b, 0xa1, 0xbf, 0x21, 0xe9, 0xf0, 0x4a, 0x83, 0x43, 0x60, 0xd8, 0x4c, 0x79, 0x95,
    0xe2, 0x4c, 0xb6, 0x61, 0x4f, 0x11, 0x77, 0xa1, 0x4c, 0xab, 0xae, 0xdb, 0x93, 0x43, 0x70, 0x6c,
    0x93, 0x9d, 0xa5, 0xd7, 0xf7, 0x11, 0xd4, 0x02, 0x51, 0x75, 0xb8, 0xee, 0xd6, 0x32, 0xc7, 0x58,
    0xbc, 0x41, 0x3f, 0x14, 0x4e, 0x26, 0x13, 0x6a, 0xe4, 0xc9, 0x51, 0xd2, 0x6b, 0x83, 0xb4, 0x0e,
    0x74, 0x3a, 0x7b, 0x48, 0xc1, 0xd7, 0x26, 0xb6, 0x5a, 0xd8, 0x86, 0x32, 0x26, 0x3d, 0x81, 0x42,
    0x46, 0x71, 0x01, 0xf6, 0xda, 0x06, 0x5d, 0x03, 0x2b, 0xb6, 0x67, 0x54, 0x3d, 0x1d, 0x06, 0xc1,
    0x77, 0x8a, 0xe5, 0xdc, 0xcc, 0x06, 0xbb, 0xc7, 0x2b, 0x7b, 0x8c, 0x90, 0xdc, 0xd9, 0xc1, 0x1b,
    0x93, 0x78, 0xc6, 0x52, 0x1c, 0x5c, 0x4a, 0xaf, 0xc3, 0x78, 0x81, 0x9e, 0x7f, 0xf1, 0xb5, 0x78,
    0xe0, 0xe9, 0x5c, 0x67, 0xaf, 0x17, 0x88, 0x27, 0xac, 0xa9, 0xae, 0x9e, 0x46, 0xdb, 0xfb, 0xbc,
    0xe3, 0xf4, 0x6e, 0xbd, 0x39, 0x6f, 0x26, 0x85, 0x0f, 0x35, 0x1a, 0xe5, 0xaf, 0xc1, 0x33, 0xc9,
    0x9e, 0x13, 0x0f, 0xb4, 0x15, 0x76, 0x1c, 0xfa, 0x38, 0x90, 0x4b, 0x2d, 0x52, 0xf9, 0xde, 0xee,
    0x16, 0x1c, 0x6d, 0x41, 0xaf, 0x08, 0xd5, 0x5f, 0xb7, 0x3c, 0x4f, 0x37, 0x33, 0xfb, 0x6b, 0xdb,
    0x3e, 0x15, 0x63, 0xae, 0x92, 0xa4, 0x08, 0x98, 0xbc, 0x11, 0x91, 0x6d, 0xdd, 0xf7, 0x05, 0x07,
    0x6b, 0xc9, 0x92, 0x5c, 0x9e, 0xce, 0xcb, 0x1c, 0x72, 0x99, 0xad, 0x11, 0xda, 0xfa, 0x0c, 0x27,
    0x97, 0x6e, 0xb0, 0x31, 0x87, 0x73, 0x62, 0x7e, 0x9d, 0x9f, 0xe7, 0xb2, 0x7c, 0x96, 0xca, 0x5b,
    0x16, 0x56, 0x6d, 0xe7, 0x07,
};

std::string dynamicStream() {
    return DeflateStreams::dynamicStream();
}

template <size_t n>
std::string bytesOf(const unsigned char (&array)[n]) {
    return std::string(reinterpret_cast<const char*>(array), n);
}

// The text of Python's lcg_text(n, seed): letters from a linear congruential generator.
std::string lcgText(size_t n, uint32_t seed) {
    std::string text;
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        text.push_back(static_cast<char>('a' + (x >> 16) % 26));
    }
    return text;
}

// 300 letters, 30000 digits, the same letters again: a match 30300 bytes back.
std::string farText() {
    const std::string letters = lcgText(300, 1);
    std::string digits;
    for (int i = 0; i < 3000; ++i) {
        digits += "0123456789";
    }
    return letters + digits + letters;
}

TEST(InflateTest, DecodesWhatZlibMade) {
    const std::string letters = lcgText(600, 7);
    struct Case {
        const char* what;
        std::string stream, expected;
    } cases[] = {
        {"fixed Huffman", bytesOf(fixedVector), "hello hello hello hello\n"},
        {"dynamic Huffman", dynamicStream(), dynamicText()},
        {"stored", bytesOf(storedVector), "stored bytes\0\xff"s},
        {"empty", bytesOf(emptyVector), ""},
        {"a full flush: an empty stored block between two", bytesOf(multiVector),
         "first part, second part"},
        {"overlapping copies: a run of 1000", bytesOf(runVector), std::string(1000, 'a')},
        {"a distance of 30300", bytesOf(farVector), farText()},
        {"Huffman only, no matches", bytesOf(huffmanOnlyVector), letters},
        {"the test's own fixed encoder", fixedLiterals("any\0bytes\xff"s), "any\0bytes\xff"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string failure;
        const std::optional<std::string> out = Inflate::inflate(c.stream, oneMiB, &failure);
        ASSERT_TRUE(out) << failure;
        EXPECT_EQ(*out, c.expected);
        // Bytes after the final block are no part of the stream.
        EXPECT_EQ(Inflate::inflate(c.stream + "trailing bytes", oneMiB), c.expected);
    }
}

TEST(InflateTest, TheBoundIsExact) {
    struct Case {
        const char* what;
        std::string stream;
        size_t size;
    } cases[] = {
        {"copies", bytesOf(runVector), 1000},
        {"stored", bytesOf(storedVector), 14},
        {"literals", bytesOf(fixedVector), 24},
        {"dynamic", dynamicStream(), dynamicText().size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Inflate::inflate(c.stream, c.size));
        std::string failure;
        EXPECT_FALSE(Inflate::inflate(c.stream, c.size - 1, &failure));
        EXPECT_EQ(failure, "the output would be larger than the maximum");
        EXPECT_FALSE(Inflate::inflate(c.stream, 0));
    }
    EXPECT_EQ(Inflate::inflate(bytesOf(emptyVector), 0), "");
    // A stream that would inflate to 5 MiB (runs of 258 from a few bits) stops at the bound.
    BitWriter bomb;
    bomb.bits(1, 1);
    bomb.bits(1, 2);
    fixedCode(bomb, 'x');
    for (int i = 0; i < 20000; ++i) {
        fixedCode(bomb, 285); // length 258
        bomb.code(0, 5);      // distance 1
    }
    fixedCode(bomb, 256);
    const std::string stream = bomb.finish();
    EXPECT_FALSE(Inflate::inflate(stream, oneMiB));
    EXPECT_EQ(Inflate::inflate(stream, 1 + 258 * 20000).value_or("").size(), 1 + 258 * 20000);
}

TEST(InflateTest, RefusesDamagedStreams) {
    const auto fixedBlock = [](const std::function<void(BitWriter&)>& body) {
        BitWriter out;
        out.bits(1, 1);
        out.bits(1, 2);
        body(out);
        return out.finish();
    };
    const auto dynamicHeader = [](int lengths, int distances, int codeLengths) {
        BitWriter out;
        out.bits(1, 1);
        out.bits(2, 2);
        out.bits(lengths - 257, 5);
        out.bits(distances - 1, 5);
        out.bits(codeLengths - 4, 4);
        return out;
    };
    struct Case {
        const char* what;
        std::string stream, failure;
    } cases[] = {
        {"nothing", "", "the stream is cut short"},
        {"block type 3", "\x07"s, "invalid block type"},
        {"stored length against a wrong complement", "\x01\x05\x00\xfa\xfe"s,
         "a stored block's length does not match its complement"},
        {"stored block longer than the input", "\x01\x05\x00\xfa\xff"s + "abc",
         "the stream is cut short"},
        {"a distance before the start", fixedBlock([](BitWriter& out) {
             fixedCode(out, 257);
             out.code(0, 5);
             fixedCode(out, 256);
         }),
         "a distance back before the start of the output"},
        {"a distance one byte too far", fixedBlock([](BitWriter& out) {
             fixedCode(out, 'a');
             fixedCode(out, 257);
             out.code(1, 5); // distance 2
             fixedCode(out, 256);
         }),
         "a distance back before the start of the output"},
        {"length code 286", fixedBlock([](BitWriter& out) {
             fixedCode(out, 'a');
             fixedCode(out, 286);
         }),
         "an invalid length code"},
        {"length code 287", fixedBlock([](BitWriter& out) {
             fixedCode(out, 'a');
             fixedCode(out, 287);
         }),
         "an invalid length code"},
        {"distance code 30", fixedBlock([](BitWriter& out) {
                                 fixedCode(out, 'a');
                                 fixedCode(out, 257);
                                 out.code(30, 5);
                             }) + std::string(4, '\0'),
         "a code that the block does not define"},
        {"no end of block", fixedBlock([](BitWriter& out) { fixedCode(out, 'a'); }),
         "the stream is cut short"},
        {"287 length codes", dynamicHeader(287, 1, 4).finish() + "\xff\xff\xff"s,
         "too many length or distance codes"},
        {"31 distance codes", dynamicHeader(257, 31, 4).finish() + "\xff\xff\xff"s,
         "too many length or distance codes"},
        {"an over-subscribed code-length code",
         [&] {
             BitWriter out = dynamicHeader(257, 1, 4);
             for (int i = 0; i < 4; ++i) {
                 out.bits(1, 3); // four codes of one bit
             }
             return out.finish() + std::string(8, '\0');
         }(),
         "an incomplete or over-subscribed code-length code"},
        {"an incomplete code-length code",
         [&] {
             BitWriter out = dynamicHeader(257, 1, 4);
             out.bits(2, 3);
             out.bits(0, 9);
             return out.finish() + std::string(8, '\0');
         }(),
         "an incomplete or over-subscribed code-length code"},
        {"a repeat of nothing",
         [&] {
             // Code lengths 16 and 17 of one bit each; the first symbol a 16.
             BitWriter out = dynamicHeader(257, 1, 4);
             out.bits(1, 3);
             out.bits(1, 3);
             out.bits(0, 3);
             out.bits(0, 3);
             out.code(0, 1);
             return out.finish() + std::string(8, '\0');
         }(),
         "a repeat with no length before it"},
        {"lengths repeated past their end",
         [&] {
             // Code lengths 17 and 18 of one bit each; 18 repeats zero 138 times, thrice.
             BitWriter out = dynamicHeader(257, 1, 4);
             out.bits(0, 3);
             out.bits(1, 3);
             out.bits(1, 3);
             out.bits(0, 3);
             for (int i = 0; i < 3; ++i) {
                 out.code(1, 1);
                 out.bits(127, 7);
             }
             return out.finish() + std::string(8, '\0');
         }(),
         "code lengths repeated past their end"},
        {"no code for the end of the block",
         [&] {
             // 18 of one bit, 17 of one bit: 258 zero lengths (138 + 120).
             BitWriter out = dynamicHeader(257, 1, 4);
             out.bits(0, 3);
             out.bits(1, 3);
             out.bits(1, 3);
             out.bits(0, 3);
             out.code(1, 1);
             out.bits(127, 7);
             out.code(1, 1);
             out.bits(109, 7);
             return out.finish() + std::string(8, '\0');
         }(),
         "no code for the end of the block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string failure;
        EXPECT_FALSE(Inflate::inflate(c.stream, oneMiB, &failure));
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(InflateTest, EveryCutOfAStreamIsRefused) {
    for (const std::string& stream :
         {dynamicStream(), bytesOf(farVector), bytesOf(storedVector), bytesOf(multiVector)}) {
        for (size_t length = 0; length < stream.size(); ++length) {
            EXPECT_FALSE(Inflate::inflate(stream.substr(0, length), oneMiB)) << length;
        }
    }
}

TEST(InflateTest, GarbageEndsWithinTheBound) {
    uint32_t x = 12345;
    const auto next = [&x]() {
        x = x * 1664525u + 1013904223u;
        return static_cast<char>(x >> 24);
    };
    for (int round = 0; round < 3000; ++round) {
        std::string garbage(static_cast<size_t>(1 + round % 400), '\0');
        for (char& c : garbage) {
            c = next();
        }
        const std::optional<std::string> out = Inflate::inflate(garbage, 4096);
        if (out) {
            EXPECT_LE(out->size(), 4096u);
        }
        // Flipped bits of a good stream.
        std::string damaged = dynamicStream();
        damaged[static_cast<size_t>(round) % damaged.size()] ^= static_cast<char>(1 << (round % 8));
        const std::optional<std::string> changed = Inflate::inflate(damaged, 8192);
        if (changed) {
            EXPECT_LE(changed->size(), 8192u);
        }
    }
}

} // namespace
