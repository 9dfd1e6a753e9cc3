// The launcher data block as its bytes lie: read back at its offsets by the tests' own reader,
// its size and the buffers it fits in, and the refusal of blocks of 2^31 bytes or more.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "LauncherDataRecord.h"
#include "RawMessage.h"
#include "applauncher/JvmLauncher.h"
#include "applauncher/JvmLauncherLib.h"

namespace {

// ---- The block's layout ----------------------------------------------------------------------

TEST(JvmlLauncherDataLayoutTest, ThreeArgumentsAndAPairLieAtTheirOffsets) {
    int32_t size = 0;
    const Block block = createBlock(threeArgumentsAndAPair, &size);
    ASSERT_TRUE(block);
    // With 8-byte pointers and each text counted with its zero byte: 40 for the header + 34 for
    // the path + (32 + 24 + 5 + 26) for the arguments + (8 + 18) for the name + (8 + 17) for the
    // value = 212.
    ASSERT_EQ(size, 212);
    const LauncherDataBlock d = decode(block.get(), 212);
    EXPECT_EQ(d.libPath, 40u);
    EXPECT_EQ(d.argCount, 3);
    EXPECT_EQ(d.envCount, 1);
    EXPECT_EQ(d.args, 74u);
    EXPECT_EQ(d.argAt, (std::vector<size_t>{106, 130, 135}));
    EXPECT_EQ(d.envNames, 161u);
    EXPECT_EQ(d.nameAt, std::vector<size_t>{169});
    EXPECT_EQ(d.envValues, 187u);
    EXPECT_EQ(d.valueAt, std::vector<size_t>{195});
    expectHolds(d, threeArgumentsAndAPair);
    // The zero byte of the only value is the last byte of the block.
    EXPECT_EQ(reinterpret_cast<const char*>(block.get())[211], '\0');
}

TEST(JvmlLauncherDataLayoutTest, EmptyRecordIsHeaderEmptyPathAndOneNullEntry) {
    int32_t size = 0;
    const Block block = createBlock(Record{}, &size);
    ASSERT_TRUE(block);
    // 40 header bytes, 1 for the zero byte of the empty path and 8 for the null entry that closes
    // the argument array.
    ASSERT_EQ(size, 49);
    const LauncherDataBlock d = decode(block.get(), 49);
    EXPECT_EQ(d.libPath, 40u);
    EXPECT_EQ(d.libPathText, "");
    EXPECT_EQ(d.argCount, 0);
    EXPECT_EQ(d.envCount, 0);
    EXPECT_EQ(d.args, 41u);
    EXPECT_TRUE(d.argsEndWithNull);
    // Without pairs both arrays take no bytes, so they start at the block's end and their offsets
    // equal its size.
    EXPECT_EQ(d.envNames, 49u);
    EXPECT_EQ(d.envValues, 49u);
}

// Asks for the size, then fills a buffer of exactly the expected size through the same handle,
// leaving no slack that could hide a wrong size. For the path "L" and the argument "a": 40 + 2 for
// the path + 16 for two pointers + 2 for the text = 60.
TEST(JvmlLauncherDataLayoutTest, SizeModeMatchesTheWrittenBlockAndTheFormula) {
    struct Case {
        const char* name;
        Record record;
        int32_t expectedSize;
    } cases[] = {
        {"empty", {}, 49},
        {"one short argument", {"L", {"a"}, {}}, 60},
        {"empty texts and bytes above 127", {"/lib", {"", "\xc3\xa4"}, {{"N", ""}}}, 92},
        {"pairs only", {"", {}, {{"A", "1"}, {"BB", "22"}}}, 91},
        {"three arguments and a pair", threeArgumentsAndAPair, 212},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LauncherApiTable* api = jvmLauncherApi();
        void* handle = exportRecord(c.record);
        const int32_t needed = api->getJvmlLauncherDataSize(handle);
        EXPECT_EQ(needed, c.expectedSize);
        std::vector<unsigned char> buffer(static_cast<size_t>(c.expectedSize));
        ASSERT_EQ(api->initJvmlLauncherData(handle, buffer.data(), c.expectedSize), buffer.data());
        api->closeHandle(handle);
        const LauncherDataBlock d = decode(buffer.data(), buffer.size());
        expectHolds(d, c.record);
        // The last piece ends exactly at the end of the block.
        const size_t lastText = d.valueAt.empty() ? d.envValues : d.valueAt.back();
        // Without pairs the last piece is the empty value array, whose offset alone must equal the
        // size.
        const size_t lastLength = d.valueAt.empty() ? 0 : d.valueTexts.back().size() + 1;
        EXPECT_EQ(lastText + lastLength, buffer.size());
        expectPacked(d, c.record, buffer.size());
    }
}

// A byte that the writer skipped would keep its fill pattern and differ between the rounds. All
// rounds must use one buffer, because the block holds absolute addresses into itself and another
// buffer would change them.
TEST(JvmlLauncherDataLayoutTest, EveryByteOfTheBlockIsWritten) {
    const LauncherApiTable* api = jvmLauncherApi();
    void* handle = exportRecord(threeArgumentsAndAPair);
    std::vector<unsigned char> buffer(212);
    std::vector<std::vector<unsigned char>> filled;
    for (const unsigned char pattern : {0x00, 0xff, 0xa5}) {
        std::memset(buffer.data(), pattern, buffer.size());
        ASSERT_EQ(api->initJvmlLauncherData(handle, buffer.data(), 212), buffer.data());
        filled.push_back(buffer);
    }
    api->closeHandle(handle);
    EXPECT_EQ(filled[0], filled[1]);
    EXPECT_EQ(filled[0], filled[2]);
}

// ---- Buffers of the wrong size ---------------------------------------------------------------

TEST(JvmlLauncherDataBufferTest, FillsOnlyABufferThatHoldsTheBlock) {
    // 212 is exactly enough and 211 one byte short; -1 would pass for a huge size if it were taken
    // as unsigned.
    struct Case {
        int32_t bufferSize;
        bool fills;
    } cases[] = {{212, true}, {211, false}, {300, true}, {0, false}, {-1, false}};
    const unsigned char untouched = 0xa5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferSize);
        const LauncherApiTable* api = jvmLauncherApi();
        void* handle = exportRecord(threeArgumentsAndAPair);
        // Larger than every size the cases declare, so a write past the declared size can land in
        // bytes the test owns and be found by the loop below.
        std::vector<unsigned char> buffer(400, untouched);
        void* result = api->initJvmlLauncherData(handle, buffer.data(), c.bufferSize);
        api->closeHandle(handle);
        const size_t written = c.fills ? 212 : 0;
        EXPECT_EQ(result, c.fills ? buffer.data() : nullptr);
        if (c.fills) {
            expectHolds(decode(buffer.data(), 212), threeArgumentsAndAPair);
        }
        // After a refusal the check starts at byte 0, so a partly written block fails too. With a
        // buffer size of 300 it starts at 212: the spare bytes must stay as they were.
        for (size_t i = written; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], untouched) << "byte " << i;
        }
    }
}

// ---- The 2^31 limit --------------------------------------------------------------------------

TEST(JvmlLauncherDataSizeLimitTest, RefusesBlocksOf2To31BytesOrMore) {
    const size_t limit = INT32_MAX; // 2^31 - 1, the largest block
    const size_t header = 40;
    const size_t ptr = sizeof(char*);
    // The cases cover sums that are plainly too large and arithmetic that wraps to a small number.
    // With 8-byte pointers, (2147483647 - 40) / 8 = 268435450 of them end at 2147483640, and one
    // more would end at 2^31. On 64 bits, 140 + (SIZE_MAX - 50) wraps to 89 and (SIZE_MAX / 8 + 2)
    // * 8 wraps to 8; a limit check made only on the wrapped result would accept both.
    struct Case {
        const char* name;
        size_t before; // bytes taken first, always accepted
        bool pointers; // then takePointers(count) instead of take(count)
        size_t count;
        bool refused;
    } cases[] = {
        {"largest block", 0, false, limit - header, false},
        {"one byte more", 0, false, limit - header + 1, true},
        {"a byte behind the largest block", limit - header, false, 1, true},
        {"nothing behind the largest block", limit - header, false, 0, false},
        {"a length that wraps the sum", 100, false, SIZE_MAX - 50, true},
        {"pointers up to the limit", 0, true, (limit - header) / ptr, false},
        {"one pointer too many", 0, true, (limit - header) / ptr + 1, true},
        {"a count whose product wraps to 0", 0, true, SIZE_MAX / ptr + 1, true},
        {"a count whose product wraps to 8", 0, true, SIZE_MAX / ptr + 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JvmlLauncherDataPosition pos;
        ASSERT_EQ(pos.offset(), header);
        // take returns where the piece starts, not where it ends, so the first piece lies right
        // behind the header whatever its length.
        ASSERT_EQ(pos.take(c.before), header);
        const size_t start = header + c.before;
        // This product wraps for the two huge counts, but it is read only in the accepted cases.
        const size_t n = c.pointers ? c.count * ptr : c.count;
        size_t at = 0;
        const std::string message =
            rawMessageOf([&] { at = c.pointers ? pos.takePointers(c.count) : pos.take(c.count); });
        if (c.refused) {
            EXPECT_EQ(message, "JvmlLauncherData buffer would be larger than 2147483647 bytes");
            // A refused call must leave the position where it was.
            EXPECT_EQ(pos.offset(), start);
        } else {
            EXPECT_EQ(message, "(no exception)") << "accepted, offset " << pos.offset();
            EXPECT_EQ(at, start);
            EXPECT_EQ(pos.offset(), start + n);
            EXPECT_LE(pos.offset(), limit);
        }
    }
}

} // namespace
