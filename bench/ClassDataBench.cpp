// What class-data sharing adds to a start that maps its archive: the fingerprint of the
// application (runtime files, each JAR's stamp, central directory and manifest class path, the
// JVM options), the whole decision without the archive's checksum, and that checksum, which
// reads the archive whole. The applications are Debian's JavaScript shell and H2 jars (skipped
// when absent); the runtime is the machine's JDK 17.
#include <filesystem>
#include <fstream>

#include "BenchSupport.h"
#include "applauncher/CfgFile.h"
#include "applauncher/cds/ClassDataFingerprint.h"
#include "applauncher/cds/ClassDataOptions.h"
#include "applauncher/cds/ClassDataSharing.h"
#include "common/Checksum.h"
#include "common/FileReader.h"

namespace fs = std::filesystem;

namespace {

const char* const runtimeHome = "/usr/lib/jvm/java-17-openjdk-amd64";
const char* const jars[] = {"/usr/share/java/js.jar", "/usr/share/java/h2.jar"};

CfgFile configurationOf(const std::string& jar) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, {jar});
    cfg.setPropertyValue(SectionName::Application, PropertyName::mainclass, {"Main"});
    cfg.setPropertyValue(SectionName::Application, PropertyName::cds, {"auto"});
    cfg.setPropertyValue(SectionName::JavaOptions, PropertyName::javaOptions, {"-Xmx512m"});
    return cfg;
}

bool present(benchmark::State& state, const std::string& jar) {
    if (!fs::exists(jar) || !fs::exists(std::string(runtimeHome) + "/release")) {
        state.SkipWithError("the jar or the JDK 17 is missing");
        return false;
    }
    return true;
}

void BM_ClassDataFingerprint(benchmark::State& state) {
    const std::string jar = jars[state.range(0)];
    if (!present(state, jar)) {
        return;
    }
    const CfgFile cfg = configurationOf(jar);
    std::string release;
    if (FileReader::readWhole(std::string(runtimeHome) + "/release", 65536, release).failed()) {
        state.SkipWithError("the JDK 17's release file cannot be read");
        return;
    }
    const ClassDataOptions::PathEntries paths = ClassDataOptions::pathEntriesOf(cfg, {});
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ClassDataFingerprint::of({"/proc/self/exe", runtimeHome, release, &cfg, &paths}));
    }
    state.SetLabel(jar);
}
BENCHMARK(BM_ClassDataFingerprint)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// The decision of a start that only looks, up to the search for an archive (none is there).
void BM_ClassDataPlan(benchmark::State& state) {
    const std::string jar = jars[state.range(0)];
    if (!present(state, jar)) {
        return;
    }
    setenv("HOME", scratchDir().c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    const CfgFile cfg = configurationOf(jar);
    const ClassDataSharing::Application app{"/proc/self/exe", "/Applications/Demo.app",
                                            std::string(runtimeHome) + "/lib/libjli.so", &cfg};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ClassDataSharing::plan(app, ClassDataSharing::Mode::LOOK));
    }
    state.SetLabel(jar);
}
BENCHMARK(BM_ClassDataPlan)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// The checksum of an archive of the size the static archives of these applications have.
void BM_ArchiveChecksum(benchmark::State& state) {
    const std::string path = scratchDir() + "/archive.jsa";
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    std::ofstream(path, std::ios::binary) << std::string(size, 'a');
    for (auto _ : state) {
        benchmark::DoNotOptimize(Checksum::ofFile(path));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ArchiveChecksum)->Arg(4)->Arg(14)->Unit(benchmark::kMicrosecond);

} // namespace
