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
#include "common/FileIdentity.h"
#include "common/FileReader.h"
#include "common/FileUtils.h"
#include "common/SysInfo.h"

namespace ClassDataFingerprint {

namespace {

// Part of every fingerprint: a launcher that changes how it makes or uses archives never maps
// one of an earlier scheme.
const char* const archiveScheme = "kelvor-cds-2";

// The path with the size and modification time of what it names, or "-" when it is not there.
void appendStamp(std::string& text, const std::string& path,
                 const std::optional<FileIdentity::Identity>& identity) {
    text += path;
    text += identity ? " " + std::to_string(identity->size) + " " +
                           std::to_string(identity->modifiedNanoseconds) + "\n"
                     : " -\n";
}

// The facts of `path` when `jars` holds them for the file of `identity`.
const JarFacts* knownFacts(const Jars* jars, const std::string& path,
                           const FileIdentity::Identity& identity) {
    if (!jars) {
        return nullptr;
    }
    const Jars::const_iterator found = jars->find(path);
    return found != jars->end() && found->second.identity == identity ? &found->second : nullptr;
}

JarFacts readFacts(const std::string& path, const FileIdentity::Identity& identity) {
    const std::optional<std::string> directory = JarIndex::centralDirectory(path);
    return JarFacts{identity,
                    directory ? Checksum::hex(Checksum::ofBytes(*directory), 16) : std::string(),
                    JarIndex::manifestClassPath(path)};
}

// The JARs of one path, each with its stamp, the checksum of its central directory and the JARs
// its manifest names after it, each once; the facts of each go to `result`.
class JarWalk {
public:
    JarWalk(std::string& text, Fingerprint& result, const Jars* known)
        : text(text), result(result), known(known) {}

    void add(const std::string& path) {
        if (!seen.insert(path).second) {
            return;
        }
        if (seen.size() > maxJars) {
            result.complete = false;
            return;
        }
        const std::optional<FileIdentity::Identity> identity =
            FileIdentity::of(path, FileReader::FOLLOW_LINKS);
        appendStamp(text, path, identity);
        if (!identity || !identity->regular) {
            return;
        }
        const JarFacts& facts = factsOf(path, *identity);
        text += facts.directoryChecksum.empty() ? "no zip\n" : facts.directoryChecksum + "\n";
        for (const std::string& named : facts.classPath) {
            add(named);
        }
    }

private:
    // Known ones from this fingerprint (a JAR on both paths) or the earlier reading; else read.
    const JarFacts& factsOf(const std::string& path, const FileIdentity::Identity& identity) {
        const JarFacts* facts = knownFacts(&result.jars, path, identity);
        if (!facts) {
            facts = knownFacts(known, path, identity);
        }
        if (!facts) {
            ++result.jarsRead;
        }
        return result.jars[path] = facts ? *facts : readFacts(path, identity);
    }

    std::string& text;
    Fingerprint& result;
    const Jars* known;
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
void appendModulePath(std::string& text, const tstring_array& entries, JarWalk& jars) {
    text += "modules\n";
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
    appendStamp(text, inputs.launcherPath,
                FileIdentity::of(inputs.launcherPath, FileReader::FOLLOW_LINKS));
    const std::string serverDir = ImageLayout::serverDir(inputs.runtimeHome);
    tstring_array serverFiles = CacheFiles::listDirectory(serverDir);
    std::sort(serverFiles.begin(), serverFiles.end());
    for (const std::string& name : serverFiles) {
        const std::string path = FileUtils::mkpath() << serverDir << name;
        appendStamp(text, path, FileIdentity::of(path, FileReader::FOLLOW_LINKS));
    }
}

} // namespace

Fingerprint of(const Inputs& inputs) {
    const CfgFile& cfg = *inputs.cfg;
    Fingerprint result{std::string(), Jars(), 0, true};
    std::string text = std::string(archiveScheme) + "\n";
    appendRuntime(text, inputs);
    text += "classes\n";
    JarWalk classPath(text, result, inputs.known);
    tstring_array entries = inputs.paths->classPath;
    if (const std::optional<std::string> mainJar = CfgFile::findLastValue(
            cfg.getProperties(SectionName::Application), PropertyName::mainjar)) {
        entries.push_back(*mainJar);
    }
    for (const std::string& entry : entries) {
        classPath.add(entry);
    }
    JarWalk modulePath(text, result, inputs.known);
    appendModulePath(text, inputs.paths->modulePath, modulePath);
    appendValues(text, cfg, SectionName::Application, PropertyName::mainmodule);
    appendValues(text, cfg, SectionName::JavaOptions, PropertyName::javaOptions);
    // The builder's JVM reads these two as the application's did.
    for (const char* name : {ClassDataOptions::runtimeOptionVariables[0],
                             ClassDataOptions::runtimeOptionVariables[1]}) {
        text += std::string(name) + "=" + SysInfo::getEnvVariable(std::nothrow, name, "") + "\n";
    }
    result.value = Checksum::hex(Checksum::fnv1a(text), 16);
    return result;
}

} // namespace ClassDataFingerprint
