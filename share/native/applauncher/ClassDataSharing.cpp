#include "ClassDataSharing.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "Checksum.h"
#include "ClassDataArchives.h"
#include "FileUtils.h"
#include "Log.h"
#include "SysInfo.h"
#include "UserCache.h"

namespace ClassDataSharing {

namespace {

// Part of every fingerprint: a launcher that changes how it uses archives gets new ones.
const char* const archiveScheme = "kelvor-cds-1";

// The first runtime versions with dynamic archives, and with archives that the JVM creates and
// replaces by itself.
const int firstDynamicArchiveVersion = 13;
const int firstAutoCreateVersion = 19;

// A JVM that runs out of room while it writes an archive ends the application with status 1.
// Below this much free space no archive is written (one that is there is still used): far more
// than the few megabytes an archive takes, so that the disk is not filled up by it either.
const int64_t minimumFreeSpace = int64_t(128) << 20;

// Options after which the application decides about sharing itself, or with which the base
// archive cannot load (and so no dynamic archive either). Each is a prefix.
const char* const conflictingPrefixes[] = {
    "-Xshare:",
    "-XX:SharedArchiveFile",
    "-XX:ArchiveClassesAtExit",
    "-XX:+AutoCreateSharedArchive",
    "-XX:-AutoCreateSharedArchive",
    "-XX:SharedClassListFile",
    "-XX:+UseSharedSpaces",
    "-XX:-UseSharedSpaces",
    "-XX:AOT",
    "--patch-module",
    "-XX:-UseCompressedOops",
    "-XX:-UseCompressedClassPointers",
};

// The runtime reads these itself, so an option in them counts as much as one in the
// configuration.
const char* const runtimeOptionVariables[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                                              "JDK_JAVA_OPTIONS"};

// Silences the JVM's class-data messages, which it writes on standard output while it writes
// an archive. Placed before the application's options, so that its own -Xlog options win.
const char* const silencingOption = "-Xlog:cds*=off";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The options of the configuration and of the runtime's own variables, split at blanks.
tstring_array allJavaOptions(const CfgFile& cfg) {
    tstring_array options;
    const CfgFile::Properties& javaOptions = cfg.getProperties(SectionName::JavaOptions);
    if (const tstring_array* values = CfgFile::findValues(javaOptions, PropertyName::javaOptions)) {
        options = *values;
    }
    for (const char* name : runtimeOptionVariables) {
        std::istringstream words(SysInfo::getEnvVariable(std::nothrow, name, ""));
        options.insert(options.end(), std::istream_iterator<std::string>(words),
                       std::istream_iterator<std::string>());
    }
    return options;
}

void appendStamp(std::string& text, const std::string& path) {
    const std::optional<UserCache::FileStamp> stamp = UserCache::stamp(path);
    text += path;
    text += stamp ? " " + std::to_string(stamp->size) + " " +
                        std::to_string(stamp->modifiedNanoseconds) + "\n"
                  : " -\n";
}

tstring_array pathEntries(const CfgFile::Properties& properties,
                          const CfgFile::PropertyName& name) {
    tstring_array entries;
    if (const tstring_array* values = CfgFile::findValues(properties, name)) {
        for (const std::string& value : *values) {
            tstring_array pieces;
            tstrings::split(pieces, value, std::string(1, FileUtils::pathSeparator),
                            tstrings::KEEP_EMPTY_PIECES);
            entries.insert(entries.end(), pieces.begin(), pieces.end());
        }
    }
    return entries;
}

void appendValues(std::string& text, const CfgFile::Properties& properties,
                  const CfgFile::PropertyName& name) {
    if (const tstring_array* values = CfgFile::findValues(properties, name)) {
        text += std::string(name.name()) + " " + std::to_string(values->size()) + "\n";
        for (const std::string& value : *values) {
            text += value + "\n";
        }
    }
}

// The value's entries with the stamps of their files.
void appendStamps(std::string& text, const CfgFile::Properties& properties,
                  const CfgFile::PropertyName& name) {
    text += std::string(name.name()) + "\n";
    for (const std::string& entry : pathEntries(properties, name)) {
        appendStamp(text, entry);
    }
}

// What the JVM checks an archive against, and what makes the launcher's archives differ.
std::string fingerprint(const Application& app, const std::string& home,
                        const std::string& release) {
    std::string text = std::string(archiveScheme) + "\n" + release + "\n";
    appendStamp(text, app.launcherPath);
    const std::string serverDir = FileUtils::mkpath() << home << "lib/server";
    tstring_array serverFiles = UserCache::listDirectory(serverDir);
    std::sort(serverFiles.begin(), serverFiles.end());
    for (const std::string& name : serverFiles) {
        appendStamp(text, FileUtils::mkpath() << serverDir << name);
    }
    const CfgFile::Properties& appOptions = app.cfg->getProperties(SectionName::Application);
    appendStamps(text, appOptions, PropertyName::classpath);
    appendStamps(text, appOptions, PropertyName::modulepath);
    appendStamps(text, appOptions, PropertyName::mainjar);
    appendValues(text, appOptions, PropertyName::mainmodule);
    appendValues(text, app.cfg->getProperties(SectionName::JavaOptions), PropertyName::javaOptions);
    return Checksum::hex(Checksum::fnv1a(text), 16);
}

// The part of the directory's name before its hash: the archives' names begin with it too.
std::string safeName(const std::string& imageRoot, const std::string& launcherPath) {
    std::string name = FileUtils::basename(FileUtils::removeTrailingSlash(imageRoot));
    if (tstrings::endsWith(name, ".app")) {
        name.resize(name.size() - 4);
    }
    if (name.empty()) {
        name = FileUtils::basename(launcherPath);
    }
    for (char& c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        c = safe ? c : '_';
    }
    return name.empty() ? "app" : name;
}

// Where the archive directory would be; empty, with the reason traced, when there is none.
std::string archiveDirectory(const Application& app) {
    const std::string home = UserCache::homeDirectory();
    if (home.empty()) {
        KELVOR_TRACE_IN("plan",
                        "Class-data sharing: no archive: no home directory ($HOME is not an "
                        "absolute path and the user's password entry names none)");
        return std::string();
    }
    return FileUtils::mkpath() << UserCache::cacheRoot(home)
                               << directoryName(app.imageRoot, app.launcherPath);
}

// Why the archive directory cannot be used; empty when it can. A launch creates it when it is
// absent; a tool that only looks takes an absent one as one that a launch would create.
std::string directoryProblem(const std::string& dir, bool prepare) {
    if (prepare) {
        return UserCache::makePrivateDirectory(dir);
    }
    if (!FileUtils::isFileExists(dir) || UserCache::isPrivateDirectory(dir)) {
        return std::string();
    }
    return "\"" + dir + "\" is no private directory";
}

// Whether a new archive may be written in `dir`; traces why not. An absent directory (a tool's
// look) is judged by the place it would be created in.
bool roomToWrite(const std::string& dir) {
    std::string existing = dir;
    while (!existing.empty() && !FileUtils::isFileExists(existing)) {
        existing = FileUtils::dirname(existing);
    }
    const std::optional<int64_t> free = UserCache::freeSpace(existing.empty() ? "/" : existing);
    if (free && *free >= minimumFreeSpace) {
        return true;
    }
    KELVOR_TRACE_IN("plan", "Class-data sharing: no flags: "
                                << (free ? std::to_string(*free >> 20) + " MiB" : "unknown space")
                                << " free for a new archive in \"" << dir << "\", less than "
                                << (minimumFreeSpace >> 20) << " MiB");
    return false;
}

// The runtime's facts that decide the flags.
struct Runtime {
    std::string home;
    std::string release;
    int version;
    bool hasBaseArchive;
};

Runtime inspectRuntime(const std::string& jvmLibPath) {
    Runtime runtime;
    runtime.home = runtimeHome(jvmLibPath);
    runtime.release = readFile(FileUtils::mkpath() << runtime.home << "release");
    runtime.version = javaFeatureVersion(runtime.release);
    runtime.hasBaseArchive =
        FileUtils::isRegularFile(FileUtils::mkpath() << runtime.home << "lib/server/classes.jsa");
    return runtime;
}

// Anything that exists and is not a regular file counts, so a special file is treated like a
// directory.
bool isDirectory(const std::string& path) {
    return FileUtils::isFileExists(path) && !FileUtils::isRegularFile(path);
}

// The first class path directory or exploded module: a JVM that writes an archive with one of
// those on its paths ends the application with status 1 ("Cannot have non-empty directory in
// paths"). Empty when there is none.
std::string unarchivableEntry(const CfgFile& cfg) {
    const CfgFile::Properties& appOptions = cfg.getProperties(SectionName::Application);
    for (const std::string& entry : pathEntries(appOptions, PropertyName::classpath)) {
        if (isDirectory(entry)) {
            return entry;
        }
    }
    for (const std::string& entry : pathEntries(appOptions, PropertyName::modulepath)) {
        if (FileUtils::isFileExists(FileUtils::mkpath() << entry << "module-info.class")) {
            return entry;
        }
        for (const std::string& name : UserCache::listDirectory(entry)) {
            std::string child = FileUtils::mkpath() << entry << name;
            if (isDirectory(child)) {
                return child;
            }
        }
    }
    return std::string();
}

// Whether the runtime can use an archive at all; traces why not.
bool runtimeSupports(const Runtime& runtime, const CfgFile& cfg) {
    const std::string conflict = conflictingOption(allJavaOptions(cfg));
    if (!conflict.empty()) {
        KELVOR_TRACE_IN("plan", "Class-data sharing: no flags: the JVM options hold \""
                                    << conflict << "\", which decides about sharing itself");
        return false;
    }
    const std::string directory = unarchivableEntry(cfg);
    if (!directory.empty()) {
        KELVOR_TRACE_IN("plan", "Class-data sharing: no flags: \""
                                    << directory
                                    << "\" is a directory of classes, which no archive can hold");
        return false;
    }
    if (runtime.version < firstDynamicArchiveVersion) {
        KELVOR_TRACE_IN("plan", "Class-data sharing: no flags: the runtime in \""
                                    << runtime.home << "\" has a release file with JAVA_VERSION "
                                    << runtime.version << " (0: none), below 13");
        return false;
    }
    if (runtime.version < firstAutoCreateVersion && !runtime.hasBaseArchive) {
        KELVOR_TRACE_IN("plan", "Class-data sharing: no flags: runtime version "
                                    << runtime.version
                                    << " has no base archive (lib/server/classes.jsa), without "
                                       "which it refuses to write a dynamic one");
        return false;
    }
    return true;
}

void chooseFlags(Plan& plan, int version, const std::string& found, const std::string& written) {
    plan.leadingOptions = {silencingOption};
    plan.writtenPath = found.empty() ? written : std::string();
    if (version >= firstAutoCreateVersion) {
        plan.trailingOptions = {"-XX:+AutoCreateSharedArchive",
                                "-XX:SharedArchiveFile=" + (found.empty() ? written : found)};
        KELVOR_TRACE_IN("plan", "Class-data sharing: runtime version "
                                    << version << " (19 or later) creates and maps the archive "
                                    << (found.empty() ? "at exit" : "it finds"));
    } else if (!found.empty()) {
        plan.trailingOptions = {"-XX:SharedArchiveFile=" + found};
        KELVOR_TRACE_IN("plan", "Class-data sharing: runtime version "
                                    << version
                                    << " (13 to 18) maps the whole archive it was given");
    } else {
        plan.trailingOptions = {"-XX:ArchiveClassesAtExit=" + written};
        KELVOR_TRACE_IN("plan",
                        "Class-data sharing: runtime version "
                            << version
                            << " (13 to 18) with a base archive writes a new archive at exit");
    }
}

} // namespace

bool isRequested(const CfgFile& cfg) {
    // The last value wins when the property is repeated. A missing property compares unequal, so
    // the feature is off unless asked for with exactly "auto".
    return CfgFile::findLastValue(cfg.getProperties(SectionName::Application), PropertyName::cds) ==
           "auto";
}

int javaFeatureVersion(const std::string& releaseText) {
    const std::string key = "JAVA_VERSION=\"";
    // The key must stand at the start of the text or of a line, so a longer key that merely ends
    // in JAVA_VERSION does not match.
    size_t at = releaseText.compare(0, key.size(), key) == 0 ? 0 : releaseText.find("\n" + key);
    if (at == std::string::npos) {
        return 0;
    }
    at += (at == 0 ? 0 : 1) + key.size();
    if (releaseText.compare(at, 2, "1.") == 0) {
        at += 2; // the old scheme: 1.8.0_402 is version 8
    }
    int version = 0;
    for (; at < releaseText.size() && releaseText[at] >= '0' && releaseText[at] <= '9'; ++at) {
        // The cap at each step keeps the product within int however many digits follow. For
        // "17.0.9" the loop goes 1, 17 and stops at the dot; without a leading digit the result
        // stays 0.
        version = std::min(version * 10 + (releaseText[at] - '0'), 10000);
    }
    return version;
}

std::string conflictingOption(const tstring_array& options) {
    for (const std::string& option : options) {
        for (const char* prefix : conflictingPrefixes) {
            if (tstrings::startsWith(option, prefix)) {
                return option;
            }
        }
    }
    return std::string();
}

std::string runtimeHome(const std::string& jvmLibPath) {
    std::string dir = FileUtils::dirname(jvmLibPath);
    // Both "/r/lib/libjli.so" and "/r/lib/jli/libjli.so" give "/r": the extra level is removed
    // first.
    if (FileUtils::basename(dir) == "jli") {
        dir = FileUtils::dirname(dir);
    }
    return FileUtils::dirname(dir);
}

std::string directoryName(const std::string& imageRoot, const std::string& launcherPath) {
    const uint64_t hash = Checksum::fnv1a(imageRoot);
    // Folds the 64-bit hash to 8 digits by combining its halves: 0x1122334455667788 gives
    // 0x11223344 ^ 0x55667788 = 0x444444cc. The hash covers the whole image path, so copies with
    // the same name in different places get different directories.
    return safeName(imageRoot, launcherPath) + "-" +
           Checksum::hex((hash >> 32) ^ (hash & 0xffffffffULL), 8);
}

Plan plan(const Application& app, bool prepare) {
    Plan result;
    const Runtime runtime = inspectRuntime(app.jvmLibPath);
    if (!runtimeSupports(runtime, *app.cfg)) {
        return result;
    }
    const std::string dir = archiveDirectory(app);
    if (dir.empty()) {
        return result;
    }
    if (dir.find(FileUtils::pathSeparator) != std::string::npos) {
        KELVOR_TRACE_IN("plan", "Class-data sharing: no flags: the archive directory \""
                                    << dir << "\" holds '" << FileUtils::pathSeparator
                                    << "', which the JVM reads as a separator of archives");
        return result;
    }
    const std::string problem = directoryProblem(dir, prepare);
    if (!problem.empty()) {
        KELVOR_TRACE_IN("plan", "Class-data sharing: no flags: " << problem);
        return result;
    }
    const std::string namePrefix = safeName(app.imageRoot, app.launcherPath) + "-";
    const std::string archivePrefix =
        namePrefix + fingerprint(app, runtime.home, runtime.release) + "-";
    KELVOR_TRACE_IN("plan", "Class-data sharing: archive directory \""
                                << dir << "\", archives " << archivePrefix << "<checksum>.jsa");
    const ClassDataArchives::Lookup found = ClassDataArchives::find(dir, archivePrefix);
    const std::string written = ClassDataArchives::writingPath(dir, archivePrefix);
    if (!found.matches && !roomToWrite(dir)) {
        return result;
    }
    chooseFlags(result, runtime.version, found.matches ? found.path : std::string(), written);
    if (prepare && !result.writtenPath.empty()) {
        ClassDataArchives::publishAtExit(dir, namePrefix, archivePrefix, result.writtenPath);
    }
    KELVOR_TRACE_IN(
        "plan",
        "Class-data sharing: options \""
            << tstrings::join(result.leadingOptions.begin(), result.leadingOptions.end(), " ")
            << "\" before the JVM options, \""
            << tstrings::join(result.trailingOptions.begin(), result.trailingOptions.end(), " ")
            << "\" after them");
    return result;
}

State describe(const Application& app) {
    State state{isRequested(*app.cfg), "", false, false, false, {}};
    const Runtime runtime = inspectRuntime(app.jvmLibPath);
    state.runtimeHasBaseArchive = runtime.hasBaseArchive;
    const std::string dir = archiveDirectory(app);
    if (dir.empty()) {
        return state;
    }
    const std::string archivePrefix = safeName(app.imageRoot, app.launcherPath) + "-" +
                                      fingerprint(app, runtime.home, runtime.release) + "-";
    const ClassDataArchives::Lookup found = ClassDataArchives::find(dir, archivePrefix);
    state.archivePath = found.path;
    if (!found.exists) {
        state.archivePath = FileUtils::mkpath() << dir << archivePrefix + "<checksum>.jsa";
    }
    state.archiveExists = found.exists;
    state.archiveMatches = found.matches;
    if (state.requested) {
        const Plan planned = plan(app, false);
        state.options = planned.leadingOptions;
        state.options.insert(state.options.end(), planned.trailingOptions.begin(),
                             planned.trailingOptions.end());
    }
    return state;
}

} // namespace ClassDataSharing
