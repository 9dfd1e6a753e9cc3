// The launcher data block and the C interface: the block read back byte by byte at its
// offsets, sizing and buffer checks, the refusal of blocks of 2^31 bytes or more, the building
// steps through a fake table, the start of the runtime through a fake JLI_Launch, and the
// debug lines on standard error.
#include <gtest/gtest.h>

#include "RecordingAppender.h"
#include "SavedEnvironment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "ErrorHandling.h"
#include "JvmLauncher.h"
#include "JvmLauncherLib.h"
#include "Log.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature; either way this
// one name selects the sanitizer's own heap count in heapBytesInUse.
#define KELVOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVOR_TEST_ASAN 1
#endif
#endif

#if defined(KELVOR_TEST_ASAN)
// Declared by hand; the sanitizer's runtime supplies the definition, so the declaration is limited
// to builds that have it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

// ---- Building records and blocks -------------------------------------------------------------

struct Record {
    // What a block is meant to hold, in plain C++ values. Tests fill a Jvm from it and compare the
    // decoded block with it; the order of arguments and pairs counts, and a repeated name stays a
    // separate pair.
    std::string libPath;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// The Jvm is gone before the handle is used: the handle must hold copies.
void* exportRecord(const Record& r) {
    Jvm jvm;
    jvm.setLibPath(r.libPath);
    for (const std::string& arg : r.args) {
        jvm.appendArgument(arg);
    }
    for (const auto& [name, value] : r.env) {
        jvm.appendEnvVariable(name, value);
    }
    // The handle belongs to the caller, who must pass it to closeHandle or to
    // jvmLauncherCreateJvmlLauncherData, which closes it.
    return jvm.exportLauncher();
}

struct FreeBlock {
    // The texts and pointer arrays lie inside the block itself, so one free releases them all.
    void operator()(JvmlLauncherData* block) const { std::free(block); }
};
typedef std::unique_ptr<JvmlLauncherData, FreeBlock> Block;

// The handle is exported and consumed in one expression, so none is left to close. `size` may be
// null when the caller has no use for it.
Block createBlock(const Record& r, int32_t* size = nullptr) {
    return Block(jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), exportRecord(r), size));
}

// Takes 212 bytes. The header ends at 40 and the path, 33 characters and a zero, at 74. Four
// argument pointers end at 106 and the argument texts of 24, 5 and 26 bytes at 161. The name
// pointer ends at 169, the name at 187, the value pointer at 195 and the value at 212. The layout
// test uses these totals as offsets.
const Record workedExample = {
    "/r/Contents/Home/lib/libjli.dylib",
    {"/A/Contents/MacOS/Hello", "-jar", "/A/Contents/app/hello.jar"},
    {{"DYLD_LIBRARY_PATH", ":/A/Contents/app"}},
};

// ---- Reading a block back by offsets -----------------------------------------------------

// A block as its bytes say it is, every pointer turned into an offset inside the block.
struct Decoded {
    // Offsets can be compared with fixed numbers, while the raw pointers change with the block's
    // address. The lists of offsets run parallel to the lists of texts.
    size_t libPath = 0;
    int32_t argCount = 0;
    int32_t envCount = 0;
    size_t args = 0;
    size_t envNames = 0;
    size_t envValues = 0;
    std::vector<size_t> argAt, nameAt, valueAt; // offsets of the texts
    std::string libPathText;
    std::vector<std::string> argTexts, nameTexts, valueTexts;
    // True when the pointer just behind the last argument lies in the block and is null.
    bool argsEndWithNull = false;
};

class BlockReader {
public:
    // Keeps a pointer to the block without copying it, so the block must stay alive while it is
    // read. A read that would leave the block is recorded as a test failure and gives a neutral
    // value instead of touching that memory.
    BlockReader(const void* block, size_t size)
        : bytes(static_cast<const unsigned char*>(block)), size(size) {}

    int32_t int32At(size_t offset) const {
        // Stays 0 when the four bytes do not lie inside the block.
        int32_t value = 0;
        if (inside(offset, sizeof(value))) {
            std::memcpy(&value, bytes + offset, sizeof(value));
        }
        return value;
    }

    // Null for a null pointer; the offset it points at, which must lie in [0, size], otherwise.
    std::optional<size_t> pointerAt(size_t offset) const {
        const unsigned char* p = nullptr;
        if (inside(offset, sizeof(p))) {
            // Copied with memcpy because pointer arrays can start at unaligned offsets, such as 74
            // in the worked example.
            std::memcpy(&p, bytes + offset, sizeof(p));
        }
        if (!p) {
            return std::nullopt;
        }
        const uintptr_t target = reinterpret_cast<uintptr_t>(p);
        const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
        // The first test keeps the subtraction from wrapping. A target equal to the end is
        // accepted because an empty array at the end of the block points there: offset 49 of 49 in
        // the empty record.
        if (target < start || target - start > size) {
            ADD_FAILURE() << "pointer at offset " << offset << " points outside the block";
            return std::nullopt;
        }
        return target - start;
    }

    size_t requiredPointerAt(size_t offset) const {
        const std::optional<size_t> target = pointerAt(offset);
        if (!target) {
            ADD_FAILURE() << "null pointer at offset " << offset;
        }
        // Once the failure is recorded, offset 0 lets decoding go on, so the same run can show
        // further differences.
        return target.value_or(0);
    }

    // The zero-terminated text at `offset`; the zero byte must lie inside the block.
    std::string textAt(size_t offset) const {
        // The search stops at `size`, so a missing terminator ends in a test failure and not in a
        // read past the block.
        for (size_t end = offset; end < size; ++end) {
            if (!bytes[end]) {
                return std::string(reinterpret_cast<const char*>(bytes + offset), end - offset);
            }
        }
        ADD_FAILURE() << "text at offset " << offset << " runs past the block";
        return "";
    }

    bool inside(size_t offset, size_t n) const {
        // Written without offset + n, which could wrap for a huge n. With size 49 and offset 41, 8
        // bytes pass because 49 - 41 is 8, and 9 bytes do not.
        if (offset > size || n > size - offset) {
            ADD_FAILURE() << n << " bytes at offset " << offset << " lie outside the block";
            return false;
        }
        return true;
    }

private:
    const unsigned char* bytes;
    size_t size;
};

void readArray(const BlockReader& reader, size_t array, int32_t count, std::vector<size_t>& at,
               std::vector<std::string>& texts) {
    // Called for the failure it records; the result can be ignored because the reads below check
    // their own bounds.
    reader.inside(array, sizeof(char*) * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        at.push_back(reader.requiredPointerAt(array + sizeof(char*) * static_cast<size_t>(i)));
        texts.push_back(reader.textAt(at.back()));
    }
}

Decoded decode(const void* block, size_t size) {
    const BlockReader reader(block, size);
    Decoded d;
    // The numbers are the header's layout with 8-byte pointers: the path pointer, two 32-bit
    // counts, then the pointers to arguments, names and values, ending at 40. As they do not come
    // from the struct, moving a field there makes these tests fail.
    d.libPath = reader.requiredPointerAt(0);
    d.argCount = reader.int32At(8);
    d.envCount = reader.int32At(12);
    d.args = reader.requiredPointerAt(16);
    d.envNames = reader.requiredPointerAt(24);
    d.envValues = reader.requiredPointerAt(32);
    d.libPathText = reader.textAt(d.libPath);
    readArray(reader, d.args, d.argCount, d.argAt, d.argTexts);
    // The arguments have one pointer more than argCount says: it stands at 74 + 3 * 8 = 98 in the
    // worked example, and the first text follows at 106. Names and values have no such entry.
    const size_t nullEntry = d.args + sizeof(char*) * static_cast<size_t>(d.argCount);
    d.argsEndWithNull = reader.inside(nullEntry, sizeof(char*)) && !reader.pointerAt(nullEntry);
    readArray(reader, d.envNames, d.envCount, d.nameAt, d.nameTexts);
    readArray(reader, d.envValues, d.envCount, d.valueAt, d.valueTexts);
    return d;
}

std::vector<std::string> names(const Record& r) {
    std::vector<std::string> result;
    for (const auto& pair : r.env) {
        result.push_back(pair.first);
    }
    return result;
}

std::vector<std::string> values(const Record& r) {
    std::vector<std::string> result;
    for (const auto& pair : r.env) {
        result.push_back(pair.second);
    }
    return result;
}

void expectHolds(const Decoded& d, const Record& r) {
    // Compares contents and leaves the offsets alone, so it fits any record; the layout tests
    // check the offsets themselves.
    EXPECT_EQ(d.libPathText, r.libPath);
    EXPECT_EQ(d.argTexts, r.args);
    EXPECT_EQ(d.nameTexts, names(r));
    EXPECT_EQ(d.valueTexts, values(r));
    EXPECT_TRUE(d.argsEndWithNull);
}

// ---- Logging and process helpers -------------------------------------------------------------

std::optional<std::string> envValue(const char* name) {
    // Keeps an unset variable (nullopt) apart from one set to the empty string.
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Collects what the process writes to file descriptor 2 between construction and text().
class StderrCapture {
public:
    // The temporary file goes away when it is closed; the duplicate of descriptor 2 is kept so
    // that restore() can put it back.
    StderrCapture() : file(std::tmpfile()), saved(dup(STDERR_FILENO)) {
        // Text still buffered from earlier must go to the old destination before descriptor 2 is
        // switched.
        std::fflush(stderr);
        dup2(fileno(file), STDERR_FILENO);
    }
    ~StderrCapture() {
        // Does nothing if text() has already restored; without it, a test that leaves early would
        // leave descriptor 2 on the temporary file.
        restore();
        std::fclose(file);
    }
    std::string text() {
        restore();
        std::string result;
        // Descriptor 2 shared the file's position, which now stands behind the text written, so
        // reading has to go back to the start.
        std::rewind(file);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
            result.append(buffer, n);
        }
        return result;
    }

private:
    void restore() {
        if (saved >= 0) {
            // Flushed while descriptor 2 still leads to the file, or buffered text would escape
            // the capture.
            std::fflush(stderr);
            dup2(saved, STDERR_FILENO);
            close(saved);
            // Marks the duplicate as closed, so a second call changes nothing.
            saved = -1;
        }
    }
    FILE* file;
    int saved;
};

// The messages of "<file>:<line>: <message>" lines, checking that each line has that form with
// the given file name.
std::vector<std::string> debugMessages(const std::string& text, const std::string& file) {
    // `file` becomes part of the pattern, so callers escape its dot. The captured group is the
    // message behind the line number.
    const std::regex line("^" + file + R"(:\d+: (.*)$)");
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(l, match, line)) << l;
        // A line of another form leaves `match` empty and is kept whole, so the caller's
        // comparison shows it too.
        result.push_back(match.size() > 1 ? match.str(1) : l);
    }
    // getline also accepts a last line without a line feed, so that case is checked separately.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
    return result;
}

// Bytes the heap holds right now, where the platform can tell.
std::optional<size_t> heapBytesInUse() {
#if defined(KELVOR_TEST_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    // glibc may map large blocks separately and counts those in hblkhd, so both figures are needed
    // to notice the 1 MiB blocks of the tests.
    return info.uordblks + info.hblkhd;
#else
    return std::nullopt;
#endif
}

std::string addressText(const void* p) {
    // Prints the pointer as an ostream does, the form in which the expected TRACE messages have
    // it.
    std::ostringstream os;
    os << p;
    return os.str();
}

// ---- The block's layout ----------------------------------------------------------------------

TEST(JvmlLauncherDataLayoutTest, WorkedExampleHasTheDocumentedOffsets) {
    int32_t size = 0;
    const Block block = createBlock(workedExample, &size);
    ASSERT_TRUE(block);
    // An assertion, because decode below is told 212 and would read past a smaller block.
    ASSERT_EQ(size, 212);
    const Decoded d = decode(block.get(), 212);
    EXPECT_EQ(d.libPath, 40u);
    EXPECT_EQ(d.argCount, 3);
    EXPECT_EQ(d.envCount, 1);
    // The array starts right behind the path's zero byte, with no padding to a multiple of 8.
    EXPECT_EQ(d.args, 74u);
    EXPECT_EQ(d.argAt, (std::vector<size_t>{106, 130, 135}));
    EXPECT_EQ(d.envNames, 161u);
    EXPECT_EQ(d.nameAt, std::vector<size_t>{169});
    EXPECT_EQ(d.envValues, 187u);
    EXPECT_EQ(d.valueAt, std::vector<size_t>{195});
    expectHolds(d, workedExample);
    EXPECT_EQ(reinterpret_cast<const char*>(block.get())[211], '\0');
}

TEST(JvmlLauncherDataLayoutTest, EmptyRecordIsHeaderEmptyPathAndOneNullEntry) {
    int32_t size = 0;
    const Block block = createBlock(Record{}, &size);
    ASSERT_TRUE(block);
    // 40 for the header, 1 for the path's zero byte and 8 for the null entry that ends the
    // arguments.
    ASSERT_EQ(size, 49);
    const Decoded d = decode(block.get(), 49);
    EXPECT_EQ(d.libPath, 40u);
    EXPECT_EQ(d.libPathText, "");
    EXPECT_EQ(d.argCount, 0);
    EXPECT_EQ(d.envCount, 0);
    EXPECT_EQ(d.args, 41u);
    EXPECT_TRUE(d.argsEndWithNull);
    // Without pairs both arrays take no bytes, so they share the offset at the end of the block.
    EXPECT_EQ(d.envNames, 49u);
    EXPECT_EQ(d.envValues, 49u);
}

TEST(JvmlLauncherDataLayoutTest, SizeModeMatchesTheWrittenBlockAndTheFormula) {
    // A size is 40, the path, 8 for each argument plus 8, the argument texts, then 16 for each
    // pair plus its name and value, every text counted with its zero byte. One short argument
    // gives 40 + 2 + 16 + 2 = 60. The case with two pairs gives 40 + 1 + 8 for header, path and
    // null entry, then 16 + 5 for the names and 16 + 5 for the values, 91 in all.
    struct Case {
        const char* name;
        Record record;
        int32_t expectedSize;
    } cases[] = {
        {"empty", {}, 49},
        {"one short argument", {"L", {"a"}, {}}, 60},
        {"empty texts and bytes above 127", {"/lib", {"", "\xc3\xa4"}, {{"N", ""}}}, 92},
        {"pairs only", {"", {}, {{"A", "1"}, {"BB", "22"}}}, 91},
        {"worked example", workedExample, 212},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LauncherApiTable* api = jvmLauncherApi();
        // One handle serves the size query and the fill; neither closes it.
        void* handle = exportRecord(c.record);
        const int32_t needed = api->getJvmlLauncherDataSize(handle);
        EXPECT_EQ(needed, c.expectedSize);
        // Exactly as large as the expected block, so a write beyond it leaves the buffer, where
        // the address sanitizer can report it.
        std::vector<unsigned char> buffer(static_cast<size_t>(c.expectedSize));
        ASSERT_EQ(api->initJvmlLauncherData(handle, buffer.data(), c.expectedSize), buffer.data());
        api->closeHandle(handle);
        // Decoded after the handle is closed, so the block must not depend on the handle's memory.
        const Decoded d = decode(buffer.data(), buffer.size());
        expectHolds(d, c.record);
        // The last piece ends exactly at the end of the block.
        const size_t lastText = d.valueAt.empty() ? d.envValues : d.valueAt.back();
        const size_t lastLength = d.valueAt.empty() ? 0 : d.valueTexts.back().size() + 1;
        EXPECT_EQ(lastText + lastLength, buffer.size());
    }
}

TEST(JvmlLauncherDataLayoutTest, EveryByteOfTheBlockIsWritten) {
    const LauncherApiTable* api = jvmLauncherApi();
    void* handle = exportRecord(workedExample);
    // The same buffer is used for all three fills because the block holds absolute pointers;
    // another address would change bytes that were written correctly.
    std::vector<unsigned char> buffer(212);
    std::vector<std::vector<unsigned char>> filled;
    for (const unsigned char pattern : {0x00, 0xff, 0xa5}) {
        // A byte that the fill left out would keep the pattern, and the copies would differ there.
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
    struct Case {
        // 212 is the exact need and 211 one byte too few; a larger size is accepted, while zero
        // and a negative one are refused.
        int32_t bufferSize;
        bool fills;
    } cases[] = {{212, true}, {211, false}, {300, true}, {0, false}, {-1, false}};
    const unsigned char untouched = 0xa5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferSize);
        const LauncherApiTable* api = jvmLauncherApi();
        void* handle = exportRecord(workedExample);
        // Larger than the sizes told to the slot, so bytes written too far land where the loop
        // below can find them.
        std::vector<unsigned char> buffer(400, untouched);
        void* result = api->initJvmlLauncherData(handle, buffer.data(), c.bufferSize);
        api->closeHandle(handle);
        // An accepted buffer gets 212 bytes and no more; a refused one must be untouched from its
        // first byte.
        const size_t written = c.fills ? 212 : 0;
        EXPECT_EQ(result, c.fills ? buffer.data() : nullptr);
        if (c.fills) {
            expectHolds(decode(buffer.data(), 212), workedExample);
        }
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
    struct Case {
        const char* name;
        size_t before; // bytes taken first, always accepted
        bool pointers; // then takePointers(count) instead of take(count)
        // (2147483647 - 40) / 8 is 268435450 pointers, which end at 2147483640; one more would end
        // at 2147483648. SIZE_MAX / 8 + 1 pointers multiply to 2^64, which wraps to 0 and would
        // pass a check made after the multiplication. Likewise 140 + (SIZE_MAX - 50) wraps to 89.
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
        // Works on offsets with no block behind them, so the test can go up to the limit without a
        // buffer of 2 GiB.
        JvmlLauncherDataPosition pos;
        ASSERT_EQ(pos.offset(), header);
        ASSERT_EQ(pos.take(c.before), header);
        const size_t start = header + c.before;
        // The product wraps in the last two cases, but it is used just after an accepted call, and
        // those cases must be refused.
        const size_t n = c.pointers ? c.count * ptr : c.count;
        try {
            const size_t at = c.pointers ? pos.takePointers(c.count) : pos.take(c.count);
            EXPECT_FALSE(c.refused) << "accepted, offset " << pos.offset();
            EXPECT_EQ(at, start);
            EXPECT_EQ(pos.offset(), start + n);
            EXPECT_LE(pos.offset(), limit);
        } catch (const KelvorErrorBase& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_STREQ(e.rawMessage(),
                         "JvmlLauncherData buffer would be larger than 2147483647 bytes");
            // A refused request leaves the position where it was.
            EXPECT_EQ(pos.offset(), start);
        }
    }
}

// ---- Failures inside the api slots -----------------------------------------------------------

// Throws when a TRACE event begins with `trigger`; records the events above TRACE.
class ThrowingAppender : public LogAppender {
public:
    ThrowingAppender(const char* trigger, bool unknown) : trigger(trigger), unknown(unknown) {}
    void append(const LogEvent& event) override {
        // rfind with position 0 can match at the start alone, which makes it a prefix test.
        if (event.logLevel == "TRACE" && event.message.rfind(trigger, 0) == 0) {
            if (unknown) {
                // An int is no std::exception, so it reaches the handler for unknown exceptions.
                throw 42;
            }
            throw std::runtime_error("appender failed");
        }
        // The report about the thrown exception comes through this same appender, so it has to be
        // recorded without throwing again.
        if (event.logLevel != "TRACE") {
            events.push_back(event);
        }
    }
    std::vector<LogEvent> events;

private:
    std::string trigger;
    bool unknown;
};

TEST(LauncherApiErrorTest, SlotsReportWhatIsThrownAndFail) {
    struct Case {
        const char* slot;
        // Picks the moment of the failure: "Need" is logged when the size is worked out, which the
        // fill does as well, and "Initialized" belongs to the fill alone.
        const char* trigger;
        bool unknown;
        const char* report;
    } cases[] = {
        {"getJvmlLauncherDataSize", "Need", false,
         "Exception with message 'appender failed' caught"},
        {"getJvmlLauncherDataSize", "Need", true, "Unknown exception caught"},
        {"initJvmlLauncherData", "Initialized", false,
         "Exception with message 'appender failed' caught"},
        {"initJvmlLauncherData", "Need", true, "Unknown exception caught"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.slot) + " " + c.report);
        const LauncherApiTable* api = jvmLauncherApi();
        void* handle = exportRecord(workedExample);
        std::vector<unsigned char> buffer(212);
        ThrowingAppender appender(c.trigger, c.unknown);
        {
            // Covers the slot call alone; the handle is created before it and closed after it.
            WithAppender with(appender);
            if (std::string(c.slot) == "getJvmlLauncherDataSize") {
                EXPECT_EQ(api->getJvmlLauncherDataSize(handle), -1);
            } else {
                EXPECT_EQ(api->initJvmlLauncherData(handle, buffer.data(), 212), nullptr);
            }
        }
        // A failed slot does not close the handle, so the test still has to.
        api->closeHandle(handle);
        ASSERT_EQ(appender.events.size(), 1u);
        const LogEvent& e = appender.events[0];
        EXPECT_EQ(e.logLevel, "ERROR");
        EXPECT_EQ(e.message, c.report);
        EXPECT_EQ(e.funcName, c.slot);
        EXPECT_EQ(e.fileName, "JvmLauncher.cpp");
    }
}

TEST(LauncherApiErrorTest, CreateGivesNullWhenTheFillFails) {
    ThrowingAppender appender("Initialized", false);
    WithAppender with(appender);
    // No block can have this size, so a `size` left alone can be told from a stored one.
    int32_t size = -7;
    EXPECT_FALSE(createBlock(workedExample, &size));
    EXPECT_EQ(size, -7);
    std::vector<std::string> reports;
    for (const LogEvent& e : appender.events) {
        reports.push_back(e.logLevel + " " + e.funcName + ": " + e.message);
    }
    // The slot that failed logs one report, and the function that called it adds none.
    const std::vector<std::string> expected = {
        "ERROR initJvmlLauncherData: Exception with message 'appender failed' caught"};
    EXPECT_EQ(reports, expected);
}

TEST(LauncherApiErrorTest, NullHandleIsIgnored) {
    const LauncherApiTable* api = jvmLauncherApi();
    // 64 bytes would hold the block of an empty record, which takes 49, so the refusal comes from
    // the handle and not from the size.
    std::vector<unsigned char> buffer(64, 0xa5);
    api->closeHandle(nullptr);
    EXPECT_EQ(api->getJvmlLauncherDataSize(nullptr), -1);
    EXPECT_EQ(api->initJvmlLauncherData(nullptr, buffer.data(), 64), nullptr);
    EXPECT_EQ(buffer, std::vector<unsigned char>(64, 0xa5));
}

// ---- TRACE lines -----------------------------------------------------------------------------

TEST(JvmlLauncherDataTraceTest, CreatingABlockLogsNeedTwiceThenInitialized) {
    RecordingAppender recorder;
    // Declared outside the inner scope so that the block still exists when its address goes into
    // the expected message.
    Block block;
    {
        WithAppender with(recorder);
        block = createBlock(workedExample);
    }
    ASSERT_TRUE(block);
    std::vector<std::string> messages;
    for (const LogEvent& e : recorder.events) {
        // Leaves out the lines of the Jvm that createBlock makes. Both "Need" lines carry this
        // function name: the first comes from the size query, the second from the fill.
        if (e.funcName == "initJvmlLauncherData") {
            EXPECT_EQ(e.logLevel, "TRACE");
            EXPECT_EQ(e.fileName, "JvmLauncher.cpp");
            messages.push_back(e.message);
        }
    }
    const std::vector<std::string> expected = {
        "Need 212 bytes for JvmlLauncherData buffer",
        "Need 212 bytes for JvmlLauncherData buffer",
        "Initialized 212 bytes at " + addressText(block.get()) + " address",
    };
    EXPECT_EQ(messages, expected);
}

TEST(JvmlLauncherDataTraceTest, JvmTracesItsConstructionAndDestruction) {
    RecordingAppender recorder;
    std::string address;
    {
        WithAppender with(recorder);
        // Locals are destroyed in reverse order, so the Jvm goes before `with` and its last line
        // still reaches the recorder.
        auto jvm = std::make_unique<Jvm>();
        address = addressText(jvm.get());
    }
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].message, "Jvm(" + address + ")::Jvm()");
    EXPECT_EQ(recorder.events[0].funcName, "Jvm");
    EXPECT_EQ(recorder.events[1].message, "Jvm(" + address + ")::~Jvm()");
    EXPECT_EQ(recorder.events[1].funcName, "~Jvm");
    for (const LogEvent& e : recorder.events) {
        EXPECT_EQ(e.logLevel, "TRACE");
        EXPECT_EQ(e.fileName, "JvmLauncher.cpp");
    }
}

// ---- Building a block through a table --------------------------------------------------------

// A table whose slots record their calls; the handle is a token that no slot dereferences.
struct FakeTable {
    // `size` and `initFails` steer what the fake slots answer; the other fields record what the
    // slots were given.
    int32_t size = 0;
    bool initFails = false;
    std::vector<std::string> calls;
    std::vector<void*> handles;
    void* buffer = nullptr;
    int32_t bufferSize = 0;
};
// Global because the slots are plain function pointers without a context argument. SetUp resets
// it, and a test that loops over cases must reset it again for each case.
FakeTable fake;

void fakeClose(void* handle) {
    fake.calls.push_back("closeHandle");
    fake.handles.push_back(handle);
}

int32_t fakeSize(void* handle) {
    fake.calls.push_back("getJvmlLauncherDataSize");
    fake.handles.push_back(handle);
    return fake.size;
}

void* fakeInit(void* handle, void* buffer, int32_t bufferSize) {
    fake.calls.push_back("initJvmlLauncherData");
    fake.handles.push_back(handle);
    fake.buffer = buffer;
    fake.bufferSize = bufferSize;
    if (fake.initFails) {
        return nullptr;
    }
    // Writing the full stated size lets the address sanitizer notice a block that was allocated
    // too small.
    std::memset(buffer, 0x5a, static_cast<size_t>(bufferSize));
    return buffer;
}

// Filled by position, so the order must follow the slots of the table: close, size, fill.
LauncherApiTable fakeApi = {fakeClose, fakeSize, fakeInit};

class CreateJvmlLauncherDataTest : public ::testing::Test {
protected:
    void SetUp() override { fake = FakeTable(); }
    // Its address serves as a handle that is not null.
    int token = 0;
};

TEST_F(CreateJvmlLauncherDataTest, NullHandleCallsNoSlot) {
    int32_t size = -7;
    EXPECT_EQ(jvmLauncherCreateJvmlLauncherData(&fakeApi, nullptr, &size), nullptr);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(size, -7);
}

TEST_F(CreateJvmlLauncherDataTest, EveryPathClosesTheHandleAndKeepsOnlyAReturnedBlock) {
    // With a size of 0 or -1 the fill is skipped, but the handle is still closed. Closing comes
    // last in both lists.
    const std::vector<std::string> sizeOnly = {"getJvmlLauncherDataSize", "closeHandle"};
    const std::vector<std::string> all = {"getJvmlLauncherDataSize", "initJvmlLauncherData",
                                          "closeHandle"};
    const int32_t big = 1 << 20; // large enough to stand out in the heap's count
    struct Case {
        const char* name;
        int32_t size;
        bool initFails;
        bool withSizeOut;
        std::vector<std::string> calls;
        bool returnsBlock;
    } cases[] = {
        {"empty size", 0, false, true, sizeOnly, false},
        {"failed size", -1, false, true, sizeOnly, false},
        {"filled, size stored", big, false, true, all, true},
        {"filled, no size pointer", big, false, false, all, true},
        {"failed fill", big, true, true, all, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so the calls of the previous case have to be cleared
        // here.
        fake = FakeTable();
        fake.size = c.size;
        fake.initFails = c.initFails;
        int32_t size = -7;
        const std::optional<size_t> heapBefore = heapBytesInUse();
        JvmlLauncherData* block =
            jvmLauncherCreateJvmlLauncherData(&fakeApi, &token, c.withSizeOut ? &size : nullptr);
        const std::optional<size_t> heapAfter = heapBytesInUse();
        EXPECT_EQ(fake.calls, c.calls);
        // One &token per call: each slot must have received the handle unchanged.
        EXPECT_EQ(fake.handles, std::vector<void*>(c.calls.size(), &token));
        EXPECT_EQ(block, c.returnsBlock ? fake.buffer : nullptr);
        EXPECT_EQ(size, c.returnsBlock && c.withSizeOut ? c.size : -7);
        // Three calls mean that the fill ran, so there is a buffer size to compare.
        if (c.calls.size() == 3) {
            EXPECT_EQ(fake.bufferSize, c.size);
        }
        if (heapBefore && heapAfter) {
            // The counts are unsigned, so a heap that shrank has to give 0 before the subtraction
            // can wrap.
            const size_t grown = *heapAfter > *heapBefore ? *heapAfter - *heapBefore : 0;
            // Growth of 1 MiB or more must go together with a returned block: after a failed fill
            // the block has to be freed.
            EXPECT_EQ(grown >= static_cast<size_t>(big), c.returnsBlock) << grown << " bytes";
        }
        // Null in the cases without a block, which free accepts.
        std::free(block);
    }
}

// Without a table the handle is still given up, with the launcher's own table: its record,
// large enough to stand out in the heap's count, is gone afterwards.
TEST_F(CreateJvmlLauncherDataTest, NullTableClosesTheHandle) {
    EXPECT_EQ(jvmLauncherCreateJvmlLauncherData(nullptr, nullptr, nullptr), nullptr);
    Jvm jvm;
    jvm.appendArgument(std::string(1 << 20, 'a'));
    // Measured once the Jvm holds its own copy of the argument, so the growth seen later is that
    // of the handle's record.
    const std::optional<size_t> heapBefore = heapBytesInUse();
    void* handle = jvm.exportLauncher();
    int32_t size = -7;
    EXPECT_EQ(jvmLauncherCreateJvmlLauncherData(nullptr, handle, &size), nullptr);
    const std::optional<size_t> heapAfter = heapBytesInUse();
    EXPECT_EQ(size, -7);
    if (heapBefore && heapAfter) {
        // The record's argument alone takes 1 MiB, so smaller growth from other allocations is
        // tolerated.
        EXPECT_LT(*heapAfter, *heapBefore + (1 << 20)) << "the handle's record was not freed";
    }
}

TEST_F(CreateJvmlLauncherDataTest, ExportedTableIsTheLaunchersOwn) {
    const LauncherApiTable* api = jvmLauncherGetAPI();
    // The exported function and the internal one must give the same table, not merely equal
    // contents.
    ASSERT_EQ(api, jvmLauncherApi());
    EXPECT_NE(api->closeHandle, nullptr);
    EXPECT_NE(api->getJvmlLauncherDataSize, nullptr);
    EXPECT_NE(api->initJvmlLauncherData, nullptr);
}

// ---- The Jvm -----------------------------------------------------------------------------

TEST(JvmExportTest, HandleHoldsCopiesTakenAtExport) {
    Jvm jvm;
    jvm.setLibPath("/old/libjli.dylib");
    jvm.setLibPath("/r/libjli.dylib");
    jvm.appendArgument("/A/Hello");
    jvm.appendEnvVariable("N", "V");
    void* handle = jvm.exportLauncher();
    // These three calls alter the Jvm alone; the handle already has its own data.
    jvm.appendArgument("-late");
    jvm.appendEnvVariable("LATE", "1");
    jvm.setLibPath("/late/libjli.dylib");
    int32_t size = 0;
    const Block block(jvmLauncherCreateJvmlLauncherData(jvmLauncherApi(), handle, &size));
    ASSERT_TRUE(block);
    expectHolds(decode(block.get(), static_cast<size_t>(size)),
                Record{"/r/libjli.dylib", {"/A/Hello"}, {{"N", "V"}}});
}

TEST(JvmSplashTest, AnArgumentBeginningWithSplashColonCounts) {
    // "-splash:" counts even with nothing behind it, while "-splash" without the colon does not.
    struct Case {
        std::vector<std::string> args;
        bool withSplash;
    } cases[] = {
        {{}, false},
        {{"-splash:"}, true},
        {{"-splash:/A/splash.png"}, true},
        {{"/A/Hello", "-cp", "x", "-splash:s.png", "Main"}, true},
        {{"/A/Hello", "-SPLASH:s.png"}, false},
        {{"/A/Hello", "-splash"}, false},
        {{"/A/Hello", "x-splash:s.png"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Jvm jvm;
        for (const std::string& arg : c.args) {
            jvm.appendArgument(arg);
        }
        EXPECT_EQ(jvm.isWithSplash(), c.withSplash);
    }
}

TEST(JvmEnvironmentTest, SetsPairsInOrderAndStopsAtTheFirstFailure) {
    SavedEnvironment saved({"KELVOR_TEST_S1", "KELVOR_TEST_S2", "KELVOR_TEST_S3"});
    setenv("KELVOR_TEST_S1", "old", 1);
    unsetenv("KELVOR_TEST_S3");
    Jvm jvm;
    jvm.appendEnvVariable("KELVOR_TEST_S1", "first");
    jvm.appendEnvVariable("KELVOR_TEST_S2", "second");
    jvm.appendEnvVariable("KELVOR_TEST_S2", "again");
    jvm.appendEnvVariable("BAD=NAME", "v");
    jvm.appendEnvVariable("KELVOR_TEST_S3", "never");
    try {
        jvm.setEnvVariables();
        // Reached when setEnvVariables returns normally; without this line the test would pass
        // although nothing was thrown.
        ADD_FAILURE() << "no error for a name with '='";
    } catch (const KelvorErrorBase& e) {
        EXPECT_EQ(std::string(e.rawMessage()),
                  "setenv(BAD=NAME, v) failed. Error: " + std::string(std::strerror(EINVAL)));
    }
    EXPECT_EQ(envValue("KELVOR_TEST_S1"), "first");
    EXPECT_EQ(envValue("KELVOR_TEST_S2"), "again");
    // The pair behind the bad one was not set, unlike in jvmLauncherStartJvm, which goes on after
    // a failure.
    EXPECT_EQ(envValue("KELVOR_TEST_S3"), std::nullopt);
}

// ---- Starting the runtime ------------------------------------------------------------------

typedef unsigned char jboolean;

// Everything the fake JLI_Launch saw, and what it returns.
struct JliCall {
    int calls = 0;
    // -1 marks a number that was not received, since 0 is what the tests expect for several of
    // them.
    int argc = -1;
    char** argv = nullptr;
    std::vector<std::string> argTexts;
    bool argvEndsWithNull = false;
    int jargc = -1;
    const char** jargv = nullptr;
    int appclassc = -1;
    const char** appclassv = nullptr;
    const char* fullversion = nullptr;
    const char* dotversion = nullptr;
    std::string fullversionText;
    std::string pname;
    std::string lname;
    int javaargs = -1;
    int cpwildcard = -1;
    int javaw = -1;
    int32_t ergo = -1;
    std::vector<std::optional<std::string>> env; // the watched variables at the call
};
// Global because JLI_Launch has no parameter through which a test could pass its own data.
JliCall jli;
// Names to look up at the moment of the launch; the results go to jli.env in this order.
std::vector<const char*> watched;
int jliResult = 0;

char* entry(char** array, int i) {
    char* p;
    // The array may start at an unaligned offset of the block, where reading array[i] directly
    // would be undefined behaviour.
    std::memcpy(&p, reinterpret_cast<const char*>(array) + sizeof(char*) * i, sizeof(p));
    return p;
}

// The parameters have to match the function type through which the launcher calls the address,
// because a void* carries no type to check.
int fakeJliLaunch(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                  const char** appclassv, const char* fullversion, const char* dotversion,
                  const char* pname, const char* lname, jboolean javaargs, jboolean cpwildcard,
                  jboolean javaw, int32_t ergo) {
    ++jli.calls;
    jli.argc = argc;
    jli.argv = argv;
    for (int i = 0; i < argc; ++i) {
        jli.argTexts.push_back(entry(argv, i));
    }
    // Entry argc lies behind the last argument, where the block has its null pointer.
    jli.argvEndsWithNull = entry(argv, argc) == nullptr;
    jli.jargc = jargc;
    jli.jargv = jargv;
    jli.appclassc = appclassc;
    jli.appclassv = appclassv;
    jli.fullversion = fullversion;
    jli.dotversion = dotversion;
    jli.fullversionText = fullversion ? fullversion : "<null>";
    // A std::string cannot be made from a null pointer, so null is recorded as a visible text.
    jli.pname = pname ? pname : "<null>";
    jli.lname = lname ? lname : "<null>";
    jli.javaargs = javaargs;
    jli.cpwildcard = cpwildcard;
    jli.javaw = javaw;
    jli.ergo = ergo;
    for (const char* name : watched) {
        // Looked up during the call, which shows whether the pairs were set before the runtime
        // starts.
        jli.env.push_back(envValue(name));
    }
    return jliResult;
}

void* fakeJliAddress() {
    return reinterpret_cast<void*>(&fakeJliLaunch);
}

class StartJvmTest : public ::testing::Test {
protected:
    void SetUp() override {
        jli = JliCall();
        watched.clear();
        jliResult = 0;
        // Keeps the debug lines off unless a test turns them on.
        unsetenv("KELVOR_DEBUG");
    }
    SavedEnvironment saved{{"KELVOR_DEBUG", "KELVOR_TEST_A", "KELVOR_TEST_B", "KELVOR_TEST_C"}};
};

TEST_F(StartJvmTest, PassesTheBlockAndTheFixedArgumentsToJliLaunch) {
    const Block block = createBlock({"/r/lib/libjli.dylib", {"/A/Hello", "-jar", "app.jar"}, {}});
    ASSERT_TRUE(block);
    EXPECT_EQ(jvmLauncherStartJvm(block.get(), fakeJliAddress()), 0);
    ASSERT_EQ(jli.calls, 1);
    EXPECT_EQ(jli.argc, 3);
    // The same pointer, not a copy: the runtime gets the array inside the block.
    EXPECT_EQ(jli.argv, block->args);
    EXPECT_EQ(jli.argTexts, (std::vector<std::string>{"/A/Hello", "-jar", "app.jar"}));
    EXPECT_TRUE(jli.argvEndsWithNull);
    EXPECT_EQ(jli.jargc, 0);
    EXPECT_EQ(jli.jargv, nullptr);
    EXPECT_EQ(jli.appclassc, 0);
    EXPECT_EQ(jli.appclassv, nullptr);
    EXPECT_EQ(jli.fullversionText, "");
    // Compares pointers, so both versions must be one and the same string.
    EXPECT_EQ(jli.dotversion, jli.fullversion);
    EXPECT_EQ(jli.pname, "java");
    EXPECT_EQ(jli.lname, "java");
    EXPECT_EQ(jli.javaargs, 0);
    EXPECT_EQ(jli.cpwildcard, 0);
    EXPECT_EQ(jli.javaw, 0);
    EXPECT_EQ(jli.ergo, 0);
}

TEST_F(StartJvmTest, ReturnsWhatJliLaunchReturns) {
    const Block block = createBlock(workedExample);
    ASSERT_TRUE(block);
    // One block serves several starts, as starting does not consume it. Statuses come back
    // unchanged, negative ones too.
    for (const int status : {0, 1, -1, 42}) {
        SCOPED_TRACE(status);
        jliResult = status;
        EXPECT_EQ(jvmLauncherStartJvm(block.get(), fakeJliAddress()), status);
    }
    EXPECT_EQ(jli.calls, 4);
}

TEST_F(StartJvmTest, SetsThePairsBeforeTheCallReplacingOldValues) {
    setenv("KELVOR_TEST_A", "old", 1);
    unsetenv("KELVOR_TEST_B");
    unsetenv("KELVOR_TEST_C");
    watched = {"KELVOR_TEST_A", "KELVOR_TEST_B", "KELVOR_TEST_C"};
    const Block block = createBlock(
        {"/r/libjli.dylib",
         {"/A/Hello"},
         {{"KELVOR_TEST_A", "new"}, {"KELVOR_TEST_B", ""}, {"KELVOR_TEST_C", "x=y z"}}});
    ASSERT_TRUE(block);
    EXPECT_EQ(jvmLauncherStartJvm(block.get(), fakeJliAddress()), 0);
    // An empty value sets the variable rather than removing it, and = is allowed in a value though
    // not in a name.
    const std::vector<std::optional<std::string>> expected = {"new", "", "x=y z"};
    EXPECT_EQ(jli.env, expected);
}

TEST_F(StartJvmTest, LogsLibraryArgumentsAndPairsBeforeSettingAny) {
    setenv("KELVOR_DEBUG", "true", 1);
    watched = {"KELVOR_DEBUG", "KELVOR_TEST_A", "KELVOR_TEST_B"};
    // The second pair turns the debug lines off: every pair is still logged only when all of
    // them are logged before the first is set.
    const Block block = createBlock(
        {"/r/libjli.dylib",
         {"/A/Hello", "-jar"},
         {{"KELVOR_TEST_A", "1"}, {"KELVOR_DEBUG", "false"}, {"KELVOR_TEST_B", "b c"}}});
    ASSERT_TRUE(block);
    // Begins after the block is built, so the captured text comes from the start alone.
    StderrCapture capture;
    const int32_t status = jvmLauncherStartJvm(block.get(), fakeJliAddress());
    const std::string err = capture.text();
    EXPECT_EQ(status, 0);
    const std::vector<std::string> expected = {
        "jli lib: [/r/libjli.dylib]",
        "jli arg[0]: [/A/Hello]",
        "jli arg[1]: [-jar]",
        "env var[0]: KELVOR_TEST_A=[1]",
        "env var[1]: KELVOR_DEBUG=[false]",
        "env var[2]: KELVOR_TEST_B=[b c]",
    };
    EXPECT_EQ(debugMessages(err, R"(JvmLauncherLib\.cpp)"), expected);
    // In the order of `watched`, so KELVOR_DEBUG comes first although it is the second pair.
    const std::vector<std::optional<std::string>> env = {"false", "1", "b c"};
    EXPECT_EQ(jli.env, env);
}

TEST_F(StartJvmTest, FailedSetenvIsLoggedAndTheRestIsStillSet) {
    setenv("KELVOR_DEBUG", "true", 1);
    unsetenv("KELVOR_TEST_C");
    watched = {"KELVOR_TEST_C"};
    const Block block =
        createBlock({"/r/libjli.dylib", {"/A/Hello"}, {{"BAD=NAME", "v"}, {"KELVOR_TEST_C", "3"}}});
    ASSERT_TRUE(block);
    StderrCapture capture;
    // A status other than 0 shows that the launch still takes place and its result is returned
    // despite the failed pair.
    jliResult = 7;
    const int32_t status = jvmLauncherStartJvm(block.get(), fakeJliAddress());
    const std::string err = capture.text();
    EXPECT_EQ(status, 7);
    EXPECT_EQ(jli.calls, 1);
    // The number in "setenv(0)" is the index of the pair. Its line comes after the whole listing
    // because the listing ends before the first pair is set.
    const std::vector<std::string> expected = {
        "jli lib: [/r/libjli.dylib]",    "jli arg[0]: [/A/Hello]", "env var[0]: BAD=NAME=[v]",
        "env var[1]: KELVOR_TEST_C=[3]", "setenv(0) failed",
    };
    EXPECT_EQ(debugMessages(err, R"(JvmLauncherLib\.cpp)"), expected);
    EXPECT_EQ(jli.env, std::vector<std::optional<std::string>>{"3"});
}

// ---- Debug lines -----------------------------------------------------------------------------

class JvmLauncherLogTest : public ::testing::Test {
protected:
    SavedEnvironment saved{{"KELVOR_DEBUG"}};
};

TEST_F(JvmLauncherLogTest, WritesOnlyWhileDebugIsExactlyTrue) {
    // Walked in order: each call must read the variable anew.
    struct Case {
        std::optional<std::string> debug;
        const char* expected;
    } cases[] = {
        {std::nullopt, ""},
        {"true", "Lib.cpp:12: msg x-7\n"},
        {"TRUE", ""},
        {"true ", ""},
        {"", ""},
        {" true", ""},
        {"true", "Lib.cpp:12: msg x-7\n"},
        {"1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug.value_or("<unset>"));
        SavedEnvironment::set("KELVOR_DEBUG", c.debug);
        // Made anew for each case and after the variable is set, so text() returns the output of
        // this one call.
        StderrCapture capture;
        // The path is cut behind its last slash, which leaves Lib.cpp, and the logger adds the
        // line feed that the format lacks.
        jvmLauncherLog("/src/share/Lib.cpp", 12, "msg %s-%d", "x", 7);
        EXPECT_EQ(capture.text(), c.expected);
    }
}

TEST_F(JvmLauncherLogTest, PrefixNamesTheTextAfterTheLastSlash) {
    setenv("KELVOR_DEBUG", "true", 1);
    struct Case {
        // Just the forward slash separates: a path with a backslash stays whole, and one ending in
        // a slash leaves an empty name. Line numbers are printed as given, even 0 and -3.
        const char* fileName;
        int line;
        const char* expected;
    } cases[] = {
        {"share/native/applauncher/JvmLauncherLib.cpp", 99, "JvmLauncherLib.cpp:99: [a] 5\n"},
        {"NoSlash.cpp", 1, "NoSlash.cpp:1: [a] 5\n"},
        {"dir\\Back.cpp", -3, "dir\\Back.cpp:-3: [a] 5\n"},
        {"dir/", 0, ":0: [a] 5\n"},
        {"", 4, ":4: [a] 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        StderrCapture capture;
        jvmLauncherLog(c.fileName, c.line, "[%s] %d", "a", 5);
        EXPECT_EQ(capture.text(), c.expected);
    }
}

} // namespace
