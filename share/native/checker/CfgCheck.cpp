#include "checker/CfgCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "applauncher/AppLauncher.h"
#include "applauncher/CfgFile.h"
#include "applauncher/ImageLayout.h"
#include "applauncher/JvmLauncher.h"
#include "applauncher/cds/ClassDataSharing.h"
#include "checker/BundleTarget.h"
#include "checker/CheckContext.h"
#include "checker/CodeSurvey.h"
#include "checker/DistributionCheck.h"
#include "checker/LoadProbe.h"
#include "checker/RuntimeDirectoryCheck.h"
#include "checker/formats/BundleFiles.h"
#include "checker/formats/CheckBudget.h"
#include "checker/formats/ExecutableArch.h"
#include "common/ErrorHandling.h"
#include "common/FileUtils.h"
#include "common/SysInfo.h"

namespace {

const char* const entryPoint = "JLI_Launch";

void checkEnvironment(CheckReport& report) {
    for (const char* name : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"}) {
        if (SysInfo::isEnvVariableSet(name)) {
            const std::string value = SysInfo::getEnvVariable(name);
            report.runtimeEnvironment.emplace_back(name, value);
            report.add(0, Severity::WARNING, "runtime-environment",
                       std::string(name) + " is set and changes the launch: \"" + value + "\"");
        }
    }
    if (SysInfo::isEnvVariableSet("JDK_JAVA_OPTIONS")) {
        const std::string value = SysInfo::getEnvVariable("JDK_JAVA_OPTIONS");
        report.runtimeEnvironment.emplace_back("JDK_JAVA_OPTIONS", value);
        report.add(0, Severity::NOTE, "ignored-environment",
                   "JDK_JAVA_OPTIONS is set (\"" + value +
                       "\") but has no effect: only the java command reads it, not a runtime "
                       "this launcher starts");
    }
}

void checkLauncherFile(CheckReport& report) {
    const std::string& path = report.launcherPath;
    if (!FileUtils::isFileExists(path)) {
        report.add(0, Severity::ERROR, "launcher-missing",
                   "the launcher \"" + path +
                       "\" does not exist; its configuration is checked all the same");
    } else if (!BundleTarget::isExecutableFile(path)) {
        report.add(0, Severity::ERROR, "launcher-not-executable",
                   "the launcher \"" + path +
                       "\" is no executable file, so the app cannot start; make it executable "
                       "(chmod +x)");
    }
}

// The launcher reads the configuration named after its executable: where there is none, the
// finding says which ones the application directory holds instead, and tells the launcher's
// own failure to open it.
void checkConfigurationFound(CheckReport& report, const BundleFiles& files,
                             const std::string& appDir) {
    if (FileUtils::isFileExists(report.cfgFilePath)) {
        return;
    }
    const auto entries = files.list(appDir, BundleFiles::Resolve::AS_LAUNCHER,
                                    "the application directory's listing");
    std::vector<std::string> others;
    for (const BundleFiles::Entry& entry : entries.value_or(std::vector<BundleFiles::Entry>())) {
        if (entry.type != BundleFiles::Entry::DIRECTORY && tstrings::endsWith(entry.name, ".cfg")) {
            others.push_back(entry.name);
        }
    }
    const std::string instead =
        !entries         ? "there is no application directory " + CheckParts::quoted(appDir)
        : others.empty() ? "the application directory holds no .cfg file"
                         : "the application directory holds " + CodeSurvey::listed(others) +
                               (others.size() == 1 ? ": rename one of the two"
                                                   : ": rename the executable or one of them");
    report.add(0, Severity::ERROR, "configuration-not-found",
               "the launcher reads the configuration named after its executable, " +
                   CheckParts::quoted(report.cfgFilePath) + ", which does not exist; " + instead);
    report.errorTold = true;
}

// Whether the launcher could load the library, from its file alone: the message the launcher
// would fail with, or nothing.
std::optional<std::string> readLibrary(CheckReport& report, const BundleFiles& files) {
    const ExecutableArch library = ExecutableArch::read(files, report.libraryPath);
    const ExecutableArch readLauncher = ExecutableArch::read(files, report.launcherPath);
    report.libraryArchitecture = library.describe();
    report.launcherArchitecture = readLauncher.describe();
    // A launcher that cannot be read has its own finding; the library is then judged alone.
    const ExecutableArch& launcher = readLauncher.slices.empty() ? library : readLauncher;
    if (!library.readWhole || !launcher.readWhole) {
        return std::nullopt; // not judged: the check says where its budget ran out
    }
    if (!library.sharesArchitectureWith(launcher)) {
        report.add(0, Severity::ERROR, "architecture-mismatch",
                   "the launcher library is built for " + report.libraryArchitecture +
                       ", the launcher for " + report.launcherArchitecture);
        return "dlopen(" + report.libraryPath + ") failed. Error: the library is built for " +
               report.libraryArchitecture + ", the launcher for " + report.launcherArchitecture;
    }
    if (!library.exportsFunctionFor(launcher, entryPoint)) {
        report.add(0, Severity::ERROR, "no-entry-point",
                   "the launcher library does not export " + std::string(entryPoint) +
                       " for the launcher's architecture");
        return "dlsym(" + report.libraryPath + ", " + entryPoint +
               ") failed. Error: the library does not export " + entryPoint;
    }
    return std::nullopt;
}

// The load's own limit counts within the check's: it takes no longer than what is left of it.
std::chrono::seconds loadLimit(const CfgCheck::Options& options,
                               CheckBudget::Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(deadline - CheckBudget::Clock::now());
    return std::max(std::chrono::seconds(1), std::min(options.loadLimit, left));
}

void loadLibrary(CheckReport& report, const CfgCheck::Options& options,
                 CheckBudget::Clock::time_point deadline) {
    const LoadProbe::Outcome outcome =
        LoadProbe::load(report.libraryPath, entryPoint, loadLimit(options, deadline));
    if (outcome.failure) {
        report.add(0, Severity::ERROR, "load-failed",
                   "loading the launcher library in a child process failed: " + *outcome.failure);
        report.error = outcome.failure;
    }
    if (!outcome.leftRunning.empty()) {
        const std::string more = outcome.moreLeftRunning != 0
                                     ? " and " + std::to_string(outcome.moreLeftRunning) + " more"
                                     : std::string();
        report.add(
            0, Severity::WARNING, "load-left-process",
            "loading the launcher library left " +
                tstrings::join(outcome.leftRunning.begin(), outcome.leftRunning.end(), ", ") +
                more + " running, which every start would too; the check ended it");
    }
}

void checkRuntime(CheckReport& report, const BundleFiles& files, const Jvm& jvm,
                  const CfgCheck::Options& options, CheckBudget::Clock::time_point deadline) {
    report.libraryPath = jvm.getLibPath();
    report.error = readLibrary(report, files);
    if (options.load) {
        loadLibrary(report, options, deadline);
    }
    report.libraryLoads = !report.error;
    if (!ImageLayout::hasBaseArchive(ImageLayout::javaHome(report.runtimePath))) {
        report.add(0, Severity::NOTE, "no-cds-archive",
                   "the runtime has no base class-data archive (lib/server/classes.jsa), so "
                   "every start is slower; jlink --generate-cds-archive makes one");
    }
}

// An "app.cds" value that neither turns sharing on nor off is taken for "off": a typo there
// costs every start the time it was meant to save.
void checkClassDataValue(CheckReport& report, const CfgFile& cfg) {
    const std::optional<std::string> value =
        CfgFile::findLastValue(cfg.getProperties(SectionName::Application), PropertyName::cds);
    if (value && *value != "auto" && *value != "off") {
        report.add(0, Severity::WARNING, "cds-value",
                   "app.cds is \"" + *value +
                       "\": only exactly \"auto\" turns class-data sharing on, so it stays off");
    }
}

// What a start would do with its class-data archive, from the launcher's own decision; nothing
// on disk changes.
void checkClassData(CheckReport& report, const AppLauncher& appLauncher, const CfgFile& cfg,
                    const Jvm& jvm) {
    checkClassDataValue(report, cfg);
    if (!ClassDataSharing::isRequested(cfg)) {
        return;
    }
    report.classData = ClassDataSharing::plan(
        appLauncher.classDataApplication(cfg, jvm.getLibPath()), ClassDataSharing::Mode::LOOK);
    if (report.classData->noEffect) {
        report.add(0, Severity::NOTE, "cds-no-effect",
                   "app.cds=auto has no effect: " + report.classData->reason);
    }
}

// The JVM command line the launcher would build, also where it would stop before (no runtime
// library found): the main class, JAR or module can be checked all the same.
tstring_array commandLine(const AppLauncher& appLauncher, const CfgFile& cfg) {
    Jvm jvm;
    jvm.appendArgument(appLauncher.getLauncherPath());
    jvm.initFromConfigFile(cfg);
    return jvm.getArgs();
}

// `jars` gets the application's JAR files as soon as the command line is known, for the
// distribution check, which runs also where the launch would fail.
void checkLaunch(CheckReport& report, const BundleFiles& files, const AppLauncher& appLauncher,
                 const CfgCheck::Options& options, CheckBudget::Clock::time_point deadline,
                 std::vector<std::string>& jars) {
    checkConfigurationFound(report, files, appLauncher.getAppDir());
    CfgLineCheck lines(report);
    const CfgFile cfg = appLauncher.loadCfgFile(&lines);
    lines.reportRepetitions();
    checkEnvironment(report);
    report.runtimePath = appLauncher.getRuntimePath(cfg);
    const tstring_array jvmArgs = commandLine(appLauncher, cfg);
    jars = CheckParts::applicationJars(files, jvmArgs);
    const CheckContext context{appLauncher, cfg, lines, report, files, jvmArgs};
    CheckParts::checkOptions(context);
    CheckParts::checkMain(context);
    // Without an app.runtime the launcher looks in the bundle's own Contents/runtime.
    const bool ownRuntime =
        CfgFile::findLastValue(cfg.getProperties(SectionName::Application), PropertyName::runtime)
            .value_or("")
            .empty();
    RuntimeDirectoryCheck::check(report, files, appLauncher, ownRuntime);
    // Throws the launcher's own error when no library is found.
    const std::unique_ptr<Jvm> jvm(appLauncher.createJvmLauncher(cfg));
    report.jvmArgs = jvm->getArgs();
    if (!jvm->getEnvNames().empty()) {
        report.librarySearchPath.emplace(jvm->getEnvNames()[0], jvm->getEnvValues()[0]);
    }
    checkRuntime(report, files, *jvm, options, deadline);
    checkClassData(report, appLauncher, cfg, *jvm);
}

} // namespace

namespace CfgCheck {

CheckReport check(const std::string& target, const tstring_array& args, const Options& options) {
    const CheckBudget::Clock::time_point deadline = CheckBudget::Clock::now() + options.timeLimit;
    CheckBudget budget(UINT64_MAX, CheckBudget::maxEntries, deadline);
    const std::string targetBundle = BundleTarget::bundleOf(target);
    budget.limitBytes(CheckBudget::bytesFor(
        targetBundle.empty() ? 0 : BundleFiles::allocatedBytes(targetBundle, budget)));
    const BundleFiles targetFiles(targetBundle, budget);
    CheckReport report;
    std::vector<std::string> jars;
    try {
        report.launcherPath =
            BundleTarget::launcherOf(target, targetFiles, BundleFiles::Resolve::AS_LAUNCHER);
        if (const std::optional<std::string> problem =
                BundleTarget::infoPlistProblem(target, targetFiles)) {
            report.add(0, Severity::WARNING, "info-plist-unreadable", *problem);
        }
        AppLauncher appLauncher(report.launcherPath, args);
        ImageLayout::configure(appLauncher, report.launcherPath);
        report.cfgFilePath = appLauncher.getCfgFilePath();
        checkLauncherFile(report);
        report.launcherVersion =
            ExecutableArch::read(targetFiles, report.launcherPath).launcherVersion();
        checkLaunch(report, targetFiles, appLauncher, options, deadline, jars);
    } catch (const KelvorError<std::runtime_error>& e) {
        report.error = e.rawMessage();
    }
    if (!report.launcherPath.empty()) {
        // As signing sees it: the bundle the launcher lies in.
        const BundleFiles signedFiles(ImageLayout::bundleOf(report.launcherPath), budget);
        DistributionCheck::check(report, signedFiles, jars);
    }
    if (const std::optional<std::string>& stop = budget.stop()) {
        report.incomplete = true;
        report.add(0, Severity::NOTE, "not-looked-at", "not looked at: " + *stop);
    }
    // In file order; findings about the whole configuration after those of its lines.
    std::stable_sort(report.findings.begin(), report.findings.end(),
                     [](const CheckFinding& a, const CheckFinding& b) {
                         return (a.line == 0 ? INT32_MAX : a.line) <
                                (b.line == 0 ? INT32_MAX : b.line);
                     });
    return report;
}

} // namespace CfgCheck
