// What the launcher itself costs a start that maps its class-data archive: the whole decision
// (ClassDataSharing::plan as a launch makes it), the fingerprint of every JAR and the look at
// the archive included, for 2 and 36 JARs and archives of 14 and 36 MiB. The JARs are Debian's
// JavaScript shell and H2 jars, and the first 36 of Maven's class path (/usr/share/maven/lib);
// the runtime is the machine's JDK 17; a case whose files are missing is skipped. The archive
// is published in the cache before the timing, as a builder leaves it, and one launch made
// before the timing leaves whatever a launch records. Only the launcher's public units are
// used, so that the same file measures a launcher of an earlier commit too.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "BenchSupport.h"
#include "applauncher/CfgFile.h"
#include "applauncher/cds/ClassDataSharing.h"
#include "common/Checksum.h"
#include "common/FileUtils.h"

namespace fs = std::filesystem;

namespace {

const char* const runtimeHome = "/usr/lib/jvm/java-17-openjdk-amd64";
const char* const mavenLib = "/usr/share/maven/lib";

// `count` JARs: the two applications' for 2, else the first of Maven's, each file once.
std::vector<std::string> jarsOf(size_t count) {
    if (count == 2) {
        return {"/usr/share/java/js.jar", "/usr/share/java/h2.jar"};
    }
    std::vector<std::string> jars;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(mavenLib, error)) {
        if (entry.path().extension() == ".jar") {
            jars.push_back(fs::canonical(entry.path(), error).string());
        }
    }
    std::sort(jars.begin(), jars.end());
    jars.erase(std::unique(jars.begin(), jars.end()), jars.end());
    jars.resize(std::min(jars.size(), count));
    return jars;
}

CfgFile configurationOf(const std::vector<std::string>& jars) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, jars);
    cfg.setPropertyValue(SectionName::Application, PropertyName::mainclass, {"Main"});
    cfg.setPropertyValue(SectionName::Application, PropertyName::cds, {"auto"});
    cfg.setPropertyValue(SectionName::JavaOptions, PropertyName::javaOptions, {"-Xmx512m"});
    return cfg;
}

// Publishes an archive of `bytes` pseudo-random bytes where the plan of `app` looks for one, as
// the builder names it (<prefix><checksum>.jsa) and leaves it (read-only).
void publishArchive(const ClassDataSharing::Application& app, size_t bytes) {
    const std::string pattern =
        ClassDataSharing::plan(app, ClassDataSharing::Mode::LOOK).archivePath;
    const std::string dir = FileUtils::dirname(pattern);
    const std::string scratch = dir + "/archive.scratch";
    std::string content(bytes, '\0');
    std::mt19937_64 random(bytes);
    for (size_t at = 0; at + 8 <= content.size(); at += 8) {
        const uint64_t word = random();
        content.replace(at, 8, reinterpret_cast<const char*>(&word), 8);
    }
    std::ofstream(scratch, std::ios::binary) << content;
    const std::string archive =
        pattern.substr(0, pattern.size() - std::string("<checksum>.jsa").size()) +
        Checksum::hex(*Checksum::ofFile(scratch), 16) + ".jsa";
    fs::rename(scratch, archive);
    chmod(archive.c_str(), 0400);
}

void BM_ClassDataMappingStart(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const size_t megabytes = static_cast<size_t>(state.range(1));
    const std::vector<std::string> jars = jarsOf(count);
    if (jars.size() != count ||
        !std::all_of(jars.begin(), jars.end(),
                     [](const std::string& jar) { return fs::is_regular_file(jar); }) ||
        !fs::exists(std::string(runtimeHome) + "/release")) {
        state.SkipWithError("the JARs or the JDK 17 are missing");
        return;
    }
    const std::string home =
        scratchDir() + "/home-" + std::to_string(count) + "-" + std::to_string(megabytes);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    const CfgFile cfg = configurationOf(jars);
    const ClassDataSharing::Application app{"/proc/self/exe", "/Applications/Demo.app",
                                            std::string(runtimeHome) + "/lib/libjli.so", &cfg};
    fs::create_directories(home + "/.cache/" +
                           ClassDataSharing::directoryName(app.imageRoot, app.launcherPath));
    publishArchive(app, megabytes << 20);
    // Looked at first: a launch that did not map would record, and start a builder at exit.
    if (ClassDataSharing::plan(app, ClassDataSharing::Mode::LOOK).decision !=
        ClassDataSharing::Decision::MAP) {
        state.SkipWithError("the start would not map the archive");
        return;
    }
    ClassDataSharing::plan(app, ClassDataSharing::Mode::LAUNCH);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ClassDataSharing::plan(app, ClassDataSharing::Mode::LAUNCH));
    }
    state.SetLabel(std::to_string(count) + " JARs, " + std::to_string(megabytes) + " MiB");
}
BENCHMARK(BM_ClassDataMappingStart)
    ->ArgsProduct({{2, 36}, {14, 36}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
