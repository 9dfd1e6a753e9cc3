// What the fuzz targets share: a check that turns a broken property into a crash that
// libFuzzer records (with the input that caused it), the budget's property that every reader
// of the check keeps, a scratch directory for targets that read files, and a quiet default
// logger.
#ifndef FUZZCHECK_H
#define FUZZCHECK_H

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "checker/formats/CheckBudget.h"
#include "common/Log.h"

// Aborts with the failed condition and its line when `condition` is false; an abort is what
// makes libFuzzer keep the input as a crash artifact.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// Events still go through the logger, so that composing them is exercised too, but nowhere:
// the default appender would write every TRACE event of the packers to standard output.
inline void silenceDefaultLogger() {
    static NopLogAppender nowhere;
    Logger::defaultLogger().setAppender(nowhere);
}

// The input's lines, split at every line feed; a last line without one counts, even empty.
inline std::vector<std::string> splitLines(const std::string& content) {
    std::vector<std::string> lines;
    for (size_t start = 0; start <= content.size();) {
        const size_t end = std::min(content.find('\n', start), content.size());
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The budget's property on an input of `size` bytes: the check's bound for a bundle of that size,
// with the fuzz build's small spare (KELVOR_FUZZ_SPARE_BYTES, a few KiB rather than the check's
// 256 MiB, so that a reader that reads its input again for each entry fails on a seed of a few
// hundred bytes). Entries: every entry a reader visits starts at a byte of its own (a trie node
// may start at any byte, a load command takes 8 or more, a symbol 16 or more, a section header
// 28 or more, a slice entry 20), and the load commands are walked at most three times, so that
// a linear reader visits fewer than 2 per byte; KELVOR_FUZZ_SPARE_ENTRIES covers the few it
// visits whatever the input (the file itself, a bundle's own files).
inline void checkSpending(const CheckBudget& budget, size_t size) {
    const uint64_t bytes = CheckBudget::bytesPerAllocatedByte * size + KELVOR_FUZZ_SPARE_BYTES;
    const uint64_t entries = 2 * uint64_t(size) + KELVOR_FUZZ_SPARE_ENTRIES;
    if (budget.bytesSpent() > bytes || budget.entriesSpent() > entries) {
        std::fprintf(stderr,
                     "the readers spent %llu bytes (at most %llu) and %llu entries (at most "
                     "%llu) on an input of %zu bytes\n",
                     static_cast<unsigned long long>(budget.bytesSpent()),
                     static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(budget.entriesSpent()),
                     static_cast<unsigned long long>(entries), size);
    }
    FUZZ_CHECK(budget.bytesSpent() <= bytes);
    FUZZ_CHECK(budget.entriesSpent() <= entries);
}

// A directory of this process's own in $TMPDIR (or /tmp), made at the first call and removed at
// its exit.
inline const std::string& scratchDirectory() {
    static const std::string made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-scratch-XXXXXX";
        FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
        return pattern;
    }();
    static const int removal = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    static_cast<void>(removal);
    return made;
}

// Writes the input to `path`, replacing what it held.
inline void writeInput(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

#endif // FUZZCHECK_H
