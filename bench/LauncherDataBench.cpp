// Packing the launcher data block for 10 to 100 000 arguments, the way Jvm::launch does it,
// and walking the block before the runtime's entry point is called.
#include <cstdlib>

#include "BenchSupport.h"
#include "applauncher/JvmLauncher.h"
#include "applauncher/JvmLauncherLib.h"

namespace {

void argumentCounts(benchmark::internal::Benchmark* b) {
    b->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
    b->Complexity(benchmark::oN);
}

// Arguments of the length a generated configuration gives after expansion.
void fillJvm(Jvm& jvm, size_t argumentCount) {
    jvm.setLibPath("/Applications/Demo.app/Contents/runtime/Contents/Home/lib/libjli.dylib");
    jvm.appendArgument("/Applications/Demo.app/Contents/MacOS/Demo");
    for (size_t i = 1; i < argumentCount; ++i) {
        jvm.appendArgument("-Dapp.setting." + std::to_string(i) +
                           "=/Applications/Demo.app/Contents/app/conf/" + std::to_string(i));
    }
    jvm.appendEnvVariable("DYLD_LIBRARY_PATH", "/Applications/Demo.app/Contents/app");
}

void BM_PackLauncherData(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    Jvm jvm;
    fillJvm(jvm, count);
    for (auto _ : state) {
        int32_t size = 0;
        JvmlLauncherData* block =
            jvmLauncherCreateJvmlLauncherData(jvmLauncherApi(), jvm.exportLauncher(), &size);
        if (!block) {
            state.SkipWithError("no block");
            break;
        }
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    reportPerItem(state, count);
}
BENCHMARK(BM_PackLauncherData)->Apply(argumentCounts);

int launchNothing(int, char**, int, const char**, int, const char**, const char*, const char*,
                  const char*, const char*, unsigned char, unsigned char, unsigned char, int32_t) {
    return 0;
}

// With logging off every argument still passes through jvmLauncherLog, which reads the
// environment anew each time.
void BM_StartJvmWithoutLogging(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    Jvm jvm;
    fillJvm(jvm, count);
    JvmlLauncherData* block =
        jvmLauncherCreateJvmlLauncherData(jvmLauncherApi(), jvm.exportLauncher(), nullptr);
    unsetenv("KELVOR_DEBUG");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            jvmLauncherStartJvm(block, reinterpret_cast<void*>(&launchNothing)));
    }
    std::free(block);
    reportPerItem(state, count);
}
BENCHMARK(BM_StartJvmWithoutLogging)->Apply(argumentCounts);

} // namespace
