// The benchmarks' main: the launcher logs through the default logger at level TRACE, and its
// default appender writes to standard output. The launch frame installs a dropping appender
// when logging is off; so do the benchmarks, so that they measure what a normal start does.
#include <benchmark/benchmark.h>

#include "common/Log.h"

int main(int argc, char** argv) {
    NopLogAppender nop;
    Logger::defaultLogger().setAppender(nop);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
