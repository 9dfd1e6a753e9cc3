#include "applauncher/cds/ClassDataFingerprint.h"

#include <algorithm>
#include <optional>
#include <set>

#include "applauncher/CfgFile.h"
#include "applauncher/ImageLayout.h"
#include "applauncher/cds/ClassDataOptions.h"
#include "applauncher/cds/JarIndex.h"
#include "common/CacheFiles.h"
#include "common/Checksum.h"
#include "common/FileUtils.h"
#include "common/SysInfo.h"

namespace ClassDataFingerprint {

namespace {

// Part of every fingerprint: a launcher that changes how it makes or uses archives never maps
// one of an earlier scheme.
const char* const archiveScheme = "kelvor-cds-2";

// Manifest class paths name further JARs; this many JARs in all are looked into.
const size_t maxJars = 1024;

void appendStamp(std::string& text, const std::string& path) {
    const std::optional<CacheFiles::FileStamp> stamp = CacheFiles::stamp(path);
    text += path;
    text += stamp ? " " + std::to_string(stamp->size) + " " +
                        std::to_string(stamp->modifiedNanoseconds) + "\n"
                  : " -\n";
}

// The JARs of one path, each with its stamp, the hash of its central directory and the JARs
// its manifest names after it, each once.
class JarWalk {
public:
    explicit JarWalk(std::string& text) : text(text) {}

    void add(const std::string& path) {
        if (!seen.insert(path).second || seen.size() > maxJars) {
            return;
        }
        appendStamp(text, path);
        if (!FileUtils::isRegularFile(path)) {
            return;
        }
        const std::optional<std::string> directory = JarIndex::centralDirectory(path);
        text += directory ? Checksum::hex(Checksum::ofBytes(*directory), 16) + "\n" : "no zip\n";
        for (const std::string& named : JarIndex::manifestClassPath(path)) {
            add(named);
        }
    }

private:
    std::string& text;
    std::set<std::string> seen;
};

void appendValues(std::string& text, const CfgFile& cfg, const CfgFile::SectionName& section,
                  const CfgFile::PropertyName& name) {
    if (const tstring_array* values = CfgFile::findValues(cfg.getProperties(section), name)) {
        text += std::string(name.name()) + " " + std::to_string(values->size()) + "\n";
        for (const std::string& value : *values) {
            text += value + "\n";
        }
    }
}

// A module path directory contributes the JARs directly inside it, in name order.
void appendModulePath(std::string& text, const tstring_array& entries) {
    text += "modules\n";
    JarWalk jars(text);
    for (const std::string& entry : entries) {
        if (FileUtils::isRegularFile(entry) || !FileUtils::isFileExists(entry)) {
            jars.add(entry);
            continue;
        }
        tstring_array names = CacheFiles::listDirectory(entry);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (tstrings::endsWith(name, ".jar")) {
                jars.add(FileUtils::mkpath() << entry << name);
            }
        }
    }
}

void appendRuntime(std::string& text, const Inputs& inputs) {
    text += inputs.release + "\n";
    appendStamp(text, inputs.launcherPath);
    const std::string serverDir = ImageLayout::serverDir(inputs.runtimeHome);
    tstring_array serverFiles = CacheFiles::listDirectory(serverDir);
    std::sort(serverFiles.begin(), serverFiles.end());
    for (const std::string& name : serverFiles) {
        appendStamp(text, FileUtils::mkpath() << serverDir << name);
    }
}

} // namespace

std::string of(const Inputs& inputs) {
    const CfgFile& cfg = *inputs.cfg;
    std::string text = std::string(archiveScheme) + "\n";
    appendRuntime(text, inputs);
    text += "classes\n";
    JarWalk classPath(text);
    tstring_array entries = inputs.paths->classPath;
    if (const std::optional<std::string> mainJar = CfgFile::findLastValue(
            cfg.getProperties(SectionName::Application), PropertyName::mainjar)) {
        entries.push_back(*mainJar);
    }
    for (const std::string& entry : entries) {
        classPath.add(entry);
    }
    appendModulePath(text, inputs.paths->modulePath);
    appendValues(text, cfg, SectionName::Application, PropertyName::mainmodule);
    appendValues(text, cfg, SectionName::JavaOptions, PropertyName::javaOptions);
    // The builder's JVM reads these two as the application's did.
    for (const char* name : {ClassDataOptions::runtimeOptionVariables[0],
                             ClassDataOptions::runtimeOptionVariables[1]}) {
        text += std::string(name) + "=" + SysInfo::getEnvVariable(std::nothrow, name, "") + "\n";
    }
    return Checksum::hex(Checksum::fnv1a(text), 16);
}

} // namespace ClassDataFingerprint
