#include "CfgCheck.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>

#include "AppLauncher.h"
#include "CfgFile.h"
#include "Dll.h"
#include "ErrorHandling.h"
#include "ExecutableArch.h"
#include "FileUtils.h"
#include "ImageLayout.h"
#include "JvmLauncher.h"
#include "SysInfo.h"

namespace {

const char* const runtimeEnvironmentVariables[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                                                   "JDK_JAVA_OPTIONS"};

// Properties of which the launcher uses one value, the last.
const CfgFile::PropertyName* const singleValued[] = {
    &PropertyName::runtime, &PropertyName::splash, &PropertyName::mainmodule,
    &PropertyName::mainclass, &PropertyName::mainjar};

// The known name that `name` matches but for letter case and surrounding blanks, or "".
template <class IdT, size_t N>
std::string nearName(const IdT* const (&known)[N], const std::string& name) {
    const std::string bare = tstrings::trim(name, " \t\r");
    for (const IdT* id : known) {
        if (tstrings::equals(bare, id->name(), tstrings::ANY_CASE)) {
            return id->name();
        }
    }
    return std::string();
}

std::string didYouMean(const std::string& near) {
    return near.empty() ? std::string() : "; did you mean \"" + near + "\"?";
}

std::string joinLines(const std::vector<int>& lines) {
    std::string text;
    for (const int line : lines) {
        text += (text.empty() ? "" : ", ") + std::to_string(line);
    }
    return text;
}

// Listens to the parser and keeps what a person should hear about.
class CfgObserver : public CfgFile::LoadObserver {
public:
    explicit CfgObserver(std::vector<CheckFinding>& warnings) : warnings(warnings) {}

    void lineRead(int lineNumber, const std::string& line) override {
        if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            warn(1, "byte-order-mark",
                 "the file starts with a byte-order mark, which spoils its first line");
        }
        if (!line.empty() && line.back() == '\r') {
            warn(lineNumber, "carriage-return",
                 "ends in a carriage return, which becomes part of the line");
        }
    }

    void sectionStarted(int lineNumber, const std::string& name,
                        const CfgFile::SectionName* known) override {
        current = nullptr;
        if (!known) {
            warn(lineNumber, "unknown-section",
                 "unknown section [" + name + "]: its properties are dropped" +
                     didYouMean(nearName(SectionName::all, name)));
            return;
        }
        occurrences[known->name()].push_back(Occurrence{lineNumber, {}});
        current = &occurrences[known->name()].back();
    }

    void propertyRecorded(int lineNumber, const CfgFile::SectionName&,
                          const CfgFile::PropertyName& name) override {
        current->properties[name.name()].push_back(lineNumber);
    }

    void propertyDropped(int lineNumber, const std::string& name, DropReason reason) override {
        static const char* const kinds[] = {"outside-section", "in-unknown-section",
                                            "unknown-property", "name-with-spaces",
                                            "escaped-equals"};
        static const char* const texts[] = {
            "dropped, before any section: ", "dropped, in an unknown section: ",
            "dropped, unknown property name: ", "dropped, spaces around the name: ",
            "dropped, an escaped '=' is part of the name: "};
        const std::string hint = reason == UNKNOWN_PROPERTY || reason == NAME_WITH_SPACES
                                     ? didYouMean(nearName(PropertyName::all, name))
                                     : std::string();
        warn(lineNumber, kinds[reason], texts[reason] + ("\"" + name + "\"") + hint);
    }

    // Sections given twice, and single-valued properties given twice in the section used.
    void reportRepetitions() {
        for (const auto& [section, list] : occurrences) {
            const Occurrence* used = nullptr;
            std::vector<int> headers;
            for (const Occurrence& occurrence : list) {
                headers.push_back(occurrence.headerLine);
                used = occurrence.properties.empty() ? used : &occurrence;
            }
            if (list.size() > 1) {
                warn(list.back().headerLine, "repeated-section",
                     "section [" + section + "] is given at lines " + joinLines(headers) +
                         (used ? "; only the one at line " + std::to_string(used->headerLine) +
                                     " is used"
                               : "; none of them holds a known property"));
            }
            if (used) {
                reportRepeatedProperties(section, *used);
            }
        }
    }

private:
    struct Occurrence {
        int headerLine;
        std::map<std::string, std::vector<int>> properties; // name -> lines
    };

    void reportRepeatedProperties(const std::string& section, const Occurrence& occurrence) {
        for (const CfgFile::PropertyName* name : singleValued) {
            const auto it = occurrence.properties.find(name->name());
            if (it != occurrence.properties.end() && it->second.size() > 1) {
                warn(it->second.back(), "repeated-property",
                     std::string(name->name()) + " is given at lines " + joinLines(it->second) +
                         " in [" + section + "]; only the last value is used");
            }
        }
    }

    void warn(int line, const std::string& kind, const std::string& message) {
        warnings.push_back(CheckFinding{line, kind, message});
    }

    std::vector<CheckFinding>& warnings;
    std::map<std::string, std::vector<Occurrence>> occurrences;
    Occurrence* current = nullptr;
};

void warnIfMissing(CheckReport& report, const std::string& what, const std::string& path) {
    if (!FileUtils::isFileExists(path)) {
        report.warnings.push_back(
            CheckFinding{0, "missing-file", what + " \"" + path + "\" does not exist"});
    }
}

// Each path list value is split at the separator, as the runtime reads it.
void checkPathList(CheckReport& report, const std::string& what, const tstring_array* values) {
    for (const std::string& value : values ? *values : tstring_array()) {
        tstring_array entries;
        tstrings::split(entries, value, std::string(1, FileUtils::pathSeparator),
                        tstrings::DROP_EMPTY_PIECES);
        for (const std::string& entry : entries) {
            warnIfMissing(report, what, entry);
        }
    }
}

void checkFiles(CheckReport& report, const CfgFile& cfg) {
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    checkPathList(report, "class path entry", CfgFile::findValues(app, PropertyName::classpath));
    checkPathList(report, "module path entry", CfgFile::findValues(app, PropertyName::modulepath));
    if (const tstring_array* jar = CfgFile::findValues(app, PropertyName::mainjar)) {
        warnIfMissing(report, "main JAR", jar->back());
    }
    if (const tstring_array* splash = CfgFile::findValues(app, PropertyName::splash)) {
        warnIfMissing(report, "splash screen image", splash->back());
    }
    if (!CfgFile::findValues(app, PropertyName::mainclass) &&
        !CfgFile::findValues(app, PropertyName::mainjar) &&
        !CfgFile::findValues(app, PropertyName::mainmodule)) {
        report.warnings.push_back(CheckFinding{
            0, "no-main", "no app.mainclass, app.mainjar or app.mainmodule: nothing to run"});
    }
}

void checkEnvironment(CheckReport& report) {
    for (const char* name : runtimeEnvironmentVariables) {
        if (SysInfo::isEnvVariableSet(name)) {
            const std::string value = SysInfo::getEnvVariable(name);
            report.runtimeEnvironment.emplace_back(name, value);
            report.warnings.push_back(CheckFinding{
                0, "runtime-environment",
                std::string(name) + " is set and changes the launch: \"" + value + "\""});
        }
    }
}

// Opens the library and finds its entry point as the launch would; the error it would raise.
std::optional<std::string> tryLoading(const std::string& libPath) {
    try {
        const Dll library(tstrings::any() << libPath);
        const DllFunction<void*> entry(library, tstrings::any() << "JLI_Launch");
        static_cast<void>(static_cast<void*>(entry));
    } catch (const KelvorError<std::runtime_error>& e) {
        return std::string(e.rawMessage());
    }
    return std::nullopt;
}

void checkLibrary(CheckReport& report, const Jvm& jvm) {
    report.libraryPath = jvm.getLibPath();
    const ExecutableArch library = ExecutableArch::read(report.libraryPath);
    const ExecutableArch launcher = ExecutableArch::read(report.launcherPath);
    report.libraryArchitecture = library.describe();
    report.launcherArchitecture = launcher.describe();
    report.error = tryLoading(report.libraryPath);
    report.libraryLoads = !report.error;
    if (!library.sharesArchitectureWith(launcher)) {
        report.warnings.push_back(
            CheckFinding{0, "architecture-mismatch",
                         "the launcher library is built for " + report.libraryArchitecture +
                             ", the launcher for " + report.launcherArchitecture});
    }
}

void checkLaunch(CheckReport& report, const AppLauncher& appLauncher) {
    CfgObserver observer(report.warnings);
    const CfgFile cfg = appLauncher.loadCfgFile(&observer);
    observer.reportRepetitions();
    checkFiles(report, cfg);
    checkEnvironment(report);
    report.runtimePath = appLauncher.getRuntimePath(cfg);
    const std::unique_ptr<Jvm> jvm(appLauncher.createJvmLauncher());
    report.jvmArgs = jvm->getArgs();
    if (!jvm->getEnvNames().empty()) {
        report.librarySearchPath.emplace(jvm->getEnvNames()[0], jvm->getEnvValues()[0]);
    }
    checkLibrary(report, *jvm);
}

// The launcher a target names: a bundle's is named after the bundle.
std::string launcherOf(const std::string& target) {
    const std::string bundle = FileUtils::removeTrailingSlash(target);
    if (tstrings::endsWith(bundle, ".app")) {
        const std::string name = FileUtils::basename(bundle);
        return FileUtils::mkpath() << bundle << "Contents/MacOS" << name.substr(0, name.size() - 4);
    }
    return target;
}

} // namespace

namespace CfgCheck {

CheckReport check(const std::string& target, const tstring_array& args) {
    CheckReport report;
    try {
        const std::string launcher = launcherOf(target);
        std::vector<char> buffer(launcher.begin(), launcher.end());
        buffer.push_back('\0');
        // As the launcher finds itself: links followed, then made absolute.
        report.launcherPath = FileUtils::toAbsolutePath(SysInfo::getRealPath(buffer));
        AppLauncher appLauncher(report.launcherPath, args);
        ImageLayout::configure(appLauncher, report.launcherPath);
        report.cfgFilePath = appLauncher.getCfgFilePath();
        checkLaunch(report, appLauncher);
    } catch (const KelvorError<std::runtime_error>& e) {
        report.error = e.rawMessage();
    }
    // In file order; findings about the whole configuration after those of its lines.
    std::stable_sort(report.warnings.begin(), report.warnings.end(),
                     [](const CheckFinding& a, const CheckFinding& b) {
                         return (a.line == 0 ? INT32_MAX : a.line) <
                                (b.line == 0 ? INT32_MAX : b.line);
                     });
    return report;
}

} // namespace CfgCheck
