// What the configuration check found about one application, and its two printed forms: a
// report for a person and a JSON document for a packaging tool's CI.
#ifndef CHECKREPORT_H
#define CHECKREPORT_H

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tstrings.h"

struct CheckFinding {
    int line;         // in the configuration file; 0 when the finding has no line
    std::string kind; // a stable identifier, e.g. "unknown-property"
    std::string message;
};

struct CheckReport {
    std::string launcherPath;
    std::string cfgFilePath;
    std::vector<CheckFinding> warnings;
    std::optional<std::string> error; // the message the launcher would fail with
    std::string runtimePath;
    std::string libraryPath;
    std::optional<bool> libraryLoads; // unknown until a library was found
    std::string libraryArchitecture;
    std::string launcherArchitecture;
    std::vector<std::pair<std::string, std::string>> runtimeEnvironment;
    std::optional<std::pair<std::string, std::string>> librarySearchPath;
    tstring_array jvmArgs;

    // 1 when the launcher would fail, 2 when it would launch with warnings, else 0.
    int status() const;

    void printText(std::ostream& out) const;
    void printJson(std::ostream& out) const;
};

#endif // CHECKREPORT_H
