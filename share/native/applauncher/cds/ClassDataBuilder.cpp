#include "applauncher/cds/ClassDataBuilder.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>

#include "applauncher/AppLauncher.h"
#include "applauncher/JvmLauncher.h"
#include "applauncher/cds/ClassDataIdentities.h"
#include "applauncher/cds/ClassDataOptions.h"
#include "common/CacheFiles.h"
#include "common/ChildRunner.h"
#include "common/FileIdentity.h"
#include "common/FileReader.h"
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
    std::string dirPath;
    std::optional<CacheFiles::Identity> dirIdentity;
    std::string listName;
    tstring_array environment;
};

NoDestructor<PendingBuild> pendingBuild;

// Runs at exit, after the JVM has closed its class list, or written none.
void startBuilder() {
    const PendingBuild& build = pendingBuild.get();
    const CacheFiles::Directory dir = CacheFiles::openDirectory(build.dirPath);
    if (!build.dirIdentity || CacheFiles::identityOf(dir) != build.dirIdentity) {
        KELVOR_TRACE_IN("startBuilder", "Class-data sharing: no builder: \""
                                            << build.dirPath
                                            << "\" no longer names the archive directory");
        return;
    }
    if (CacheFiles::privateFileSize(dir, build.listName).value_or(0) == 0) {
        CacheFiles::removePrivateFile(dir, build.listName);
        return;
    }
    tstring_array environment = build.environment;
    environment.push_back(std::string(requestVariable) + "=" + dir.pathOf(build.listName));
    const Processes::Failure failure =
        Processes::startDetached(build.launcherPath, {build.launcherPath}, environment);
    if (failure) {
        KELVOR_TRACE_IN("startBuilder", "Class-data sharing: no builder: " << *failure);
        CacheFiles::removePrivateFile(dir, build.listName);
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

// The canonical cache root of `setting`, held for pruning when nobody else can change it; else
// none, and pruning finds nothing (traced).
CacheFiles::Directory openCacheRoot(const ClassDataSharing::Setting& setting) {
    CacheFiles::Directory root;
    if (UserCache::Failure untrusted = UserCache::openTrusted(
            FileUtils::toCanonicalPath(setting.cacheRoot), setting.home, root)) {
        KELVOR_TRACE("Class-data builder: no directories of other bundles removed: " << *untrusted);
    }
    return root;
}

// Whether `listPath` is a class list of this fingerprint in the archive directory `dir`.
bool isListOf(const ClassDataSharing::Setting& setting, const CacheFiles::Directory& dir,
              const std::string& listPath) {
    const int64_t recorder = ClassDataArchives::processOfList(listPath);
    return recorder != 0 &&
           listPath == ClassDataArchives::listPath(setting.dir, setting.prefix, recorder) &&
           CacheFiles::isPrivateFile(dir, FileUtils::basename(listPath));
}

// Why `value` names no class list of the application's archive directory (canonical and
// trusted, held in `dir` then): the request of the application's own launcher, whatever
// version of the application recorded it, is one.
std::optional<std::string> notARequest(const ClassDataSharing::Setting& setting,
                                       const std::string& value, CacheFiles::Directory& dir) {
    if (std::optional<std::string> untrusted = ClassDataSharing::openCache(setting, dir)) {
        return "the archive directory cannot be used: " + *untrusted;
    }
    if (FileUtils::dirname(value) != setting.dir ||
        !ClassDataArchives::isListName(FileUtils::basename(value), setting.name)) {
        return "it names no class list " + setting.dir + "/" + setting.name +
               "-<fingerprint>-<pid>.classlist";
    }
    return std::nullopt;
}

// The request in `value` for the application that `appLauncher` starts, or why it is none.
std::variant<Request, std::string> requestFor(const AppLauncher& appLauncher,
                                              const std::string& value) {
    Request request{appLauncher.loadCfgFile(), nullptr, {}, "", value, {}, {}};
    if (!ClassDataSharing::isRequested(request.cfg)) {
        return std::string("the bundle has no app.cds=auto");
    }
    request.run.reset(appLauncher.createJvmLauncher(withoutSharingAndArguments(request.cfg)));
    const ClassDataSharing::Application app =
        appLauncher.classDataApplication(request.cfg, request.run->getLibPath());
    ClassDataSharing::SettingOrOff found = ClassDataSharing::setting(app);
    if (!found.setting) {
        return "class-data sharing is off for the application: " + found.offReason;
    }
    found.setting->dir = FileUtils::toCanonicalPath(found.setting->dir);
    if (std::optional<std::string> none = notARequest(*found.setting, value, request.dir)) {
        return std::move(*none);
    }
    request.setting = std::move(*found.setting);
    request.imageRoot = app.imageRoot;
    request.cacheRoot = openCacheRoot(request.setting);
    return request;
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
// run, status 1, why not and the error of the call that failed.
struct DumpEnd {
    int status;
    std::string output;
    int error = 0;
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
        return DumpEnd{1, outcome.failure->message(dir), outcome.failure->error};
    }
    return DumpEnd{outcome.status(), outcome.received[0]};
}

// What the C library says of a file system that is full, read-only or over quota (as macOS
// and glibc word it, and as this platform's does), and what the JVM says when a write of its
// archive fails, which it tells without the error.
std::vector<std::string> noRoomTexts() {
    std::vector<std::string> texts = {"No space left on device", "Read-only file system",
                                      "Disk quota exceeded", "Disc quota exceeded",
                                      "Unable to write to shared archive"};
    for (const int error : {ENOSPC, EROFS, EDQUOT}) {
        texts.push_back(std::strerror(error));
    }
    for (std::string& text : texts) {
        text = tstrings::toLower(text);
    }
    return texts;
}

bool isNoRoomError(int error) {
    return error == ENOSPC || error == EROFS || error == EDQUOT;
}

// Why a build that failed says nothing of the application, only of the file system of the
// archive directory: the dump's output says that it was full, read-only or over quota (the
// launcher's own trace lines aside), the launcher could not run the dump for that, or the
// directory has no room to record in now. Nothing when the failure may be the application's.
std::optional<std::string> forWantOfRoom(const std::string& dir, const DumpEnd& end) {
    if (isNoRoomError(end.error)) {
        return "the dump could not run: " + end.output;
    }
    tstring_array lines;
    tstrings::split(lines, end.output, "\n");
    const std::vector<std::string> texts = noRoomTexts();
    for (const std::string& line : lines) {
        if (tstrings::startsWith(line, "[TRACE] ")) {
            continue;
        }
        const std::string lower = tstrings::toLower(line);
        for (const std::string& text : texts) {
            if (lower.find(text) != std::string::npos) {
                return "the dump says \"" + line + "\"";
            }
        }
    }
    return ClassDataSharing::noRoomToRecord(dir);
}

// Leaves the marker of a build that failed with `status` and `line`, unless it failed for want
// of room: then the next start that finds room records again.
void leaveMarker(const Job& job, int status, const std::string& line, const DumpEnd& end) {
    const ClassDataSharing::Setting& setting = job.setting;
    if (const std::optional<std::string> noRoom = forWantOfRoom(setting.dir, end)) {
        KELVOR_TRACE("Class-data builder: no marker: the build failed for want of room ("
                     << *noRoom << "); the next start that finds room records again");
        return;
    }
    if (const CacheFiles::Failure failure =
            ClassDataArchives::writeMarker(job.dir, setting.prefix, status, line)) {
        KELVOR_TRACE("Class-data builder: no marker: " << *failure);
    }
}

// Records the identities of the archive just published, checksummed, and of the JARs its
// fingerprint read, for the starts that follow.
void recordIdentities(const Job& job, const std::string& archive) {
    const std::string name = FileUtils::basename(archive);
    const std::optional<FileIdentity::Identity> identity = FileIdentity::of(job.dir, name);
    const CacheFiles::Failure failure =
        identity ? ClassDataIdentities::write(job.dir, {{name, *identity}, job.setting.jars})
                 : CacheFiles::Failure("the archive is gone");
    if (failure) {
        KELVOR_TRACE("Class-data builder: no identities recorded: " << *failure);
    }
}

void publish(const Job& job, const DumpEnd& end) {
    const ClassDataSharing::Setting& setting = job.setting;
    const std::optional<std::string> archive =
        ClassDataArchives::publish(job.dir, setting.prefix, FileUtils::basename(job.writtenPath));
    if (!archive) {
        leaveMarker(job, 0, "the dump wrote no whole archive", end);
        return;
    }
    recordIdentities(job, *archive);
    ClassDataArchives::removeStale(job.dir, setting.name + "-", FileUtils::basename(*archive));
    ClassDataArchives::removeAbandonedDirectories(job.cacheRoot, setting.name, job.dir);
}

} // namespace

void startAfterExit(const std::string& launcherPath, CacheFiles::Directory dir,
                    const std::string& listName) {
    pendingBuild.get() = PendingBuild{launcherPath, dir.path(), CacheFiles::identityOf(dir),
                                      listName, Processes::environment()};
    std::atexit(startBuilder);
}

std::optional<std::string> takeRequest() {
    if (!SysInfo::isEnvVariableSet(requestVariable)) {
        return std::nullopt;
    }
    const std::string value = SysInfo::getEnvVariable(std::nothrow, requestVariable, "");
    SysInfo::unsetEnvVariable(requestVariable);
    return value;
}

std::optional<Request> accept(const AppLauncher& appLauncher, const std::string& value) {
    std::variant<Request, std::string> found = std::string();
    try {
        found = requestFor(appLauncher, value);
    } catch (const std::exception& e) {
        // The application's start that follows reports it.
        found = std::string("the application cannot be started: ") + e.what();
    } catch (...) {
        found = std::string("the application cannot be started");
    }
    if (Request* request = std::get_if<Request>(&found)) {
        return std::move(*request);
    }
    KELVOR_TRACE("Class-data builder: " << requestVariable << "=\"" << value
                                        << "\" set aside: " << std::get<std::string>(found)
                                        << "; the application starts as usual");
    return std::nullopt;
}

void openLog(const Request& request) {
    if (app::isWithLogging()) {
        Processes::redirectStandardError(request.dir, ClassDataArchives::logFileName);
    }
}

std::optional<Job> prepare(Request& request) {
    Processes::lowerPriority();
    const std::string& listPath = request.listPath;
    const ClassDataSharing::Setting& setting = request.setting;
    if (!isListOf(setting, request.dir, listPath)) {
        KELVOR_TRACE("Class-data builder: nothing to build: \""
                     << listPath << "\" is no class list of " << setting.dir << "/"
                     << setting.prefix << "<pid>.classlist");
        return std::nullopt;
    }
    const std::unique_ptr<Jvm> run = std::move(request.run);
    const std::string listName = FileUtils::basename(listPath);
    Job job{setting,
            listPath,
            ClassDataArchives::writingPath(setting.dir, setting.prefix, Processes::processId()),
            std::unique_ptr<FileLock>(new FileLock(request.dir, ClassDataArchives::lockFileName,
                                                   lockPatienceMilliseconds)),
            nullptr,
            std::move(request.dir),
            std::move(request.cacheRoot)};
    // Another builder builds what this list would give; a list of a process that did not end
    // may not be whole.
    if (!job.lock->held() || !Processes::waitForStarterToEnd(
                                 ClassDataArchives::processOfList(listPath), starterSeconds)) {
        KELVOR_TRACE("Class-data builder: " << (job.lock->held()
                                                    ? "the recording process has not ended"
                                                    : "another builder holds the lock"));
        CacheFiles::removePrivateFile(job.dir, listName);
        return std::nullopt;
    }
    if (ClassDataArchives::find(job.dir, setting.prefix).matches) {
        KELVOR_TRACE("Class-data builder: the archive is there already");
        CacheFiles::removePrivateFile(job.dir, listName);
        return std::nullopt;
    }
    ClassDataArchives::recordBundle(job.dir, request.imageRoot);
    job.dumpJvm = makeDumpJvm(*run, job);
    return job;
}

void run(const Job& job, Jvm& dumpJvm) {
    KELVOR_TRACE("Class-data builder: dumping \"" << job.writtenPath << "\" from \"" << job.listPath
                                                  << "\"");
    const std::string listName = FileUtils::basename(job.listPath);
    if (!CacheFiles::isAt(job.dir, job.setting.dir)) {
        KELVOR_TRACE("Class-data builder: no dump: \"" << job.setting.dir
                                                       << "\" no longer names the archive "
                                                          "directory, whose files the JVM opens by "
                                                          "that path");
        CacheFiles::removePrivateFile(job.dir, listName);
        return;
    }
    const DumpEnd end = dump(job.setting.dir, dumpJvm);
    KELVOR_TRACE("Class-data builder: the dump ended with status " << end.status << ":\n"
                                                                   << end.output);
    if (end.status == 0) {
        publish(job, end);
    } else {
        CacheFiles::removePrivateFile(job.dir, FileUtils::basename(job.writtenPath));
        leaveMarker(job, end.status, firstErrorLine(end.output), end);
    }
    CacheFiles::removePrivateFile(job.dir, listName);
}

} // namespace ClassDataBuilder
