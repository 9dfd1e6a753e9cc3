// The launcher data block from a Jvm filled with strings from the input, built through the
// launcher's api table. The input is lines: the first is the library path, the next ones are
// arguments up to a line "%%", and the lines after it alternate environment names and values.
// The size must follow the block's formula, a buffer one byte short must be refused untouched,
// and the block, read back by the tests' own reader (test/LauncherDataBlock.h), must hold every
// text exactly where the packed layout puts it, with every pointer inside the block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "LauncherDataBlock.h"
#include "applauncher/JvmLauncher.h"
#include "applauncher/JvmLauncherLib.h"

namespace {

struct Record {
    std::string libPath;
    std::vector<std::string> args;
    std::vector<std::string> envNames;
    std::vector<std::string> envValues;
};

Record readRecord(const std::string& content) {
    Record r;
    const std::vector<std::string> lines = splitLines(content);
    r.libPath = lines[0];
    const auto divider = std::find(lines.begin() + 1, lines.end(), "%%");
    r.args.assign(lines.begin() + 1, divider);
    if (divider != lines.end()) {
        for (auto line = divider + 1; line != lines.end(); ++line) {
            // A name without its value line gets an empty value.
            r.envNames.push_back(*line);
            r.envValues.push_back(++line == lines.end() ? std::string() : *line);
            if (line == lines.end()) {
                break;
            }
        }
    }
    return r;
}

PackedLayout layoutOf(const Record& r) {
    return packedLayout(r.libPath, r.args, r.envNames, r.envValues);
}

void* exportRecord(const Record& r) {
    Jvm jvm;
    jvm.setLibPath(r.libPath);
    bool withSplash = false;
    for (const std::string& arg : r.args) {
        jvm.appendArgument(arg);
        withSplash = withSplash || arg.compare(0, 8, "-splash:") == 0;
    }
    FUZZ_CHECK(jvm.isWithSplash() == withSplash);
    for (size_t i = 0; i != r.envNames.size(); ++i) {
        jvm.appendEnvVariable(r.envNames[i], r.envValues[i]);
    }
    return jvm.exportLauncher();
}

// The block as the tests' own reader sees it: sound, every piece where the packed layout puts
// it, and each text there whole.
void checkBlock(const void* block, size_t size, const Record& r) {
    const LauncherDataBlock d = readLauncherDataBlock(block, size);
    const PackedLayout layout = layoutOf(r);
    FUZZ_CHECK(d.problems.empty());
    FUZZ_CHECK(layout.size == size);
    FUZZ_CHECK(d.argCount == int32_t(r.args.size()) && d.envCount == int32_t(r.envNames.size()));
    FUZZ_CHECK(d.libPath == layout.libPath && holdsText(block, size, d.libPath, r.libPath));
    FUZZ_CHECK(d.args == layout.args && d.argAt == layout.argAt && d.argsEndWithNull);
    FUZZ_CHECK(d.envNames == layout.envNames && d.nameAt == layout.nameAt);
    FUZZ_CHECK(d.envValues == layout.envValues && d.valueAt == layout.valueAt);
    for (size_t i = 0; i != r.args.size(); ++i) {
        FUZZ_CHECK(holdsText(block, size, d.argAt[i], r.args[i]));
    }
    for (size_t i = 0; i != r.envNames.size(); ++i) {
        FUZZ_CHECK(holdsText(block, size, d.nameAt[i], r.envNames[i]));
        FUZZ_CHECK(holdsText(block, size, d.valueAt[i], r.envValues[i]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (silenceDefaultLogger(), true);
    (void)quiet;
    const Record r = readRecord(std::string(reinterpret_cast<const char*>(data), size));
    const size_t need = layoutOf(r).size;
    LauncherApiTable* const api = jvmLauncherApi();
    FUZZ_CHECK(jvmLauncherGetAPI() == api);

    void* const handle = exportRecord(r);
    FUZZ_CHECK(api->getJvmlLauncherDataSize(handle) == int32_t(need));

    // One byte short: refused, nothing written. A larger buffer: filled, the rest untouched.
    const size_t slack = 16;
    std::vector<unsigned char> buffer(need + slack, 0xA5);
    FUZZ_CHECK(!api->initJvmlLauncherData(handle, buffer.data(), int32_t(need - 1)));
    FUZZ_CHECK(std::count(buffer.begin(), buffer.end(), 0xA5) == std::ptrdiff_t(buffer.size()));
    FUZZ_CHECK(api->initJvmlLauncherData(handle, buffer.data(), int32_t(need + slack)) ==
               buffer.data());
    FUZZ_CHECK(std::count(buffer.begin() + need, buffer.end(), 0xA5) == std::ptrdiff_t(slack));
    checkBlock(buffer.data(), need, r);

    int32_t blockSize = -1;
    JvmlLauncherData* const block = jvmLauncherCreateJvmlLauncherData(api, handle, &blockSize);
    FUZZ_CHECK(block);
    FUZZ_CHECK(blockSize == int32_t(need));
    checkBlock(block, need, r);
    std::free(block);

    // The launcher's own way: no size wanted.
    JvmlLauncherData* const unsized =
        jvmLauncherCreateJvmlLauncherData(api, exportRecord(r), nullptr);
    FUZZ_CHECK(unsized);
    checkBlock(unsized, need, r);
    std::free(unsized);
    return 0;
}
