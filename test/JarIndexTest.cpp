// The JAR reading of JarIndex and the DEFLATE decoder under it, on real files: zip files
// written byte by byte here (stored entries, deflated ones through a fixed-Huffman encoder of
// the test's own and streams that zlib made, ZIP64 end records, comments, prepended and
// appended bytes), JARs that the JDK's jar tool makes when the build found one, and files that
// are no zip at all, down to a FIFO and a device.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "ZipBytes.h"
#include "applauncher/cds/JarIndex.h"
#include "common/Inflate.h"

using namespace std::string_literals;

namespace {

const size_t oneMiB = size_t(1) << 20;

// Raw DEFLATE streams that Python's zlib 1.2.13 made when the test was written (compressobj
// with wbits -15), from the texts that the functions below make again.
// fixed: 11 bytes, inflating to 24, first block type 1
const unsigned char fixedVector[] = {
    0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x27, 0xb9, 0x00,
};
// dynamic: 272 bytes, inflating to 3063, first block type 2
const unsigned char dynamicVector[] = {
    0x95, 0xd6, 0x4d, 0x4a, 0xc3, 0x60, 0x10, 0x80, 0xe1, 0xbd, 0xe0, 0x1d, 0xbc, 0x40, 0x35, 0xf3,
    0xf7, 0xfd, 0xb8, 0xed, 0x05, 0xbc, 0x42, 0xb5, 0x81, 0x2a, 0xa5, 0x4a, 0xdb, 0x4d, 0x6f, 0x2f,
    0xe8, 0x6e, 0xa0, 0x0c, 0xef, 0x32, 0x81, 0x97, 0x90, 0x99, 0x87, 0x2f, 0xd9, 0x1e, 0x77, 0x97,
    0xcb, 0xe6, 0x6d, 0x77, 0x3d, 0xbc, 0x3e, 0x1d, 0x3f, 0xdf, 0x5f, 0xf6, 0xeb, 0xcf, 0x7a, 0xda,
    0xaf, 0xa7, 0x8f, 0xdb, 0x66, 0x79, 0xfe, 0xda, 0x9d, 0xff, 0x6e, 0x7e, 0x5f, 0x0f, 0xeb, 0xf9,
    0xff, 0xfa, 0xf1, 0x61, 0x7b, 0xbf, 0x90, 0x54, 0xf4, 0xb2, 0xd0, 0x54, 0x48, 0x59, 0x58, 0x2a,
    0x46, 0x59, 0x78, 0x2a, 0xb4, 0x2c, 0x22, 0x15, 0xb3, 0x2c, 0x5a, 0x2a, 0xac, 0x2c, 0x7a, 0x7e,
    0xf3, 0x7a, 0xbc, 0x23, 0x25, 0x5e, 0x16, 0x33, 0x3f, 0xa4, 0x9e, 0xaf, 0xe4, 0xb5, 0x47, 0x9d,
    0xe4, 0xbd, 0x4b, 0x3d, 0x62, 0xc9, 0x9b, 0x6f, 0x75, 0x62, 0x1c, 0xa4, 0x63, 0x91, 0x12, 0x98,
    0xa4, 0x34, 0x6c, 0x52, 0x3a, 0x46, 0x29, 0x03, 0xab, 0x94, 0x89, 0x59, 0xea, 0xc2, 0x5d, 0xaa,
    0x60, 0x98, 0xaa, 0x5c, 0xa6, 0x1a, 0x96, 0xa9, 0xce, 0x65, 0x6a, 0x60, 0x99, 0xda, 0xb0, 0x4c,
    0xed, 0xfc, 0xac, 0x1c, 0x58, 0xa6, 0x4e, 0x2c, 0xd3, 0x16, 0x2c, 0xd3, 0x04, 0xcb, 0x34, 0xc5,
    0x32, 0xcd, 0xb8, 0x4c, 0x73, 0x2c, 0xd3, 0x82, 0xcb, 0xb4, 0x86, 0x65, 0x5a, 0xe7, 0x32, 0x6d,
    0x60, 0x99, 0x36, 0xb1, 0x4c, 0x5f, 0xb0, 0x4c, 0x17, 0x2c, 0xd3, 0x95, 0x7f, 0xc7, 0x0d, 0xcb,
    0x74, 0xc7, 0x32, 0x3d, 0xb0, 0x4c, 0x6f, 0x5c, 0xa6, 0x77, 0x2c, 0xd3, 0x07, 0x97, 0xe9, 0x13,
    0xcb, 0x8c, 0x85, 0xcb, 0x0c, 0xc1, 0x32, 0x43, 0xb1, 0xcc, 0x30, 0x2c, 0x33, 0x1c, 0xcb, 0x8c,
    0xc0, 0x32, 0xa3, 0xf1, 0x5f, 0xcc, 0x8e, 0x65, 0xc6, 0xc0, 0x32, 0x63, 0xde, 0x91, 0xf9, 0x0b,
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

// Sixty Class-Path lines: a manifest of sorts, whose last Class-Path line counts.
std::string dynamicText() {
    std::string text;
    for (int i = 0; i < 60; ++i) {
        text += "Class-Path: lib/dependency-" + std::to_string(i) + ".jar lib/other-" +
                std::to_string(i * 7 % 13) + ".jar\r\n";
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

// Bits least significant first, as DEFLATE packs them; Huffman codes most significant first.
class BitWriter {
public:
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            buffer |= ((value >> i) & 1) << filled;
            if (++filled == 8) {
                flush();
            }
        }
    }
    void code(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            bits((value >> i) & 1, 1);
        }
    }
    std::string finish() {
        if (filled != 0) {
            flush();
        }
        return bytes;
    }

private:
    void flush() {
        bytes.push_back(static_cast<char>(buffer));
        buffer = 0;
        filled = 0;
    }
    std::string bytes;
    uint32_t buffer = 0;
    int filled = 0;
};

// The fixed Huffman code of a literal/length symbol (RFC 1951, 3.2.6).
void fixedCode(BitWriter& out, int symbol) {
    if (symbol < 144) {
        out.code(0x30 + symbol, 8);
    } else if (symbol < 256) {
        out.code(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
        out.code(symbol - 256, 7);
    } else {
        out.code(0xc0 + symbol - 280, 8);
    }
}

// `text` as one final fixed-Huffman block of literals: a real deflate stream, made here.
std::string fixedLiterals(const std::string& text) {
    BitWriter out;
    out.bits(1, 1);
    out.bits(1, 2);
    for (const char c : text) {
        fixedCode(out, static_cast<unsigned char>(c));
    }
    fixedCode(out, 256);
    return out.finish();
}

Member manifest(const std::string& text) {
    return stored("META-INF/MANIFEST.MF", text);
}

// A JAR of a manifest and a class written into `dir`; its path.
std::string writeJar(const TempDir& dir, const std::string& name, const Member& manifestMember,
                     const ZipOptions& options = ZipOptions()) {
    return dir.write(name, makeZip({stored("META-INF/", ""), manifestMember,
                                    stored("app/Main.class", "\xca\xfe\xba\xbe"s)},
                                   options)
                               .bytes);
}

// ---------------------------------------------------------------------------------------------
// The decoder.

TEST(InflateTest, DecodesWhatZlibMade) {
    const std::string letters = lcgText(600, 7);
    struct Case {
        const char* what;
        std::string stream, expected;
    } cases[] = {
        {"fixed Huffman", bytesOf(fixedVector), "hello hello hello hello\n"},
        {"dynamic Huffman", bytesOf(dynamicVector), dynamicText()},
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
        {"dynamic", bytesOf(dynamicVector), dynamicText().size()},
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
    for (const std::string& stream : {bytesOf(dynamicVector), bytesOf(farVector),
                                      bytesOf(storedVector), bytesOf(multiVector)}) {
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
        std::string damaged = bytesOf(dynamicVector);
        damaged[static_cast<size_t>(round) % damaged.size()] ^= static_cast<char>(1 << (round % 8));
        const std::optional<std::string> changed = Inflate::inflate(damaged, 8192);
        if (changed) {
            EXPECT_LE(changed->size(), 8192u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The central directory.

TEST(JarIndexCentralDirectoryTest, IsTheDirectoryAsWritten) {
    TempDir dir;
    const Zip zip = makeZip({stored("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"),
                             stored("a.txt", "hello world")});
    EXPECT_EQ(JarIndex::centralDirectory(dir.write("a.jar", zip.bytes)), zip.directory);
    const Zip empty = makeZip({});
    EXPECT_EQ(JarIndex::centralDirectory(dir.write("empty.jar", empty.bytes)), "");
}

TEST(JarIndexCentralDirectoryTest, TellsJarsOfTheSameSizeAndTimeApartByTheirCrc) {
    TempDir dir;
    const std::string a = dir.write("a/app.jar", makeZip({stored("a.txt", "hello world")}).bytes);
    const std::string b = dir.write("b/app.jar", makeZip({stored("a.txt", "hello World")}).bytes);
    const auto time = std::filesystem::last_write_time(a);
    std::filesystem::last_write_time(b, time);
    ASSERT_EQ(std::filesystem::file_size(a), std::filesystem::file_size(b));
    const std::optional<std::string> first = JarIndex::centralDirectory(a);
    const std::optional<std::string> second = JarIndex::centralDirectory(b);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->size(), second->size());
    EXPECT_NE(*first, *second);
    // Only the CRC-32 differs (bytes 16 to 19 of the record).
    for (size_t i = 0; i < first->size(); ++i) {
        if (i < 16 || i >= 20) {
            EXPECT_EQ((*first)[i], (*second)[i]) << i;
        }
    }
}

TEST(JarIndexCentralDirectoryTest, ReadsPastACommentAndBytesAround) {
    TempDir dir;
    const std::vector<Member> members = {manifest("Class-Path: dep.jar\n"), stored("b", "b")};
    struct Case {
        const char* what;
        ZipOptions options;
    } cases[] = {
        {"a short comment", {"", "built by hand", "", false}},
        {"the longest comment", {"", std::string(0xffff, 'c'), "", false}},
        {"a comment holding an end signature",
         {"", "PK\x05\x06"s + std::string(30, 'z'), "", false}},
        {"a script before the archive", {"#!/bin/sh\nexec java -jar \"$0\"\n", "", "", false}},
        {"bytes after the archive", {"", "", std::string(100, 'x'), false}},
        {"ZIP64 end records", {"", "", "", true}},
        {"ZIP64 and a comment", {"", "zip64", "", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Zip zip = makeZip(members, c.options);
        const std::string jar = dir.write("jar/app.jar", zip.bytes);
        EXPECT_EQ(JarIndex::centralDirectory(jar), zip.directory);
        EXPECT_EQ(JarIndex::manifestClassPath(jar), std::vector<std::string>{dir / "jar/dep.jar"});
    }
}

TEST(JarIndexCentralDirectoryTest, IgnoresAZip64RecordThatDisagreesWithTheEndRecord) {
    TempDir dir;
    const Zip plain = makeZip({stored("a.txt", "a")});
    // A ZIP64 end record and locator before a plain end record that disagrees with them on the
    // directory's size: the JVM takes the plain end record, and so does the reader. The
    // directory then ends at the plain end record, and where it would start (within the ZIP64
    // records) there is no directory record: no zip.
    std::string bytes = plain.bytes.substr(0, plain.bytes.size() - 22);
    const size_t zip64EndAt = bytes.size();
    put(bytes, 0x06064b50, 4);
    put(bytes, 44, 8);
    put(bytes, 45, 4);
    put(bytes, 0, 8);
    put(bytes, 1, 8);
    put(bytes, 1, 8);
    put(bytes, plain.directory.size() + 1, 8);
    put(bytes, zip64EndAt - plain.directory.size(), 8);
    put(bytes, 0x07064b50, 4);
    put(bytes, 0, 4);
    put(bytes, zip64EndAt, 8);
    put(bytes, 1, 4);
    std::string end = plain.bytes.substr(plain.bytes.size() - 22);
    EXPECT_EQ(JarIndex::centralDirectory(dir.write("a.jar", bytes + end)), std::nullopt);
    // With the end record's offset moved to where the directory then starts, it reads.
    const uint32_t directoryAt = static_cast<uint32_t>(zip64EndAt - plain.directory.size());
    std::string sized = end;
    const size_t directorySize = plain.directory.size() + 56 + 20;
    for (int i = 0; i < 4; ++i) {
        sized[12 + i] = static_cast<char>((directorySize >> (8 * i)) & 0xff);
        sized[16 + i] = static_cast<char>(((directoryAt) >> (8 * i)) & 0xff);
    }
    EXPECT_EQ(JarIndex::centralDirectory(dir.write("b.jar", bytes + sized)),
              bytes.substr(directoryAt));
}

TEST(JarIndexCentralDirectoryTest, NothingForWhatIsNoZipFile) {
    TempDir dir;
    const Zip zip = makeZip({manifest("Class-Path: dep.jar\n"), stored("a.txt", "hello")});
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "Manifest-Version: 1.0\n"},
        {"shorter than an end record", "PK\x05\x06"s + std::string(17, '\0')},
        {"only the signature at the end", std::string(100, 'z') + "PK\x05\x06"},
        {"a directory larger than the file",
         [] {
             std::string end = "PK\x05\x06"s + std::string(18, '\0');
             end[12] = 100;
             return end;
         }()},
        {"a directory offset past its start",
         [&] {
             std::string bytes = zip.bytes;
             bytes[bytes.size() - 22 + 16] += 1;
             return bytes;
         }()},
        {"no directory record where the directory starts",
         [&] {
             std::string bytes = zip.bytes;
             bytes[bytes.size() - 22 - zip.directory.size()] = 'Q';
             return bytes;
         }()},
        {"entries but an empty directory",
         [] {
             std::string end = "PK\x05\x06"s + std::string(18, '\0');
             end[8] = end[10] = 1;
             return end;
         }()},
        {"a ZIP64 locator pointing past the file",
         [] {
             std::string bytes;
             put(bytes, 0x07064b50, 4);
             put(bytes, 0, 4);
             put(bytes, 1000, 8);
             put(bytes, 1, 4);
             bytes += "PK\x05\x06"s + std::string(4, '\0') +
                      "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"s + "\0\0"s;
             return bytes;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("no.jar", c.bytes);
        EXPECT_EQ(JarIndex::centralDirectory(path), std::nullopt);
        EXPECT_TRUE(JarIndex::manifestClassPath(path).empty());
    }
    EXPECT_EQ(JarIndex::centralDirectory(dir / "missing.jar"), std::nullopt);
    EXPECT_TRUE(JarIndex::manifestClassPath(dir / "missing.jar").empty());
}

TEST(JarIndexCentralDirectoryTest, NothingForAnyCutOfAZipFile) {
    TempDir dir;
    const Zip zip = makeZip({manifest("Class-Path: dep.jar\n"), stored("a.txt", "hello")});
    for (size_t length = 0; length < zip.bytes.size(); ++length) {
        const std::string path = dir.write("cut.jar", zip.bytes.substr(0, length));
        EXPECT_EQ(JarIndex::centralDirectory(path), std::nullopt) << length;
        EXPECT_TRUE(JarIndex::manifestClassPath(path).empty()) << length;
    }
}

// Runs `read` on another thread; false when it has not returned within ten seconds (the
// thread is then left behind, and the test fails rather than hangs).
bool returnsAtOnce(const std::function<void()>& read) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([read, done] {
        read();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(JarIndexCentralDirectoryTest, RefusesWhatIsNoRegularFileAtOnce) {
    TempDir dir;
    const std::string fifo = dir.fifo("pipe.jar");
    const std::string directory = dir.mkdirs("folder.jar");
    for (const std::string& path : {fifo, directory, "/dev/zero"s}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(returnsAtOnce([path] {
            EXPECT_EQ(JarIndex::centralDirectory(path), std::nullopt);
            EXPECT_TRUE(JarIndex::manifestClassPath(path).empty());
        }));
    }
}

TEST(JarIndexCentralDirectoryTest, SixtyFourMebibytesAndNotAByteMore) {
    TempDir dir;
    // Sparse files: a directory record at the start, zeros after it, the end record.
    const auto fileWithDirectoryOf = [&dir](uint64_t size) {
        const std::string path = dir / ("large-" + std::to_string(size) + ".jar");
        std::ofstream out(path, std::ios::binary);
        out << "PK\x01\x02"s;
        out.seekp(static_cast<std::streamoff>(size));
        std::string end;
        put(end, 0x06054b50, 4);
        put(end, 0, 4);
        put(end, 1, 2);
        put(end, 1, 2);
        put(end, size, 4);
        put(end, 0, 4);
        put(end, 0, 2);
        out << end;
        return path;
    };
    const std::optional<std::string> largest =
        JarIndex::centralDirectory(fileWithDirectoryOf(JarIndex::maxCentralDirectoryBytes));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), JarIndex::maxCentralDirectoryBytes);
    EXPECT_EQ(
        JarIndex::centralDirectory(fileWithDirectoryOf(JarIndex::maxCentralDirectoryBytes + 1)),
        std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The manifest's Class-Path.

TEST(JarIndexClassPathTest, EntriesAsPaths) {
    TempDir dir;
    const std::string lib = dir / "lib";
    struct Case {
        const char* what;
        std::string manifest;
        std::vector<std::string> expected;
    } cases[] = {
        {"several entries, relative and absolute",
         "Manifest-Version: 1.0\nClass-Path: a.jar  sub/b.jar ../c.jar /opt/d.jar\n",
         {lib + "/a.jar", lib + "/sub/b.jar", lib + "/../c.jar", "/opt/d.jar"}},
        {"file: URLs",
         "Class-Path: file:/opt/e.jar file:///opt/f.jar file://localhost/opt/g.jar "
         "FILE:/opt/h.jar file:rel.jar\n",
         {"/opt/e.jar", "/opt/f.jar", "/opt/g.jar", "/opt/h.jar", lib + "/rel.jar"}},
        {"other URLs dropped",
         "Class-Path: http://example.com/x.jar jrt:/java.base c:/x.jar file://host/y.jar "
         "kept.jar\n",
         {lib + "/kept.jar"}},
        {"a colon after a slash is no scheme", "Class-Path: dir/a:b.jar\n", {lib + "/dir/a:b.jar"}},
        {"escapes decoded",
         "Class-Path: my%20lib.jar file:/opt/%41%62.jar bad%2.jar %zz.jar\n",
         {lib + "/my lib.jar", "/opt/Ab.jar", lib + "/bad%2.jar", lib + "/%zz.jar"}},
        {"escapes to nothing or NUL dropped",
         "Class-Path: %00.jar file: #x ok.jar\n",
         {lib + "/ok.jar"}},
        {"a fragment cut off", "Class-Path: a.jar#part\n", {lib + "/a.jar"}},
        {"continuation lines, CRLF",
         "Manifest-Version: 1.0\r\nClass-Path: first.jar sec\r\n ond.jar\r\n  third.jar\r\n"
         "Created-By: hand\r\n\r\n",
         {lib + "/first.jar", lib + "/second.jar", lib + "/third.jar"}},
        {"CR alone ends lines",
         "Manifest-Version: 1.0\rClass-Path: a.jar\r  b.jar\r",
         {lib + "/a.jar", lib + "/b.jar"}},
        {"the name in any case", "class-PATH: a.jar\n", {lib + "/a.jar"}},
        {"the last of two", "Class-Path: a.jar\nClass-Path: b.jar\n", {lib + "/b.jar"}},
        {"tabs split too", "Class-Path: a.jar\tb.jar\n", {lib + "/a.jar", lib + "/b.jar"}},
        {"a later section's Class-Path ignored",
         "Manifest-Version: 1.0\n\nName: app/\nClass-Path: other.jar\n",
         {}},
        {"the main section's kept, a later one's ignored",
         "Class-Path: main.jar\r\n\r\nName: x\r\nClass-Path: other.jar\r\n",
         {lib + "/main.jar"}},
        {"a last line without an end is no line", "Manifest-Version: 1.0\nClass-Path: a.jar", {}},
        {"no value after a bare colon", "Class-Path:a.jar\n", {}},
        {"an empty value", "Class-Path: \n", {}},
        {"a name with a space is another name", "Class-Path : a.jar\n", {}},
        {"a continuation first goes nowhere", " Class-Path: a.jar\nX: y\n", {}},
        {"no attribute", "Manifest-Version: 1.0\n\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JarIndex::manifestClassPath(writeJar(dir, "lib/app.jar", manifest(c.manifest))),
                  c.expected);
    }
}

TEST(JarIndexClassPathTest, RelativeToTheJarsDirectoryAsGiven) {
    TempDir dir;
    const std::string jar = writeJar(dir, "app.jar", manifest("Class-Path: a.jar\n"));
    EXPECT_EQ(JarIndex::manifestClassPath(jar), std::vector<std::string>{dir / "a.jar"});
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(JarIndex::manifestClassPath("app.jar"), std::vector<std::string>{"./a.jar"});
    std::filesystem::current_path(cwd);
}

TEST(JarIndexClassPathTest, StoredAndDeflatedManifests) {
    TempDir dir;
    const std::string lib = dir / "lib";
    const std::string text = "Manifest-Version: 1.0\r\nClass-Path: a.jar b.jar\r\n\r\n";
    const std::string name = "META-INF/MANIFEST.MF";
    struct Case {
        const char* what;
        Member member;
        std::vector<std::string> expected;
    } cases[] = {
        {"stored", stored(name, text), {lib + "/a.jar", lib + "/b.jar"}},
        {"deflated, fixed Huffman",
         deflated(name, text, fixedLiterals(text)),
         {lib + "/a.jar", lib + "/b.jar"}},
        {"deflated by zlib, dynamic Huffman",
         deflated(name, dynamicText(), bytesOf(dynamicVector)),
         {lib + "/lib/dependency-59.jar", lib + "/lib/other-10.jar"}},
        {"deflated, in stored blocks",
         [&] {
             std::string stream = "\x01"s;
             put(stream, text.size(), 2);
             put(stream, ~text.size() & 0xffff, 2);
             return deflated(name, text, stream + text);
         }(),
         {lib + "/a.jar", lib + "/b.jar"}},
        {"the name in another case",
         stored("meta-inf/manifest.mf", text),
         {lib + "/a.jar", lib + "/b.jar"}},
        {"another name", stored("META-INF/MANIFEST.MF.bak", text), {}},
        {"a corrupt deflate stream",
         [&] {
             std::string stream = fixedLiterals(text);
             stream[stream.size() / 2] = '\xff';
             stream[stream.size() / 2 + 1] = '\xff';
             return deflated(name, text, stream);
         }(),
         {}},
        {"a deflate stream cut short",
         [&] {
             const std::string stream = fixedLiterals(text);
             return deflated(name, text, stream.substr(0, stream.size() - 3));
         }(),
         {}},
        {"garbage for a deflate stream", deflated(name, text, std::string(40, '\xff')), {}},
        {"inflating to less than the size stated",
         [&] {
             Member m = deflated(name, text, fixedLiterals(text));
             m.size += 1;
             return m;
         }(),
         {}},
        {"inflating to more than the size stated",
         [&] {
             Member m = deflated(name, text, fixedLiterals(text));
             m.size -= 1;
             return m;
         }(),
         {}},
        {"stored with another compressed size",
         [&] {
             Member m = stored(name, text);
             m.size -= 1;
             return m;
         }(),
         {}},
        {"bzip2",
         [&] {
             Member m = stored(name, text);
             m.method = 12;
             return m;
         }(),
         {}},
        {"encrypted",
         [&] {
             Member m = stored(name, text);
             m.flags = 1;
             return m;
         }(),
         {}},
        {"a stated size over 1 MiB",
         [&] {
             Member m = deflated(name, text, fixedLiterals(text));
             m.size = static_cast<uint32_t>(oneMiB + 1);
             return m;
         }(),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JarIndex::manifestClassPath(writeJar(dir, "lib/app.jar", c.member)), c.expected);
    }
}

TEST(JarIndexClassPathTest, AManifestOfOneMebibyteAndNotAByteMore) {
    TempDir dir;
    const std::string line = "Class-Path: a.jar\n";
    const std::string head = "Manifest-Version: 1.0\n";
    // An attribute of another name fills it up.
    std::string exact = head + line + "X: ";
    exact += std::string(oneMiB - exact.size() - 1, 'x') + "\n";
    ASSERT_EQ(exact.size(), oneMiB);
    EXPECT_EQ(JarIndex::manifestClassPath(writeJar(dir, "a.jar", manifest(exact))),
              std::vector<std::string>{dir / "a.jar"});
    EXPECT_EQ(JarIndex::manifestClassPath(writeJar(
                  dir, "b.jar", deflated("META-INF/MANIFEST.MF", exact, fixedLiterals(exact)))),
              std::vector<std::string>{dir / "a.jar"});
    const std::string over = exact + "\n";
    EXPECT_TRUE(JarIndex::manifestClassPath(writeJar(dir, "c.jar", manifest(over))).empty());
    // A stream that inflates to more than it states is stopped at 1 MiB all the same.
    Member lying = deflated("META-INF/MANIFEST.MF", over, fixedLiterals(over));
    lying.size = static_cast<uint32_t>(oneMiB);
    EXPECT_TRUE(JarIndex::manifestClassPath(writeJar(dir, "d.jar", lying)).empty());
}

TEST(JarIndexClassPathTest, ThroughZip64Fields) {
    TempDir dir;
    ZipOptions zip64;
    zip64.zip64 = true;
    const std::string jar = writeJar(dir, "lib/app.jar", manifest("Class-Path: a.jar\n"), zip64);
    EXPECT_EQ(JarIndex::manifestClassPath(jar), std::vector<std::string>{dir / "lib/a.jar"});
}

// ---------------------------------------------------------------------------------------------
// JARs of the JDK's jar tool.

class JarIndexJarToolTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::string(JAR_TOOL).empty()) {
            GTEST_SKIP() << "No JDK found when the build was configured (set JAVA_HOME or put "
                            "javac on the PATH): no jar tool to make JARs with";
        }
    }

    std::string jar(const std::string& name, const std::string& manifestText,
                    const std::string& data, bool compress = true) {
        dir.write("classes/app/Main.class", "\xca\xfe\xba\xbe not really a class"s);
        dir.write("classes/app/data.txt", data);
        const std::string manifestFile = dir.write("manifest.txt", manifestText);
        ChildProcess jarTool;
        jarTool.args = {JAR_TOOL, "--create", "--file", dir / name, "--manifest", manifestFile};
        if (!compress) {
            jarTool.args.push_back("--no-compress");
        }
        jarTool.args.insert(jarTool.args.end(), {"-C", dir / "classes", "."});
        jarTool.timeout = std::chrono::seconds(120);
        const ProcessResult result = jarTool.run();
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        return dir / name;
    }

    TempDir dir;
};

TEST_F(JarIndexJarToolTest, ReadsTheClassPathOfAJar) {
    // Longer than 72 bytes: the jar tool wraps it in continuation lines.
    const std::string classPath = "lib/first-dependency-with-a-long-name.jar ../shared/second.jar "
                                  "/opt/absolute/third.jar file:/opt/url%20with%20space.jar "
                                  "http://example.com/dropped.jar lib/last.jar";
    const std::vector<std::string> expected = {
        dir / "apps/lib/first-dependency-with-a-long-name.jar", dir / "apps/../shared/second.jar",
        "/opt/absolute/third.jar", "/opt/url with space.jar", dir / "apps/lib/last.jar"};
    dir.mkdirs("apps");
    const std::string compressed = jar("apps/app.jar", "Class-Path: " + classPath + "\n", "data");
    EXPECT_EQ(JarIndex::manifestClassPath(compressed), expected);
    const std::string uncompressed =
        jar("apps/stored.jar", "Class-Path: " + classPath + "\n", "data", false);
    EXPECT_EQ(JarIndex::manifestClassPath(uncompressed), expected);
    const std::string none = jar("apps/none.jar", "Main-Class: app.Main\n", "data");
    EXPECT_TRUE(JarIndex::manifestClassPath(none).empty());
}

TEST_F(JarIndexJarToolTest, CentralDirectoryNamesEveryEntryAndChangesWithThem) {
    const std::string first = jar("first.jar", "Main-Class: app.Main\n", "data");
    const std::optional<std::string> directory = JarIndex::centralDirectory(first);
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->substr(0, 4), "PK\x01\x02");
    for (const char* name : {"META-INF/MANIFEST.MF", "app/Main.class", "app/data.txt"}) {
        EXPECT_NE(directory->find(name), std::string::npos) << name;
    }
    // The same size, another CRC-32.
    const std::string second = jar("second.jar", "Main-Class: app.Main\n", "date");
    ASSERT_EQ(std::filesystem::file_size(first), std::filesystem::file_size(second));
    const std::optional<std::string> other = JarIndex::centralDirectory(second);
    ASSERT_TRUE(other);
    EXPECT_NE(*directory, *other);
}

} // namespace
