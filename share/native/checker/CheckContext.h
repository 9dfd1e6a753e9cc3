// What every part of the configuration check reads: the expanded configuration as the launcher
// would use it, the line of each property, the launcher's layout and the JVM command line it
// would build. The parts add their findings to the report.
#ifndef KELVOR_CHECKER_CHECKCONTEXT_H
#define KELVOR_CHECKER_CHECKCONTEXT_H

#include <optional>
#include <string>
#include <vector>

#include "applauncher/AppLauncher.h"
#include "applauncher/CfgFile.h"
#include "checker/CfgLineCheck.h"
#include "checker/CheckReport.h"
#include "checker/formats/BundleFiles.h"

struct CheckContext {
    const AppLauncher& appLauncher;
    const CfgFile& cfg;
    const CfgLineCheck& lines;
    CheckReport& report;
    // The way into the files the configuration names, as the launcher sees them.
    const BundleFiles& files;
    // The JVM command line the launcher would build from `cfg`, its own path first.
    const tstring_array& jvmArgs;

    const CfgFile::Properties& application() const {
        return cfg.getProperties(SectionName::Application);
    }
    // The property's last value in [Application], or nothing when it is not set.
    std::optional<std::string> applicationValue(const CfgFile::PropertyName& name) const {
        return CfgFile::findLastValue(application(), name);
    }
    int lineOf(const CfgFile::PropertyName& name) const {
        return lines.lineOf(SectionName::Application, name);
    }
    void add(int line, Severity severity, const std::string& kind,
             const std::string& message) const {
        report.add(line, severity, kind, message);
    }
};

namespace CheckParts {

inline bool isAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

inline std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// What the JVM would start (the main class, JAR or module, wherever the command line names it)
// and whether it can be found: errors for what would not start.
void checkMain(const CheckContext& context);

// The JAR files that the JVM would read the application from: the main JAR, the class path's
// (with the Class-Path attributes of its JARs, as checkMain follows them) and the module
// path's, each once, as absolute paths (a relative one as from "/", where the Finder starts
// the app).
std::vector<std::string> applicationJars(const BundleFiles& files, const tstring_array& jvmArgs);

// Files named by the configuration that do not exist, relative paths, option values that hold
// several options or quotes, a ':' in the application's paths, properties without effect: what
// makes a start depend on chance, or what has no effect.
void checkOptions(const CheckContext& context);

} // namespace CheckParts

#endif // KELVOR_CHECKER_CHECKCONTEXT_H
