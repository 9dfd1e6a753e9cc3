// Ties the launcher's inputs together into a ready JVM launch: finds the configuration file
// beside the application, expands its path macros, lets the command line replace the default
// arguments, extends the library search path for the JVM and finds the runtime's launcher
// library. The process entry tells it the image layout through the setters.
#ifndef KELVOR_APPLAUNCHER_APPLAUNCHER_H
#define KELVOR_APPLAUNCHER_APPLAUNCHER_H

#include <string>

#include "applauncher/CfgFile.h"
#include "applauncher/cds/ClassDataSharing.h"
#include "common/tstrings.h"

class Jvm;

// The path macros of the configuration: the application directory, the launcher's directory
// and the image root.
namespace PathMacro {
inline constexpr const char* appDir = "$APPDIR";
inline constexpr const char* binDir = "$BINDIR";
inline constexpr const char* rootDir = "$ROOTDIR";
inline constexpr const char* all[3] = {appDir, binDir, rootDir};
} // namespace PathMacro

class AppLauncher {
public:
    // Reads the executable's path and the arguments to hand on; throws what
    // SysInfo::getProcessModulePath throws.
    AppLauncher();
    // For tools that look at another launcher than the running process: its path (absolute,
    // links already followed) and the arguments it would hand on. Such a launcher only looks:
    // it creates no class-data archive directory or class list and starts no builder.
    AppLauncher(const std::string& launcherPath, const tstring_array& launcherArgs);

    // The image layout, told by the process entry; each returns *this.
    AppLauncher& setImageRoot(const std::string& path) { return set(imageRoot, path); }
    AppLauncher& setAppDir(const std::string& path) { return set(appDirPath, path); }
    AppLauncher& setDefaultRuntimePath(const std::string& path) {
        return set(defaultRuntimePath, path);
    }
    AppLauncher& setLibEnvVariableName(const std::string& name) { return set(libEnvVarName, name); }
    AppLauncher& addJvmLibName(const std::string& relativePath);

    // Whether the library search path variable already lists the application directory,
    // byte for byte.
    bool libEnvVariableContainsAppDir() const;

    const std::string& getLauncherPath() const { return launcherPath; }
    const std::string& getAppDir() const { return appDirPath; }
    // Where a runtime may keep its launcher library, relative to it, in the order probed.
    const tstring_array& getJvmLibNames() const { return jvmLibNames; }

    // The configuration file beside the application, named after the executable.
    std::string getCfgFilePath() const;

    // The configuration with the path macros expanded and the command-line arguments, when
    // there are any, in place of the configured ones. Throws the KelvorError of CfgFile::load.
    CfgFile loadCfgFile(CfgFile::LoadObserver* observer = nullptr) const;

    // The Java runtime directory: "app.runtime" of the configuration (a relative value joined
    // to the application directory), else, when it is absent or empty, the default one.
    std::string getRuntimePath(const CfgFile& cfg) const;

    // The application as class-data sharing sees it, for `cfg` (expanded; referred to, not
    // copied) and the runtime's launcher library at `jvmLibPath`.
    ClassDataSharing::Application classDataApplication(const CfgFile& cfg,
                                                       const std::string& jvmLibPath) const;

    // A new Jvm, owned by the caller, ready to launch. Throws KelvorError when the configuration
    // cannot be read or parsed, no launcher library is found or the command line cannot be
    // built; nothing stays allocated then. With "app.cds=auto" the command line holds the
    // class-data options of ClassDataSharing::plan.
    Jvm* createJvmLauncher() const;
    // The same from a configuration already loaded with loadCfgFile, which is not read again:
    // for tools that look at the configuration as they build the launch.
    Jvm* createJvmLauncher(const CfgFile& cfg) const;

    // Creates the Jvm, launches it and destroys it, also when the launch throws.
    void launch() const;

private:
    AppLauncher& set(std::string& field, const std::string& value) {
        field = value;
        return *this;
    }

    tstring_array launcherArgs;
    std::string launcherPath;
    std::string defaultRuntimePath;
    std::string appDirPath;
    std::string libEnvVarName;
    std::string imageRoot;
    tstring_array jvmLibNames;
    // Set for the running process, whose launch may create and publish archives.
    bool launchesItself;
};

#endif // KELVOR_APPLAUNCHER_APPLAUNCHER_H
