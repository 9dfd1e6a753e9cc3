// The C interface's functions apart from the start of the runtime: the launcher's table and
// what its slots do with a null handle or a failure inside them, the building of a block
// through a table, and the TRACE lines of building one. The debug lines of jvmLauncherLog are
// watched on a child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LauncherDataRecord.h"
#include "RecordingAppender.h"
#include "SavedEnvironment.h"
#include "applauncher/JvmLauncher.h"
#include "applauncher/JvmLauncherLib.h"
#include "common/Log.h"

namespace {

// ---- Failures inside the api slots -----------------------------------------------------------

// Throws when a TRACE event begins with `trigger`; records the events above TRACE.
class ThrowingAppender : public LogAppender {
public:
    // `unknown` picks what is thrown: an int, which only a catch-all handler can take, or a
    // std::runtime_error, whose text must appear in the report.
    ThrowingAppender(const char* trigger, bool unknown) : trigger(trigger), unknown(unknown) {}
    // The slots log while they work, so an exception thrown here surfaces in the middle of a slot.
    // rfind with position 0 can match only at the start, which makes it a prefix test: "Need"
    // matches "Need 212 bytes for JvmlLauncherData buffer".
    void append(const LogEvent& event) override {
        if (event.logLevel == "TRACE" && event.message.rfind(trigger, 0) == 0) {
            if (unknown) {
                throw 42;
            }
            throw std::runtime_error("appender failed");
        }
        // The slot's own report of the failure comes through this appender too. It is recorded and
        // does not throw again, and TRACE events are left out, so events holds just the reports.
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
        // Each case needs its own handle, because closeHandle gives it up at the end of the round.
        void* handle = exportRecord(threeArgumentsAndAPair);
        std::vector<unsigned char> buffer(212);
        ThrowingAppender appender(c.trigger, c.unknown);
        {
            // The inner scope keeps the throwing appender to the one call under test; the handle
            // is made before it and closed after it.
            WithAppender with(appender);
            if (std::string(c.slot) == "getJvmlLauncherDataSize") {
                EXPECT_EQ(api->getJvmlLauncherDataSize(handle), -1);
            } else {
                EXPECT_EQ(api->initJvmlLauncherData(handle, buffer.data(), 212), nullptr);
            }
        }
        api->closeHandle(handle);
        // Exactly one report is expected: the failure is caught and logged once, and not again on
        // the way out.
        ASSERT_EQ(appender.events.size(), 1u);
        const LogEvent& e = appender.events[0];
        EXPECT_EQ(e.logLevel, "ERROR");
        EXPECT_EQ(e.message, c.report);
        EXPECT_EQ(e.funcName, c.slot);
        EXPECT_EQ(e.fileName, "JvmLauncher.cpp");
    }
}

TEST(LauncherApiErrorTest, CreateGivesNullWhenTheFillFails) {
    // This trigger lets the size request succeed and throws only when the fill logs its last line,
    // so a buffer already exists when the failure comes.
    ThrowingAppender appender("Initialized", false);
    WithAppender with(appender);
    // -7 is a marker that no slot returns. Finding it unchanged shows that the size is not stored
    // when no block is returned.
    int32_t size = -7;
    EXPECT_FALSE(createBlock(threeArgumentsAndAPair, &size));
    EXPECT_EQ(size, -7);
    std::vector<std::string> reports;
    for (const LogEvent& e : appender.events) {
        reports.push_back(e.logLevel + " " + e.funcName + ": " + e.message);
    }
    const std::vector<std::string> expected = {
        "ERROR initJvmlLauncherData: Exception with message 'appender failed' caught"};
    EXPECT_EQ(reports, expected);
}

TEST(LauncherApiErrorTest, NullHandleIsIgnored) {
    const LauncherApiTable* api = jvmLauncherApi();
    // The filler bytes reveal any write into the buffer made in spite of the null handle.
    std::vector<unsigned char> buffer(64, 0xa5);
    api->closeHandle(nullptr);
    EXPECT_EQ(api->getJvmlLauncherDataSize(nullptr), -1);
    EXPECT_EQ(api->initJvmlLauncherData(nullptr, buffer.data(), 64), nullptr);
    EXPECT_EQ(buffer, std::vector<unsigned char>(64, 0xa5));
}

// ---- TRACE lines -----------------------------------------------------------------------------

TEST(JvmlLauncherDataTraceTest, CreatingABlockLogsNeedTwiceThenInitialized) {
    RecordingAppender recorder;
    // Declared outside the scope of the appender, because the block must still be alive when its
    // address goes into the expected text.
    Block block;
    {
        WithAppender with(recorder);
        block = createBlock(threeArgumentsAndAPair);
    }
    ASSERT_TRUE(block);
    std::vector<std::string> messages;
    for (const LogEvent& e : recorder.events) {
        // Creating a block may log under other function names as well; those events are skipped so
        // that only the size and fill lines are compared.
        if (e.funcName == "initJvmlLauncherData") {
            EXPECT_EQ(e.logLevel, "TRACE");
            EXPECT_EQ(e.fileName, "JvmLauncher.cpp");
            messages.push_back(e.message);
        }
    }
    // The size request and the fill each log a "Need" line, which is why it appears twice before
    // the block is reported as initialized.
    const std::vector<std::string> expected = {
        "Need 212 bytes for JvmlLauncherData buffer",
        "Need 212 bytes for JvmlLauncherData buffer",
        "Initialized 212 bytes at " + addressText(block.get()) + " address",
    };
    EXPECT_EQ(messages, expected);
}

// ---- Building a block through a table --------------------------------------------------------

// A table whose slots record their calls; the handle is a token that no slot dereferences.
struct FakeTable {
    // size and initFails are set by a test before the call; the other members are filled in by the
    // slots. calls and handles grow together, so entry i of one belongs to entry i of the other.
    int32_t size = 0;
    bool initFails = false;
    std::vector<std::string> calls;
    std::vector<void*> handles;
    void* buffer = nullptr;
    int32_t bufferSize = 0;
};
// Global because the slots are plain functions and have no other place to keep their record.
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

// The arguments are recorded before the failure is decided, so a failed fill still shows which
// buffer it was given.
void* fakeInit(void* handle, void* buffer, int32_t bufferSize) {
    fake.calls.push_back("initJvmlLauncherData");
    fake.handles.push_back(handle);
    fake.buffer = buffer;
    fake.bufferSize = bufferSize;
    if (fake.initFails) {
        return nullptr;
    }
    // Writes the full size it was told, so a buffer allocated too small would be overrun here and
    // show up under a memory checker.
    std::memset(buffer, 0x5a, static_cast<size_t>(bufferSize));
    return buffer;
}

LauncherApiTable fakeApi = {fakeClose, fakeSize, fakeInit};

class CreateJvmlLauncherDataTest : public ::testing::Test {
protected:
    // The record outlives a test, so each one starts by clearing it.
    void SetUp() override { fake = FakeTable(); }
    // Only its address is used, as a handle that is not null.
    int token = 0;
};

// With no handle there is nothing to give up, so not even closeHandle may be called.
TEST_F(CreateJvmlLauncherDataTest, NullHandleCallsNoSlot) {
    int32_t size = -7;
    EXPECT_EQ(jvmLauncherCreateJvmlLauncherData(&fakeApi, nullptr, &size), nullptr);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(size, -7);
}

TEST_F(CreateJvmlLauncherDataTest, EveryPathClosesTheHandleAndKeepsOnlyAReturnedBlock) {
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
        // SetUp runs once for the test and not for each case, so the record is cleared here again.
        fake = FakeTable();
        fake.size = c.size;
        fake.initFails = c.initFails;
        int32_t size = -7;
        // The readings stand right around the call. The small strings that the slots record fall
        // between them too, but they are far below the 1 MiB of `big`.
        const std::optional<size_t> heapBefore = heapBytesInUse();
        JvmlLauncherData* block =
            jvmLauncherCreateJvmlLauncherData(&fakeApi, &token, c.withSizeOut ? &size : nullptr);
        const std::optional<size_t> heapAfter = heapBytesInUse();
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(fake.handles, std::vector<void*>(c.calls.size(), &token));
        // The pointer returned must be the very buffer that the fill received.
        EXPECT_EQ(block, c.returnsBlock ? fake.buffer : nullptr);
        EXPECT_EQ(size, c.returnsBlock && c.withSizeOut ? c.size : -7);
        if (c.calls.size() == 3) {
            EXPECT_EQ(fake.bufferSize, c.size);
        }
        if (heapBefore && heapAfter) {
            // The counts are unsigned: if the heap shrank, a plain subtraction would wrap to a
            // huge number and look like growth.
            const size_t grown = *heapAfter > *heapBefore ? *heapAfter - *heapBefore : 0;
            // Growth of 1 MiB must go together with a returned block. After a failed fill, a
            // buffer that was kept would grow the heap by that much and fail here.
            EXPECT_EQ(grown >= static_cast<size_t>(big), c.returnsBlock) << grown << " bytes";
        }
        // A returned block belongs to the caller and comes from malloc; in the cases without one,
        // free does nothing with null.
        std::free(block);
    }
}

// Without a table the handle is still given up, with the launcher's own table: its record,
// large enough to stand out in the heap's count, is gone afterwards.
// A foreign table's size below the header would give a block that every reader overruns.
TEST_F(CreateJvmlLauncherDataTest, ASizeBelowTheHeaderIsRefusedWithOneLine) {
    SavedEnvironment saved{{"KELVOR_DEBUG"}};
    setenv("KELVOR_DEBUG", "true", 1);
    // 39 is the largest size still refused, one byte short of the 40-byte header. Zero and -1 are
    // covered by the test above, which expects the same two calls.
    for (const int32_t size : {1, 4, 39}) {
        SCOPED_TRACE(size);
        fake = FakeTable();
        fake.size = size;
        int32_t stored = -7;
        testing::internal::CaptureStderr();
        EXPECT_EQ(jvmLauncherCreateJvmlLauncherData(&fakeApi, &token, &stored), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"getJvmlLauncherDataSize", "closeHandle"}));
        EXPECT_EQ(stored, -7);
        // The line number is matched as any digits, so that edits to the library's source do not
        // break the test.
        EXPECT_TRUE(std::regex_match(
            err, std::regex("JvmLauncherLib\\.cpp:[0-9]+: JvmlLauncherData size " +
                            std::to_string(size) + " is below its 40-byte header\n")))
            << err;
    }
    // Exactly 40 bytes, a header with nothing after it, is the smallest size accepted.
    fake = FakeTable();
    fake.size = 40;
    JvmlLauncherData* block = jvmLauncherCreateJvmlLauncherData(&fakeApi, &token, nullptr);
    EXPECT_EQ(block, fake.buffer);
    std::free(block);
}

TEST_F(CreateJvmlLauncherDataTest, NullTableClosesTheHandle) {
    EXPECT_EQ(jvmLauncherCreateJvmlLauncherData(nullptr, nullptr, nullptr), nullptr);
    Jvm jvm;
    jvm.appendArgument(std::string(1 << 20, 'a'));
    // Read after the argument is stored in jvm, so that only the exported record, and its release,
    // can change the count between the two readings.
    const std::optional<size_t> heapBefore = heapBytesInUse();
    void* handle = jvm.exportLauncher();
    int32_t size = -7;
    EXPECT_EQ(jvmLauncherCreateJvmlLauncherData(nullptr, handle, &size), nullptr);
    const std::optional<size_t> heapAfter = heapBytesInUse();
    EXPECT_EQ(size, -7);
    if (heapBefore && heapAfter) {
        EXPECT_LT(*heapAfter, *heapBefore + (1 << 20)) << "the handle's record was not freed";
    }
}

TEST_F(CreateJvmlLauncherDataTest, ExportedTableIsTheLaunchersOwn) {
    // Compares addresses, so an equal copy of the table would not do.
    const LauncherApiTable* api = jvmLauncherGetAPI();
    ASSERT_EQ(api, jvmLauncherApi());
    EXPECT_NE(api->closeHandle, nullptr);
    EXPECT_NE(api->getJvmlLauncherDataSize, nullptr);
    EXPECT_NE(api->initJvmlLauncherData, nullptr);
}

// ---- Debug lines -----------------------------------------------------------------------------

// What a child process writes to standard error from jvmLauncherLog(file, line, "msg %s-%d", "x",
// 7), called once after KELVOR_DEBUG is set to each of `debug` in turn ("(unset)": unset).
std::string logged(const std::string& file, int line, const std::vector<std::string>& debug) {
    // The debug values follow the file and line as separate arguments, so a single child makes one
    // call for each of them.
    ChildProcess child;
    child.args = {LAUNCHER_LIB_PROBE, "log", file, std::to_string(line)};
    child.args.insert(child.args.end(), debug.begin(), debug.end());
    const ProcessResult r = child.run();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    return r.err;
}

// Of the eight values only the second and the seventh are exactly "true", which gives two lines.
// Other case, surrounding spaces, "1" and the empty string must all keep the function silent.
TEST(JvmLauncherLogTest, WritesOnlyWhileDebugIsExactlyTrue) {
    // All in one process, in order: each call must read the variable anew.
    EXPECT_EQ(logged("/src/share/Lib.cpp", 12,
                     {"(unset)", "true", "TRUE", "true ", "", " true", "true", "1"}),
              "Lib.cpp:12: msg x-7\n"
              "Lib.cpp:12: msg x-7\n");
}

TEST(JvmLauncherLogTest, PrefixNamesTheTextAfterTheLastSlash) {
    struct Case {
        const char* fileName;
        int line;
        const char* expected;
    } cases[] = {
        {"share/native/applauncher/JvmLauncherLib.cpp", 99, "JvmLauncherLib.cpp:99: msg x-7\n"},
        {"NoSlash.cpp", 1, "NoSlash.cpp:1: msg x-7\n"},
        {"dir\\Back.cpp", -3, "dir\\Back.cpp:-3: msg x-7\n"},
        {"dir/", 0, ":0: msg x-7\n"},
        {"", 4, ":4: msg x-7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(logged(c.fileName, c.line, {"true"}), c.expected);
    }
}

} // namespace
