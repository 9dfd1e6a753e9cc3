#include "applauncher/AppLauncher.h"

#include <map>
#include <memory>

#include "applauncher/CfgFile.h"
#include "applauncher/JvmLauncher.h"
#include "common/ErrorHandling.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "common/SysInfo.h"

namespace {

// The first candidate under the runtime directory that is a regular file wins: the loader could
// open nothing else, and a FIFO there would block it.
std::string findJvmLib(const std::string& runtimePath, const tstring_array& jvmLibNames) {
    for (const std::string& libName : jvmLibNames) {
        std::string libPath = FileUtils::mkpath() << runtimePath << libName;
        if (FileUtils::isRegularFile(libPath)) {
            return libPath;
        }
    }
    KELVOR_THROW(tstrings::any() << "Failed to find JVM in \"" << runtimePath << "\" directory.");
}

} // namespace

AppLauncher::AppLauncher() : launcherPath(SysInfo::getProcessModulePath()), launchesItself(true) {
    launcherArgs = SysInfo::getCommandArgs(SysInfo::WITHOUT_PROGRAM_NAME);
}

AppLauncher::AppLauncher(const std::string& launcherPath, const tstring_array& launcherArgs)
    : launcherArgs(launcherArgs), launcherPath(launcherPath), launchesItself(false) {}

AppLauncher& AppLauncher::addJvmLibName(const std::string& relativePath) {
    jvmLibNames.push_back(relativePath);
    return *this;
}

bool AppLauncher::libEnvVariableContainsAppDir() const {
    tstring_array entries;
    tstrings::split(entries, SysInfo::getEnvVariable(std::nothrow, libEnvVarName, ""),
                    std::string(1, FileUtils::pathSeparator), tstrings::KEEP_EMPTY_PIECES);
    for (const std::string& entry : entries) {
        if (entry == appDirPath) {
            return true;
        }
    }
    return false;
}

std::string AppLauncher::getCfgFilePath() const {
    return FileUtils::mkpath() << appDirPath
                               << FileUtils::stripExeSuffix(FileUtils::basename(launcherPath)) +
                                      ".cfg";
}

CfgFile AppLauncher::loadCfgFile(CfgFile::LoadObserver* observer) const {
    const std::string cfgFilePath = getCfgFilePath();
    KELVOR_TRACE_IN("createJvmLauncher", "Launcher config file path: \"" << cfgFilePath << "\"");
    const CfgFile::Macros macros = {
        {PathMacro::appDir, appDirPath},
        {PathMacro::binDir, FileUtils::dirname(launcherPath)},
        {PathMacro::rootDir, imageRoot},
    };
    CfgFile cfg = CfgFile::load(cfgFilePath, observer).expandMacros(macros);
    if (!launcherArgs.empty()) {
        // After the expansion: the user's arguments reach the application as they were typed.
        cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, launcherArgs);
    }
    return cfg;
}

std::string AppLauncher::getRuntimePath(const CfgFile& cfg) const {
    std::string configured =
        CfgFile::findLastValue(cfg.getProperties(SectionName::Application), PropertyName::runtime)
            .value_or(std::string());
    if (!configured.empty()) {
        // Already expanded. A relative value belongs to the configuration beside the
        // application, never to whatever the current directory is at start-up.
        if (configured[0] == '/') {
            return configured;
        }
        return FileUtils::mkpath() << appDirPath << configured;
    }
    KELVOR_TRACE_IN("findJvmLib", "Property \""
                                      << PropertyName::runtime.name() << "\" not found in \""
                                      << SectionName::Application.name()
                                      << "\" section of launcher config file."
                                      << " Using Java runtime from \"" << defaultRuntimePath
                                      << "\" directory");
    return defaultRuntimePath;
}

Jvm* AppLauncher::createJvmLauncher() const {
    return createJvmLauncher(loadCfgFile());
}

Jvm* AppLauncher::createJvmLauncher(const CfgFile& cfg) const {
    std::unique_ptr<Jvm> jvm(new Jvm());
    if (!libEnvVariableContainsAppDir()) {
        const std::string current = SysInfo::getEnvVariable(std::nothrow, libEnvVarName, "");
        // An empty entry would stand for the current directory, whatever that is at start-up:
        // with nothing set, the application directory alone goes into the search path.
        jvm->appendEnvVariable(libEnvVarName,
                               current.empty() ? appDirPath
                                               : current + FileUtils::pathSeparator + appDirPath);
    }
    jvm->setLibPath(findJvmLib(getRuntimePath(cfg), jvmLibNames));
    jvm->appendArgument(launcherPath);
    // Decided on the configuration in memory: without "app.cds=auto" nothing more is looked at.
    if (ClassDataSharing::isRequested(cfg)) {
        const ClassDataSharing::Plan plan = ClassDataSharing::plan(
            classDataApplication(cfg, jvm->getLibPath()),
            launchesItself ? ClassDataSharing::Mode::LAUNCH : ClassDataSharing::Mode::LOOK);
        jvm->initFromConfigFile(cfg, plan.leadingOptions, plan.trailingOptions);
    } else {
        jvm->initFromConfigFile(cfg);
    }
    return jvm.release();
}

ClassDataSharing::Application
AppLauncher::classDataApplication(const CfgFile& cfg, const std::string& jvmLibPath) const {
    return ClassDataSharing::Application{launcherPath, imageRoot, jvmLibPath, &cfg};
}

void AppLauncher::launch() const {
    const std::unique_ptr<Jvm> jvm(createJvmLauncher());
    jvm->launch();
}
