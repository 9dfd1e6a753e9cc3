// Ties the launcher's inputs together into a ready JVM launch: finds the configuration file
// beside the application, expands its path macros, lets the command line replace the default
// arguments, extends the library search path for the JVM and finds the runtime's launcher
// library. The process entry tells it the image layout through the setters.
#ifndef APPLAUNCHER_H
#define APPLAUNCHER_H

#include <string>

#include "tstrings.h"

class Jvm;

class AppLauncher {
public:
    // Reads the executable's path and the arguments to hand on; throws what
    // SysInfo::getProcessModulePath throws.
    AppLauncher();

    AppLauncher& setImageRoot(const std::string& path);
    AppLauncher& setAppDir(const std::string& path);
    AppLauncher& setDefaultRuntimePath(const std::string& path);
    AppLauncher& setLibEnvVariableName(const std::string& name);
    AppLauncher& addJvmLibName(const std::string& relativePath);

    // Whether the library search path variable already lists the application directory,
    // byte for byte.
    bool libEnvVariableContainsAppDir() const;

    // A new Jvm, owned by the caller, ready to launch. Throws KelvorError when the configuration
    // cannot be read or parsed, no launcher library is found or the command line cannot be
    // built; nothing stays allocated then.
    Jvm* createJvmLauncher() const;

    // Creates the Jvm, launches it and destroys it, also when the launch throws.
    void launch() const;

private:
    tstring_array launcherArgs;
    std::string launcherPath;
    std::string defaultRuntimePath;
    std::string appDirPath;
    std::string libEnvVarName;
    std::string imageRoot;
    tstring_array jvmLibNames;
};

#endif // APPLAUNCHER_H
