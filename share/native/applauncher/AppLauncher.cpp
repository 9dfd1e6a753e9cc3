#include "AppLauncher.h"

#include <map>
#include <memory>

#include "CfgFile.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Log.h"
#include "SysInfo.h"

namespace {

// The path of the runtime's launcher library: "app.runtime" when configured (already
// expanded, used as it is), else the default runtime; the first candidate that exists wins.
std::string findJvmLib(const CfgFile& cfg, const std::string& defaultRuntimePath,
                       const tstring_array& jvmLibNames) {
    const CfgFile::Properties& appOptions = cfg.getProperties(SectionName::Application);
    const auto runtime = appOptions.find(PropertyName::runtime);
    std::string runtimePath;
    if (runtime != appOptions.end()) {
        runtimePath = CfgFile::asString(*runtime);
    } else {
        runtimePath = defaultRuntimePath;
        LOG_TRACE("Property \"" << PropertyName::runtime.name() << "\" not found in \""
                                << SectionName::Application.name()
                                << "\" section of launcher config file."
                                << " Using Java runtime from \"" << runtimePath << "\" directory");
    }
    for (const std::string& libName : jvmLibNames) {
        const std::string libPath = FileUtils::mkpath() << runtimePath << libName;
        if (FileUtils::isFileExists(libPath)) {
            return libPath;
        }
    }
    KELVOR_THROW(tstrings::any() << "Failed to find JVM in \"" << runtimePath << "\" directory.");
}

} // namespace

AppLauncher::AppLauncher() : launcherPath(SysInfo::getProcessModulePath()) {
    launcherArgs = SysInfo::getCommandArgs(SysInfo::WITHOUT_PROGRAM_NAME);
}

AppLauncher& AppLauncher::setImageRoot(const std::string& path) {
    imageRoot = path;
    return *this;
}

AppLauncher& AppLauncher::setAppDir(const std::string& path) {
    appDirPath = path;
    return *this;
}

AppLauncher& AppLauncher::setDefaultRuntimePath(const std::string& path) {
    defaultRuntimePath = path;
    return *this;
}

AppLauncher& AppLauncher::setLibEnvVariableName(const std::string& name) {
    libEnvVarName = name;
    return *this;
}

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

Jvm* AppLauncher::createJvmLauncher() const {
    const std::string cfgFilePath =
        FileUtils::mkpath() << appDirPath
                            << FileUtils::stripExeSuffix(FileUtils::basename(launcherPath)) +
                                   ".cfg";
    LOG_TRACE("Launcher config file path: \"" << cfgFilePath << "\"");

    const std::map<std::string, std::string> macros = {
        {"$APPDIR", appDirPath},
        {"$BINDIR", FileUtils::dirname(launcherPath)},
        {"$ROOTDIR", imageRoot},
    };
    CfgFile cfg = CfgFile::load(cfgFilePath).expandMacros(macros);
    if (!launcherArgs.empty()) {
        // After the expansion: the user's arguments reach the application as they were typed.
        cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, launcherArgs);
    }

    std::unique_ptr<Jvm> jvm(new Jvm());
    if (!libEnvVariableContainsAppDir()) {
        const std::string current = SysInfo::getEnvVariable(std::nothrow, libEnvVarName, "");
        // An empty entry would stand for the current directory, whatever that is at start-up:
        // with nothing set, the application directory alone goes into the search path.
        jvm->appendEnvVariable(libEnvVarName,
                               current.empty() ? appDirPath
                                               : current + FileUtils::pathSeparator + appDirPath);
    }
    jvm->setLibPath(findJvmLib(cfg, defaultRuntimePath, jvmLibNames));
    jvm->appendArgument(launcherPath);
    jvm->initFromConfigFile(cfg);
    return jvm.release();
}

void AppLauncher::launch() const {
    const std::unique_ptr<Jvm> jvm(createJvmLauncher());
    jvm->launch();
}
