// What the fuzz targets share: a check that turns a broken property into a crash that
// libFuzzer records (with the input that caused it), and a quiet default logger.
#ifndef FUZZCHECK_H
#define FUZZCHECK_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

#endif // FUZZCHECK_H
