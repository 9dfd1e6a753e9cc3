#include "applauncher/cds/ClassDataBuilder.h"

#include <chrono>
#include <cstdlib>

#include "applauncher/AppLauncher.h"
#include "applauncher/JvmLauncher.h"
#include "applauncher/cds/ClassDataOptions.h"
#include "common/CacheFiles.h"
#include "common/ChildRunner.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "common/NoDestructor.h"
#include "common/Processes.h"
#include "common/SysInfo.h"
#include "common/UserCache.h"
#include "common/app.h"

namespace ClassDataBuilder {

const char* const requestVariable = "KELVOR_CDS_BUILD";

namespace {

// From this version on a static archive can hold classes linked ahead of time.
const int firstAotLinkingVersion = 24;
// How long the builder waits for the recording process to end, and for the dump itself.
const int starterSeconds = 120;
const std::chrono::seconds dumpLimit(600);
const size_t maxDumpOutput = 65536;
// Far longer than a start's look at the lock, far shorter than a build.
const int lockPatienceMilliseconds = 500;

struct PendingBuild {
    std::string launcherPath;
    std::string listPath;
    tstring_array environment;
};

NoDestructor<PendingBuild> pendingBuild;

// Runs at exit, after the JVM has closed its class list, or written none.
void startBuilder() {
    const PendingBuild& build = pendingBuild.get();
    const std::optional<CacheFiles::FileStamp> stamp = CacheFiles::stamp(build.listPath);
    if (!CacheFiles::isPrivateFile(build.listPath) || !stamp || stamp->size == 0) {
        CacheFiles::removePrivateFile(build.listPath);
        return;
    }
    tstring_array environment = build.environment;
    environment.push_back(std::string(requestVariable) + "=" + build.listPath);
    const Processes::Failure failure =
        Processes::startDetached(build.launcherPath, {build.launcherPath}, environment);
    if (failure) {
        KELVOR_TRACE_IN("startBuilder", "Class-data sharing: no builder: " << *failure);
        CacheFiles::removePrivateFile(build.listPath);
    }
}

// The first line that reports an error, else the first line with text; the launcher's own
// trace lines are not the dump's.
std::string firstErrorLine(const std::string& output) {
    tstring_array lines;
    tstrings::split(lines, output, "\n");
    std::string first;
    for (const std::string& line : lines) {
        if (line.empty() || tstrings::startsWith(line, "[TRACE] ")) {
            continue;
        }
        if (tstrings::toLower(line).find("error") != std::string::npos) {
            return line;
        }
        if (first.empty()) {
            first = line;
        }
    }
    return first;
}

// The configuration without class-data sharing and without application arguments: the
// application's run as the dump needs it, which changes nothing on disk.
CfgFile withoutSharingAndArguments(const CfgFile& cfg) {
    CfgFile plain = cfg;
    plain.setPropertyValue(SectionName::Application, PropertyName::cds, {"off"});
    plain.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {});
    return plain;
}

// The application's JVM command line without its arguments, splash screen and the options
// that write files or attach tools, with the dump's options before the application-path
// property.
std::unique_ptr<Jvm> makeDumpJvm(const Jvm& run, const Job& job) {
    std::unique_ptr<Jvm> dump(new Jvm());
    dump->setLibPath(run.getLibPath());
    for (size_t i = 0; i < run.getEnvNames().size(); ++i) {
        dump->appendEnvVariable(run.getEnvNames()[i], run.getEnvValues()[i]);
    }
    tstring_array dumpOptions = {"-Xshare:dump", "-XX:SharedClassListFile=" + job.listPath,
                                 "-XX:SharedArchiveFile=" + job.writtenPath, "-XX:-UsePerfData"};
    if (job.setting.version >= firstAotLinkingVersion) {
        dumpOptions.push_back("-XX:+AOTClassLinking");
    }
    for (const std::string& arg : run.getArgs()) {
        if (tstrings::startsWith(arg, "-Dkelvor.app-path=")) {
            for (const std::string& option : dumpOptions) {
                dump->appendArgument(option);
            }
        }
        if (dump->getArgs().empty() || !ClassDataOptions::isLeftOutOfBuild(arg)) {
            dump->appendArgument(arg);
        }
    }
    return dump;
}

// Whether `listPath` is a class list of this fingerprint in the archive directory.
bool isListOf(const ClassDataSharing::Setting& setting, const std::string& listPath) {
    const int64_t recorder = ClassDataArchives::processOfList(listPath);
    return recorder != 0 &&
           listPath == ClassDataArchives::listPath(setting.dir, setting.prefix, recorder) &&
           CacheFiles::isPrivateFile(listPath);
}

// Why a build may not use `setting` (its directory canonical) for the list at `listPath`.
std::optional<std::string> unusableFor(const ClassDataSharing::Setting& setting,
                                       const std::string& listPath) {
    if (std::optional<std::string> untrusted = ClassDataSharing::untrustedCache(setting)) {
        return untrusted;
    }
    if (!isListOf(setting, listPath)) {
        return "\"" + listPath + "\" is no class list of " + setting.dir + "/" + setting.prefix +
               "<pid>.classlist";
    }
    return std::nullopt;
}

std::optional<ClassDataSharing::Setting> settingFor(const ClassDataSharing::Application& app,
                                                    const std::string& listPath) {
    ClassDataSharing::SettingOrOff found = ClassDataSharing::setting(app);
    if (found.setting) {
        found.setting->dir = FileUtils::toCanonicalPath(found.setting->dir);
        if (std::optional<std::string> unusable = unusableFor(*found.setting, listPath)) {
            found = {std::nullopt, std::move(*unusable)};
        }
    }
    if (!found.setting) {
        KELVOR_TRACE("Class-data builder: nothing to build: " << found.offReason);
    }
    return std::move(found.setting);
}

// The runtime's variables that the dump's JVM reads, without the options that write files or
// attach tools. Only the dump's process changes them: the builder's own fingerprint takes the
// values the application ran with.
void leaveOutOfVariables() {
    for (const char* name : {ClassDataOptions::runtimeOptionVariables[0],
                             ClassDataOptions::runtimeOptionVariables[1]}) {
        if (!SysInfo::isEnvVariableSet(name)) {
            continue;
        }
        const std::optional<std::string> value =
            ClassDataOptions::valueForBuild(SysInfo::getEnvVariable(name));
        KELVOR_TRACE("Class-data builder: the dump's " << name << ": "
                                                       << (value ? *value : "(unset)"));
        if (value) {
            SysInfo::setEnvVariable(name, *value);
        } else {
            SysInfo::unsetEnvVariable(name);
        }
    }
}

// How the dump's child ended: its status and the start of what it wrote, or, when it could not
// run, status 1 and why not.
struct DumpEnd {
    int status;
    std::string output;
};

DumpEnd dump(const std::string& dir, Jvm& dumpJvm) {
    ChildRunner::Options options;
    options.outputOnFirstChannel = true;
    options.workingDir = dir;
    options.limit = dumpLimit;
    options.maxBytes = maxDumpOutput;
    const ChildRunner::Outcome outcome = ChildRunner::run(
        [&dumpJvm](std::vector<ChildRunner::Channel>&) {
            // The dump's JVM ends the process itself; a launch that fails has reported why.
            try {
                leaveOutOfVariables();
                dumpJvm.launch();
                return 0;
            } catch (...) {
                return 1;
            }
        },
        options);
    if (outcome.failure) {
        return DumpEnd{1, outcome.failure->message(dir)};
    }
    return DumpEnd{outcome.status(), outcome.received[0]};
}

void publish(const Job& job) {
    const ClassDataSharing::Setting& setting = job.setting;
    const std::optional<std::string> archive =
        ClassDataArchives::publish(setting.dir, setting.prefix, job.writtenPath);
    if (!archive) {
        ClassDataArchives::writeMarker(setting.dir, setting.prefix, 0,
                                       "the dump wrote no whole archive");
        return;
    }
    ClassDataArchives::removeStale(setting.dir, setting.name + "-", FileUtils::basename(*archive));
    ClassDataArchives::removeAbandonedDirectories(setting.cacheRoot, setting.name, setting.dir);
}

} // namespace

void startAfterExit(const std::string& launcherPath, const std::string& listPath) {
    pendingBuild.get() = PendingBuild{launcherPath, listPath, Processes::environment()};
    std::atexit(startBuilder);
}

std::optional<std::string> takeRequest() {
    if (!SysInfo::isEnvVariableSet(requestVariable)) {
        return std::nullopt;
    }
    const std::string listPath = SysInfo::getEnvVariable(std::nothrow, requestVariable, "");
    SysInfo::unsetEnvVariable(requestVariable);
    return listPath;
}

void openLog(const std::string& listPath) {
    const std::string dir = FileUtils::dirname(listPath);
    if (!app::isWithLogging() || dir.empty() || FileUtils::toCanonicalPath(dir) != dir ||
        UserCache::untrustedDirectory(dir, UserCache::homeDirectory())) {
        return;
    }
    Processes::redirectStandardError(FileUtils::mkpath() << dir << ClassDataArchives::logFileName);
}

std::optional<Job> prepare(const AppLauncher& appLauncher, const std::string& listPath) {
    Processes::lowerPriority();
    const CfgFile cfg = appLauncher.loadCfgFile();
    const std::unique_ptr<Jvm> run(appLauncher.createJvmLauncher(withoutSharingAndArguments(cfg)));
    const ClassDataSharing::Application app =
        appLauncher.classDataApplication(cfg, run->getLibPath());
    std::optional<ClassDataSharing::Setting> setting = settingFor(app, listPath);
    if (!setting) {
        return std::nullopt;
    }
    Job job{*setting, listPath,
            ClassDataArchives::writingPath(setting->dir, setting->prefix, Processes::processId()),
            std::unique_ptr<FileLock>(
                new FileLock(FileUtils::mkpath() << setting->dir << ClassDataArchives::lockFileName,
                             lockPatienceMilliseconds)),
            nullptr};
    // Another builder builds what this list would give; a list of a process that did not end
    // may not be whole.
    if (!job.lock->held() || !Processes::waitForStarterToEnd(
                                 ClassDataArchives::processOfList(listPath), starterSeconds)) {
        KELVOR_TRACE("Class-data builder: " << (job.lock->held()
                                                    ? "the recording process has not ended"
                                                    : "another builder holds the lock"));
        CacheFiles::removePrivateFile(listPath);
        return std::nullopt;
    }
    if (ClassDataArchives::find(setting->dir, setting->prefix).matches) {
        KELVOR_TRACE("Class-data builder: the archive is there already");
        CacheFiles::removePrivateFile(listPath);
        return std::nullopt;
    }
    ClassDataArchives::recordBundle(setting->dir, app.imageRoot);
    job.dumpJvm = makeDumpJvm(*run, job);
    return job;
}

void run(const Job& job, Jvm& dumpJvm) {
    KELVOR_TRACE("Class-data builder: dumping \"" << job.writtenPath << "\" from \"" << job.listPath
                                                  << "\"");
    const DumpEnd end = dump(job.setting.dir, dumpJvm);
    KELVOR_TRACE("Class-data builder: the dump ended with status " << end.status << ":\n"
                                                                   << end.output);
    if (end.status == 0) {
        publish(job);
    } else {
        CacheFiles::removePrivateFile(job.writtenPath);
        ClassDataArchives::writeMarker(job.setting.dir, job.setting.prefix, end.status,
                                       firstErrorLine(end.output));
    }
    CacheFiles::removePrivateFile(job.listPath);
}

} // namespace ClassDataBuilder
