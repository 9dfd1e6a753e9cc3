#include "applauncher/cds/ClassDataSharing.h"

#include <algorithm>
#include <utility>

#include "applauncher/ImageLayout.h"
#include "applauncher/cds/ClassDataBuilder.h"
#include "applauncher/cds/ClassDataFingerprint.h"
#include "applauncher/cds/ClassDataOptions.h"
#include "applauncher/cds/JvmClassPath.h"
#include "common/CacheFiles.h"
#include "common/Checksum.h"
#include "common/FileLock.h"
#include "common/FileReader.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "common/Processes.h"
#include "common/UserCache.h"

namespace ClassDataSharing {

namespace {

const int firstSupportedVersion = 11;
// From this version on the JVM logs class data under the tag "aot" too; JDK 17 refuses it.
const int firstAotLogVersion = 25;

// Recording needs room for the archive that follows it, far more than it takes.
const int64_t minimumFreeBytes = int64_t(256) << 20;
const int64_t minimumFreeFiles = 1000;
// The JVM refuses longer paths to a class list.
const size_t maxPathLength = 2047;
const size_t maxReleaseSize = 65536;

// A bundle that macOS runs from a random read-only copy gets a new path at every start.
const char* const translocationComponent = "AppTranslocation";

struct Runtime {
    std::string home;
    std::string release;
    int version = 0;
    bool hasBaseArchive = false;
};

Runtime inspectRuntime(const std::string& jvmLibPath) {
    Runtime runtime;
    runtime.home = ImageLayout::runtimeHomeOf(jvmLibPath);
    const FileReader::Result read = FileReader::readWhole(ImageLayout::releaseFile(runtime.home),
                                                          maxReleaseSize, runtime.release);
    if (read.failed()) {
        // No version is known then, so the setting stays off and says why.
        KELVOR_TRACE_IN("plan", "Class-data sharing: the runtime's release file cannot be read: "
                                    << read.failure().text);
    }
    runtime.version = javaFeatureVersion(runtime.release);
    runtime.hasBaseArchive = ImageLayout::hasBaseArchive(runtime.home);
    return runtime;
}

bool isDirectory(const std::string& path) {
    return FileUtils::isFileExists(path) && !FileUtils::isRegularFile(path);
}

// A directory of classes on the class path, or an exploded module on the module path (or in a
// module path directory): no archive can be built with one there.
std::optional<std::string> directoryOfClasses(const ClassDataOptions::PathEntries& paths) {
    for (const std::string& entry : paths.classPath) {
        if (!entry.empty() && isDirectory(entry)) {
            return "\"" + entry + "\" on the class path is a directory of classes";
        }
    }
    for (const std::string& entry : paths.modulePath) {
        if (FileUtils::isFileExists(FileUtils::mkpath() << entry << "module-info.class")) {
            return "\"" + entry + "\" on the module path is an exploded module";
        }
        for (const std::string& name : CacheFiles::listDirectory(entry)) {
            const std::string child = FileUtils::mkpath() << entry << name;
            if (isDirectory(child)) {
                return "\"" + child + "\" on the module path is an exploded module";
            }
        }
    }
    return std::nullopt;
}

bool isTranslocated(const std::string& imageRoot) {
    tstring_array components;
    tstrings::split(components, imageRoot, "/", tstrings::KEEP_EMPTY_PIECES);
    return std::find(components.begin(), components.end(), translocationComponent) !=
           components.end();
}

// The part of the directory's name before its hash: the archives' names begin with it too.
std::string safeName(const std::string& imageRoot, const std::string& launcherPath) {
    std::string name =
        ImageLayout::bundleName(FileUtils::basename(FileUtils::removeTrailingSlash(imageRoot)));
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

// The JVM reads ':' in an archive option as a separator of archives.
std::optional<std::string> colonIn(const std::string& dir) {
    if (dir.find(FileUtils::pathSeparator) == std::string::npos) {
        return std::nullopt;
    }
    return "the archive directory \"" + dir +
           "\" holds ':', which the JVM reads as a separator of archives";
}

// Why the application's options or paths leave the feature off.
std::optional<std::string> offForOptions(const Application& app, Setting& setting) {
    const tstring_array* javaOptions = CfgFile::findValues(
        app.cfg->getProperties(SectionName::JavaOptions), PropertyName::javaOptions);
    setting.options =
        ClassDataOptions::effectiveOptions(javaOptions ? *javaOptions : tstring_array());
    if (std::optional<std::string> excluded = ClassDataOptions::excludingOption(setting.options)) {
        return excluded;
    }
    JvmClassPath::Entries classPath = JvmClassPath::entriesOf(*app.cfg);
    KELVOR_TRACE_IN("plan",
                    "Class-data sharing: the JVM's class path \""
                        << tstrings::join(classPath.entries.begin(), classPath.entries.end(), ":")
                        << "\"");
    if (classPath.unseen) {
        return classPath.unseen;
    }
    setting.paths = ClassDataOptions::pathEntriesOf(*app.cfg, setting.options);
    setting.paths.classPath.insert(setting.paths.classPath.begin(), classPath.entries.begin(),
                                   classPath.entries.end());
    return directoryOfClasses(setting.paths);
}

std::optional<std::string> offForPlace(const Application& app, Setting& setting) {
    if (isTranslocated(app.imageRoot)) {
        return "the bundle runs translocated (\"" + app.imageRoot +
               "\"), from a new place at every start";
    }
    setting.home = UserCache::homeDirectory();
    if (setting.home.empty()) {
        return std::string("no home directory ($HOME is not an absolute path and the user's "
                           "password entry names none)");
    }
    setting.cacheRoot = UserCache::cacheRoot(setting.home);
    setting.name = safeName(app.imageRoot, app.launcherPath);
    setting.dir = FileUtils::mkpath()
                  << setting.cacheRoot << directoryName(app.imageRoot, app.launcherPath);
    return colonIn(setting.dir);
}

// The directory itself when it exists, else the nearest directory above it that does.
std::string nearestExisting(const std::string& dir) {
    std::string existing = dir;
    while (existing.size() > 1 && !FileUtils::isFileExists(existing)) {
        existing = FileUtils::dirname(existing);
    }
    return existing.empty() ? "/" : existing;
}

// Whether nobody else can change the place of the directory; a launch creates it there,
// relative to the nearest directory that exists, once that has been judged. The directory, once
// there, becomes the canonical path that was judged, the one the JVM gets, and is held in `dir`.
std::optional<std::string> prepareCache(Setting& setting, Mode mode, CacheFiles::Directory& dir) {
    const std::string nearest = nearestExisting(setting.dir);
    const std::string existing = FileUtils::toCanonicalPath(nearest);
    if (existing != FileUtils::toCanonicalPath(setting.dir)) {
        CacheFiles::Directory above;
        if (UserCache::Failure untrusted =
                UserCache::openTrusted(existing, setting.home, above, true)) {
            return untrusted;
        }
        if (mode == Mode::LOOK) {
            return std::nullopt; // a launch would create it there
        }
        if (UserCache::Failure failure =
                UserCache::makeDirectories(above, setting.dir.substr(nearest.size()))) {
            return failure;
        }
    }
    setting.dir = FileUtils::toCanonicalPath(setting.dir);
    return UserCache::openTrusted(setting.dir, setting.home, dir);
}

void setOptions(Plan& plan, const Setting& setting, const std::string& option) {
    plan.leadingOptions = {"-Xlog:cds*=off"};
    if (setting.version >= firstAotLogVersion) {
        plan.leadingOptions.push_back("-Xlog:aot*=off");
    }
    plan.trailingOptions = {option};
}

// Why a class list and the archive after it cannot be written in the directory; the names are
// judged with the widest process number.
std::optional<std::string> cannotRecord(const Setting& setting) {
    // Judged where a launch would create the directory when it is not there yet.
    const std::string existing = nearestExisting(setting.dir);
    if (std::optional<std::string> noRoom = noRoomToRecord(existing)) {
        return noRoom;
    }
    const int64_t widestPid = 9999999999;
    const std::string longest[] = {
        ClassDataArchives::writingPath(setting.dir, setting.prefix, widestPid),
        ClassDataArchives::listPath(setting.dir, setting.prefix, widestPid),
        ClassDataArchives::temporaryPath(ClassDataArchives::markerPath(setting.dir, setting.prefix),
                                         widestPid),
        FileUtils::mkpath() << setting.dir << setting.prefix + std::string(16, '0') + ".jsa",
    };
    const size_t longestName = UserCache::longestName(existing);
    for (const std::string& path : longest) {
        if (path.size() > maxPathLength) {
            return "the path \"" + path + "\" is longer than the JVM takes (2047 bytes)";
        }
        if (FileUtils::basename(path).size() > longestName) {
            return "the name \"" + FileUtils::basename(path) + "\" is longer than its file " +
                   "system takes (" + std::to_string(longestName) + " bytes)";
        }
    }
    return std::nullopt;
}

// Records the identities of the archive that `found` matched and of the JARs after a launch had
// to read one of them, so that the next start needs only to look at them again.
void recordIdentities(const Setting& setting, const CacheFiles::Directory& dir,
                      const ClassDataArchives::Lookup& found) {
    if ((found.byIdentity && setting.jarsRead == 0) || !found.identity) {
        return;
    }
    const ClassDataIdentities::Record record{{FileUtils::basename(found.path), *found.identity},
                                             setting.jars};
    const CacheFiles::Failure failure = ClassDataIdentities::write(dir, record);
    KELVOR_TRACE_IN("plan",
                    "Class-data sharing: " << setting.jarsRead << " of " << setting.jars.size()
                                           << " JARs read, the archive "
                                           << (found.byIdentity ? "known" : "checksummed") << "; "
                                           << (failure ? "no identities recorded: " + *failure
                                                       : std::string("identities recorded")));
}

void decideOnArchives(Plan& plan, const Setting& setting, CacheFiles::Directory& dir, Mode mode,
                      const std::string& launcherPath) {
    if (FileLock::isHeld(dir, ClassDataArchives::lockFileName)) {
        plan.decision = Decision::BUILD_PENDING;
        plan.reason = "a builder is making the archive";
        return;
    }
    plan.marker = ClassDataArchives::readMarker(dir, setting.prefix);
    if (plan.marker && plan.marker->ageSeconds < ClassDataArchives::markerLifetimeSeconds) {
        plan.reason = "the last build failed with status " + std::to_string(plan.marker->status) +
                      " (" + plan.marker->firstLine + "); no new try for 7 days";
        return;
    }
    plan.marker.reset();
    const ClassDataArchives::Lookup found = ClassDataArchives::find(
        dir, setting.prefix,
        setting.record ? std::optional<ClassDataArchives::Published>(setting.record->archive)
                       : std::nullopt);
    plan.archiveExists = found.exists;
    plan.archiveMatches = found.matches;
    if (found.exists) {
        plan.archivePath = found.path;
    }
    if (found.matches && found.path.size() <= maxPathLength) {
        plan.decision = Decision::MAP;
        plan.reason = "the archive is whole and the launcher's own";
        setOptions(plan, setting, "-XX:SharedArchiveFile=" + found.path);
        if (mode == Mode::LAUNCH) {
            recordIdentities(setting, dir, found);
        }
        return;
    }
    const std::string list =
        ClassDataArchives::listPath(setting.dir, setting.prefix, Processes::processId());
    if (const std::optional<std::string> problem = cannotRecord(setting)) {
        plan.reason = "no class list can be recorded: " + *problem;
        return;
    }
    if (mode == Mode::LAUNCH) {
        const std::string listName = FileUtils::basename(list);
        // Left by an earlier process of the same number.
        CacheFiles::removePrivateFile(dir, listName);
        if (CacheFiles::Failure failure = CacheFiles::createPrivateFile(dir, listName, "")) {
            plan.reason = "no class list can be recorded: " + *failure;
            return;
        }
        ClassDataBuilder::startAfterExit(launcherPath, std::move(dir), listName);
    }
    plan.decision = Decision::RECORD;
    plan.reason = "no archive yet: this start records its classes for one built after it";
    setOptions(plan, setting, "-XX:DumpLoadedClassList=" + list);
}

void trace(const Plan& plan) {
    KELVOR_TRACE_IN("plan",
                    "Class-data sharing: " << decisionName(plan.decision) << ": " << plan.reason);
    if (plan.decision == Decision::RECORD || plan.decision == Decision::MAP) {
        KELVOR_TRACE_IN(
            "plan",
            "Class-data sharing: options \""
                << tstrings::join(plan.leadingOptions.begin(), plan.leadingOptions.end(), " ")
                << "\" before the JVM options, \""
                << tstrings::join(plan.trailingOptions.begin(), plan.trailingOptions.end(), " ")
                << "\" after them");
    }
}

// The setting of `app` on `runtime` but its fingerprint; see setting().
SettingOrOff placeOf(const Application& app, const Runtime& runtime) {
    Setting result;
    result.runtimeHome = runtime.home;
    result.version = runtime.version;
    if (runtime.version < firstSupportedVersion) {
        return {std::nullopt,
                "the runtime in \"" + runtime.home + "\" has a release file with JAVA_VERSION " +
                    std::to_string(runtime.version) + " (0: none or unknown), before 11"};
    }
    std::optional<std::string> off = offForOptions(app, result);
    if (!off) {
        off = offForPlace(app, result);
    }
    if (off) {
        return {std::nullopt, std::move(*off)};
    }
    return {std::move(result), std::string()};
}

// Takes the fingerprint of `app` on `runtime` into `setting`, with what the setting's identity
// record, when it has one, knows of the JARs. Returns why the feature stays off when the
// fingerprint could not take every JAR the JVM may read.
std::optional<std::string> takeFingerprint(Setting& setting, const Application& app,
                                           const Runtime& runtime) {
    ClassDataFingerprint::Fingerprint fingerprint = ClassDataFingerprint::of(
        {app.launcherPath, runtime.home, runtime.release, app.cfg, &setting.paths,
         setting.record ? &setting.record->jars : nullptr});
    setting.prefix = setting.name + "-" + fingerprint.value + "-";
    setting.jars = std::move(fingerprint.jars);
    setting.jarsRead = fingerprint.jarsRead;
    if (!fingerprint.complete) {
        return "the class path or the module path, with the Class-Path attributes of its JARs, "
               "names more than " +
               std::to_string(ClassDataFingerprint::maxJars) +
               " JARs, more than the launcher looks into";
    }
    return std::nullopt;
}

} // namespace

const char* decisionName(Decision decision) {
    switch (decision) {
    case Decision::RECORD:
        return "record";
    case Decision::BUILD_PENDING:
        return "build pending";
    case Decision::MAP:
        return "map";
    case Decision::NONE:
        break;
    }
    return "none";
}

bool isRequested(const CfgFile& cfg) {
    return CfgFile::findLastValue(cfg.getProperties(SectionName::Application), PropertyName::cds) ==
           "auto";
}

int javaFeatureVersion(const std::string& releaseText) {
    const std::string key = "JAVA_VERSION=\"";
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
        version = std::min(version * 10 + (releaseText[at] - '0'), 10000);
    }
    return version;
}

std::string directoryName(const std::string& imageRoot, const std::string& launcherPath) {
    const uint64_t hash = Checksum::fnv1a(imageRoot);
    return safeName(imageRoot, launcherPath) + "-" +
           Checksum::hex((hash >> 32) ^ (hash & 0xffffffffULL), 8);
}

SettingOrOff setting(const Application& app) {
    const Runtime runtime = inspectRuntime(app.jvmLibPath);
    SettingOrOff found = placeOf(app, runtime);
    if (found.setting) {
        if (std::optional<std::string> off = takeFingerprint(*found.setting, app, runtime)) {
            return {std::nullopt, std::move(*off)};
        }
    }
    return found;
}

std::optional<std::string> noRoomToRecord(const std::string& dir) {
    return UserCache::cannotWriteIn(dir, minimumFreeBytes, minimumFreeFiles);
}

std::optional<std::string> openCache(const Setting& setting, CacheFiles::Directory& dir) {
    return UserCache::openTrusted(FileUtils::toCanonicalPath(setting.dir), setting.home, dir);
}

Plan plan(const Application& app, Mode mode) {
    Plan result;
    const Runtime runtime = inspectRuntime(app.jvmLibPath);
    result.runtimeHasBaseArchive = runtime.hasBaseArchive;
    SettingOrOff found = placeOf(app, runtime);
    if (!found.setting) {
        result.reason = std::move(found.offReason);
        result.noEffect = true;
        trace(result);
        return result;
    }
    Setting& setting = *found.setting;
    const std::string configuredDir = setting.dir;
    // Held while the plan is made only: nothing the launcher opened stays open for the JVM.
    CacheFiles::Directory dir;
    const std::optional<std::string> untrusted = prepareCache(setting, mode, dir);
    if (!untrusted && dir.isOpen()) {
        // Read only from the directory judged: what it says of the JARs spares reading them.
        setting.record = ClassDataIdentities::read(dir);
    }
    if (std::optional<std::string> off = takeFingerprint(setting, app, runtime)) {
        result.reason = std::move(*off);
        result.noEffect = true;
        trace(result);
        return result;
    }
    result.archivePath = FileUtils::mkpath() << configuredDir << setting.prefix + "<checksum>.jsa";
    KELVOR_TRACE_IN("plan", "Class-data sharing: archive directory \""
                                << configuredDir << "\", archives " << setting.prefix
                                << "<checksum>.jsa");
    if (untrusted) {
        result.reason = "the archive directory cannot be used: " + *untrusted;
        trace(result);
        return result;
    }
    // Judged again on the canonical path: a link on the way may have hidden a ':'.
    if (std::optional<std::string> colon = colonIn(setting.dir)) {
        result.reason = std::move(*colon);
        result.noEffect = true;
    } else {
        decideOnArchives(result, setting, dir, mode, app.launcherPath);
    }
    trace(result);
    return result;
}

} // namespace ClassDataSharing
