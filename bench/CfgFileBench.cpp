// Reading and expanding generated configurations of 1 000 to 100 000 lines, and the steps of
// the launch that walk the whole configuration: the JVM command line and the application
// launcher from file to ready Jvm; and the expansion of values that reach its bounds.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "BenchSupport.h"
#include "GeneratedConfig.h"
#include "applauncher/AppLauncher.h"
#include "applauncher/CfgFile.h"
#include "applauncher/JvmLauncher.h"
#include "applauncher/MacroExpansion.h"
#include "common/FileUtils.h"
#include "common/SysInfo.h"

namespace fs = std::filesystem;

namespace {

void configSizes(benchmark::internal::Benchmark* b) {
    b->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
    b->Complexity(benchmark::oN);
}

void BM_CfgFileLoad(benchmark::State& state) {
    const size_t lines = static_cast<size_t>(state.range(0));
    const std::string& path = generatedConfigPath(lines);
    for (auto _ : state) {
        CfgFile cfg = CfgFile::load(path);
        benchmark::DoNotOptimize(cfg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
    reportPerItem(state, lines);
}
BENCHMARK(BM_CfgFileLoad)->Apply(configSizes);

void BM_CfgFileExpandMacros(benchmark::State& state) {
    const size_t lines = static_cast<size_t>(state.range(0));
    const CfgFile cfg = CfgFile::load(generatedConfigPath(lines));
    for (auto _ : state) {
        CfgFile expanded = cfg.expandMacros(bundleMacros());
        benchmark::DoNotOptimize(expanded);
    }
    reportPerItem(state, lines);
}
BENCHMARK(BM_CfgFileExpandMacros)->Apply(configSizes);

// A bundle under a directory named "$APPDIR$APPDIR": every macro's text holds "$APPDIR" twice,
// so no string with a macro name in it ever settles and each "$APPDIR" would double with every
// pass up to the bound of the expansion. The lines are all "$APPDIR" (second argument 0) or
// each of its own, "$APPDIR/a<i>.jar" (1).
void BM_CfgFileExpandMacrosNeverSettling(benchmark::State& state) {
    const size_t lines = static_cast<size_t>(state.range(0));
    const std::string root = "/x/$APPDIR$APPDIR/M.app";
    const CfgFile::Macros macros = {
        {"$APPDIR", root + "/Contents/app"},
        {"$BINDIR", root + "/Contents/MacOS"},
        {"$ROOTDIR", root},
    };
    tstring_array values;
    for (size_t i = 0; i != lines; ++i) {
        values.push_back(state.range(1) ? "$APPDIR/a" + std::to_string(i) + ".jar" : "$APPDIR");
    }
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, values);
    for (auto _ : state) {
        CfgFile expanded = cfg.expandMacros(macros);
        benchmark::DoNotOptimize(expanded);
    }
    reportPerItem(state, lines);
}
BENCHMARK(BM_CfgFileExpandMacrosNeverSettling)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The most that one value costs within the bounds of the expansion: a value of nearly 1 MiB,
// every byte of it in a macro name (one piece, so nothing of it is expanded apart), whose names
// "$$...$$APPDIR" lose one "$" with every pass and settle only in the last pass allowed.
void BM_CfgFileExpandMacrosAtTheBounds(benchmark::State& state) {
    const std::string block = std::string(MacroExpansion::maxPasses, '$') + "APPDIR";
    std::string value, expected;
    while (value.size() + block.size() <= MacroExpansion::maxLength) {
        value += block;
        expected += "APPDIR";
    }
    CfgFile::Macros macros = bundleMacros();
    macros["$APPDIR"] = "APPDIR";
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, {value});
    if (CfgFile::asString(
            *cfg.expandMacros(macros).getProperties(SectionName::Application).begin()) !=
        expected) {
        state.SkipWithError("the value does not settle in the last pass");
        return;
    }
    for (auto _ : state) {
        CfgFile expanded = cfg.expandMacros(macros);
        benchmark::DoNotOptimize(expanded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}
BENCHMARK(BM_CfgFileExpandMacrosAtTheBounds)->Unit(benchmark::kMillisecond);

void BM_JvmInitFromConfigFile(benchmark::State& state) {
    const size_t lines = static_cast<size_t>(state.range(0));
    const CfgFile cfg = CfgFile::load(generatedConfigPath(lines)).expandMacros(bundleMacros());
    for (auto _ : state) {
        Jvm jvm;
        jvm.initFromConfigFile(cfg);
        benchmark::DoNotOptimize(jvm);
    }
    reportPerItem(state, lines);
}
BENCHMARK(BM_JvmInitFromConfigFile)->Apply(configSizes);

// The application launcher looks for the configuration named after the running executable in
// its application directory, and for any file at the library's place in the runtime.
void BM_AppLauncherCreateJvmLauncher(benchmark::State& state) {
    const size_t lines = static_cast<size_t>(state.range(0));
    const std::string root = scratchDir() + "/Bench-" + std::to_string(lines) + ".app";
    const std::string appDir = root + "/Contents/app";
    const std::string runtime = root + "/Contents/runtime";
    fs::create_directories(appDir);
    fs::create_directories(runtime + "/Contents/Home/lib");
    std::ofstream(runtime + "/Contents/Home/lib/libjli.dylib").put('\0');
    writeGeneratedConfig(
        appDir + "/" + FileUtils::basename(SysInfo::getProcessModulePath()) + ".cfg", lines);

    AppLauncher launcher;
    launcher.setImageRoot(root)
        .addJvmLibName("Contents/Home/lib/libjli.dylib")
        .setAppDir(appDir)
        .setLibEnvVariableName("DYLD_LIBRARY_PATH")
        .setDefaultRuntimePath(runtime);
    for (auto _ : state) {
        const std::unique_ptr<Jvm> jvm(launcher.createJvmLauncher());
        benchmark::DoNotOptimize(jvm.get());
    }
    reportPerItem(state, lines);
}
BENCHMARK(BM_AppLauncherCreateJvmLauncher)->Apply(configSizes);

} // namespace
