/*
 * Carries a record through the launcher and back: its texts go into a Jvm, the exported handle
 * becomes a block, and the block is decoded and compared with the record. The texts and the
 * offsets are checked separately, so a failure shows whether the content or the placement is
 * wrong. Two helpers report heap use and format addresses.
 */
#include "LauncherDataRecord.h"

#include <gtest/gtest.h>

#include <sstream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "applauncher/JvmLauncher.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELVOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVOR_TEST_ASAN 1
#endif
#endif

#if defined(KELVOR_TEST_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

const Record threeArgumentsAndAPair = {
    "/r/Contents/Home/lib/libjli.dylib",
    {"/A/Contents/MacOS/Hello", "-jar", "/A/Contents/app/hello.jar"},
    {{"DYLD_LIBRARY_PATH", ":/A/Contents/app"}},
};

void* exportRecord(const Record& r) {
    Jvm jvm;
    jvm.setLibPath(r.libPath);
    for (const std::string& arg : r.args) {
        jvm.appendArgument(arg);
    }
    // Pairs are handed over in the record's order, duplicates included, and the checks compare
    // them in that order.
    for (const auto& [name, value] : r.env) {
        jvm.appendEnvVariable(name, value);
    }
    return jvm.exportLauncher();
}

Block createBlock(const Record& r, int32_t* size) {
    return Block(jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), exportRecord(r), size));
}

LauncherDataBlock decode(const void* block, size_t size) {
    const LauncherDataBlock d = readLauncherDataBlock(block, size);
    // EXPECT, because gtest's ASSERT macros need a function that returns void. The caller gets the
    // block even if problems were found.
    EXPECT_EQ(d.problems, std::vector<std::string>());
    return d;
}

namespace {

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

} // namespace

void expectHolds(const LauncherDataBlock& d, const Record& r) {
    EXPECT_EQ(d.libPathText, r.libPath);
    EXPECT_EQ(d.argTexts, r.args);
    EXPECT_EQ(d.nameTexts, names(r));
    EXPECT_EQ(d.valueTexts, values(r));
    EXPECT_TRUE(d.argsEndWithNull);
}

void expectPacked(const LauncherDataBlock& d, const Record& r, size_t size) {
    const PackedLayout layout = packedLayout(r.libPath, r.args, names(r), values(r));
    EXPECT_EQ(d.libPath, layout.libPath);
    EXPECT_EQ(d.args, layout.args);
    EXPECT_EQ(d.argAt, layout.argAt);
    EXPECT_EQ(d.envNames, layout.envNames);
    EXPECT_EQ(d.nameAt, layout.nameAt);
    EXPECT_EQ(d.envValues, layout.envValues);
    EXPECT_EQ(d.valueAt, layout.valueAt);
    EXPECT_EQ(layout.size, size);
}

std::optional<size_t> heapBytesInUse() {
#if defined(KELVOR_TEST_ASAN)
    // This branch comes first because the sanitizer replaces malloc, and the C library's own
    // counters would miss its blocks.
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    // Large blocks that malloc maps directly are counted in hblkhd and not in uordblks.
    return info.uordblks + info.hblkhd;
#else
    return std::nullopt;
#endif
}

std::string addressText(const void* p) {
    std::ostringstream os;
    // As p is a const void*, the stream writes the address and not a text it may point at.
    os << p;
    return os.str();
}
