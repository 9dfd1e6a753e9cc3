// The launcher data block from a Jvm filled with strings from the input, built through the
// launcher's api table. The input is lines: the first is the library path, the next ones are
// arguments up to a line "%%", and the lines after it alternate environment names and values.
// The size must follow the block's formula, a buffer one byte short must be refused untouched,
// and the block, read back with memcpy only, must hold every text exactly where the packed
// layout puts it, with every pointer inside the block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "JvmLauncher.h"
#include "JvmLauncherLib.h"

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

size_t textBytes(const std::vector<std::string>& texts) {
    size_t sum = 0;
    for (const std::string& text : texts) {
        sum += text.size() + 1;
    }
    return sum;
}

size_t expectedSize(const Record& r) {
    const size_t pointer = sizeof(char*);
    return 40 + (r.libPath.size() + 1) + pointer * (r.args.size() + 1) + textBytes(r.args) +
           pointer * r.envNames.size() + textBytes(r.envNames) + pointer * r.envValues.size() +
           textBytes(r.envValues);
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

// A block read with memcpy alone: its pieces are packed, so nothing in it is aligned.
class BlockReader {
public:
    BlockReader(const void* block, size_t size)
        : bytes(static_cast<const unsigned char*>(block)), size(size) {}

    int32_t int32At(size_t offset) const {
        FUZZ_CHECK(offset + sizeof(int32_t) <= size);
        int32_t value;
        std::memcpy(&value, bytes + offset, sizeof(value));
        return value;
    }

    // The offset that the pointer stored at `offset` points to; null gives SIZE_MAX. A pointer
    // may point at the end of the block only as the start of an empty array.
    size_t pointerAt(size_t offset) const {
        FUZZ_CHECK(offset + sizeof(char*) <= size);
        const unsigned char* p;
        std::memcpy(&p, bytes + offset, sizeof(p));
        if (!p) {
            return SIZE_MAX;
        }
        const uintptr_t target = reinterpret_cast<uintptr_t>(p);
        const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
        FUZZ_CHECK(target >= start && target - start <= size);
        return target - start;
    }

    // Checks that `text` with its zero byte lies at `offset`; returns the offset behind it.
    size_t expectText(size_t offset, const std::string& text) const {
        FUZZ_CHECK(offset < size && text.size() + 1 <= size - offset);
        FUZZ_CHECK(std::memcmp(bytes + offset, text.c_str(), text.size() + 1) == 0);
        return offset + text.size() + 1;
    }

    // Checks a pointer array of `entries` entries at `arrayAt` whose first entries point at
    // `texts`, packed right behind the array; returns the offset behind the last text.
    size_t expectTexts(size_t arrayAt, size_t entries,
                       const std::vector<std::string>& texts) const {
        size_t next = arrayAt + entries * sizeof(char*);
        for (size_t i = 0; i != texts.size(); ++i) {
            FUZZ_CHECK(pointerAt(arrayAt + i * sizeof(char*)) == next);
            next = expectText(next, texts[i]);
        }
        return next;
    }

private:
    const unsigned char* bytes;
    size_t size;
};

void checkBlock(const void* block, size_t size, const Record& r) {
    const BlockReader reader(block, size);
    FUZZ_CHECK(reader.pointerAt(offsetof(JvmlLauncherData, libPath)) == 40);
    FUZZ_CHECK(reader.int32At(offsetof(JvmlLauncherData, argCount)) == int32_t(r.args.size()));
    FUZZ_CHECK(reader.int32At(offsetof(JvmlLauncherData, envCount)) == int32_t(r.envNames.size()));
    size_t next = reader.expectText(40, r.libPath);
    FUZZ_CHECK(reader.pointerAt(offsetof(JvmlLauncherData, args)) == next);
    FUZZ_CHECK(reader.pointerAt(next + r.args.size() * sizeof(char*)) == SIZE_MAX);
    next = reader.expectTexts(next, r.args.size() + 1, r.args);
    FUZZ_CHECK(reader.pointerAt(offsetof(JvmlLauncherData, envNames)) == next);
    next = reader.expectTexts(next, r.envNames.size(), r.envNames);
    FUZZ_CHECK(reader.pointerAt(offsetof(JvmlLauncherData, envValues)) == next);
    next = reader.expectTexts(next, r.envValues.size(), r.envValues);
    FUZZ_CHECK(next == size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (silenceDefaultLogger(), true);
    (void)quiet;
    const Record r = readRecord(std::string(reinterpret_cast<const char*>(data), size));
    const size_t need = expectedSize(r);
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
