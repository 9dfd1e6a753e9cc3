// The string helpers on inputs of 1e3 to 1e6 bytes: splitting and joining a library search
// path, replacing a macro, and the formatting whose buffer grows by a fixed step.
#include "BenchSupport.h"
#include "common/tstrings.h"

namespace {

void textSizes(benchmark::internal::Benchmark* b) {
    b->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
    b->Complexity(benchmark::oN);
}

const char entry[] = "$APPDIR/lib/module.jar";

// Entries joined by ':' up to exactly `bytes` bytes (the last entry may be cut short).
std::string pathList(size_t bytes) {
    std::string text;
    text.reserve(bytes + sizeof(entry));
    while (text.size() < bytes) {
        text += entry;
        text += ':';
    }
    text.resize(bytes);
    return text;
}

void BM_Split(benchmark::State& state) {
    const std::string text = pathList(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        tstring_array pieces;
        tstrings::split(pieces, text, ":", tstrings::KEEP_EMPTY_PIECES);
        benchmark::DoNotOptimize(pieces);
    }
    reportPerItem(state, text.size());
}
BENCHMARK(BM_Split)->Apply(textSizes);

void BM_ReplaceMacro(benchmark::State& state) {
    const std::string text = pathList(static_cast<size_t>(state.range(0)));
    const std::string appDir = bundleMacros().at("$APPDIR");
    for (auto _ : state) {
        benchmark::DoNotOptimize(tstrings::replace(text, "$APPDIR", appDir));
    }
    reportPerItem(state, text.size());
}
BENCHMARK(BM_ReplaceMacro)->Apply(textSizes);

// Every byte a match, each replaced by a longer text: the most work a replacement can cause.
void BM_ReplaceEveryByte(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state) {
        benchmark::DoNotOptimize(tstrings::replace(text, "a", "aa"));
    }
    reportPerItem(state, text.size());
}
BENCHMARK(BM_ReplaceEveryByte)->Apply(textSizes);

void BM_Join(benchmark::State& state) {
    tstring_array pieces;
    tstrings::split(pieces, pathList(static_cast<size_t>(state.range(0))), ":");
    for (auto _ : state) {
        benchmark::DoNotOptimize(tstrings::join(pieces.begin(), pieces.end(), ":"));
    }
    reportPerItem(state, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_Join)->Apply(textSizes);

// The buffer grows by 256 bytes per attempt and every attempt formats the whole text again:
// n bytes take about n / 256 attempts over up to n bytes each, so the cost grows as n^2.
void BM_UnsafeFormat(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(tstrings::unsafe_format("%s", text.c_str()));
    }
    reportPerItem(state, text.size());
}
BENCHMARK(BM_UnsafeFormat)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oNSquared);

} // namespace
