/*
 * Builds the benchmarks' shared fixtures on first use as function-local statics, so that a
 * configuration is written once per size into a directory that is deleted when the statics are
 * destroyed at normal exit.
 */
#include "BenchSupport.h"

#include <unistd.h>

#include <filesystem>
#include <map>

#include "GeneratedConfig.h"

namespace fs = std::filesystem;

namespace {

class ScratchDir {
public:
    ScratchDir() : path(fs::temp_directory_path() / ("kelvor-bench-" + std::to_string(getpid()))) {
        fs::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    const std::string path;
};

} // namespace

const std::string& scratchDir() {
    static const ScratchDir dir;
    return dir.path;
}

const std::string& generatedConfigPath(size_t lines) {
    static std::map<size_t, std::string> paths;
    // Map nodes stay put, so references returned for earlier sizes survive later insertions.
    std::string& path = paths[lines];
    if (path.empty()) {
        path = scratchDir() + "/generated-" + std::to_string(lines) + ".cfg";
        writeGeneratedConfig(path, lines);
    }
    return path;
}

const CfgFile::Macros& bundleMacros() {
    static const CfgFile::Macros macros = {
        {"$APPDIR", "/Applications/Demo.app/Contents/app"},
        {"$BINDIR", "/Applications/Demo.app/Contents/MacOS"},
        {"$ROOTDIR", "/Applications/Demo.app"},
    };
    return macros;
}

void reportPerItem(benchmark::State& state, size_t n) {
    state.SetComplexityN(static_cast<int64_t>(n));
    // The rate is n times the iterations over the time, and kInvert turns it round: 1000 items in
    // 2 ms per iteration give 2 µs per item.
    state.counters["per_item"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
