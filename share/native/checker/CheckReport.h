// What the configuration check found about one application, and its two printed forms: a
// report for a person and a JSON document for a packaging tool's CI.
#ifndef KELVOR_CHECKER_CHECKREPORT_H
#define KELVOR_CHECKER_CHECKREPORT_H

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "applauncher/cds/ClassDataSharing.h"
#include "common/tstrings.h"

// An error stops the application from starting; a warning makes its start depend on chance
// (the current directory, the environment); a note tells what costs time or has no effect.
enum class Severity { ERROR, WARNING, NOTE };

struct CheckFinding {
    int line; // in the configuration file; 0 when the finding has no line
    Severity severity;
    std::string kind; // a stable identifier, e.g. "unknown-property"
    std::string message;
    // About shipping the bundle (signatures, seal, notarization) rather than about its start:
    // printed under a heading of its own.
    bool distribution = false;
    // Every file the finding names, where its message names only the first few: JSON "files".
    std::vector<std::string> files;
};

// The code signature of one slice of a Mach-O file of the bundle.
struct CodeSignatureEntry {
    std::string path;         // the file, or "<jar>!/<entry>" inside a JAR
    std::string architecture; // e.g. "arm64"
    std::string signature;    // "none", "adhoc", "linker" or "identity"
    std::string team;         // empty without a team identifier
    bool hardenedRuntime = false;
    bool timestamp = false;
    std::string signer; // the common name of the signer's certificate; empty without one
    std::string chain;  // where its chain ends: "apple", "other" or "none"
    std::vector<std::string> entitlements; // names of those whose value is not false
    bool valid = false;                    // signed, and its hashes match the file
};

struct CheckReport {
    std::string launcherPath;
    // The version the launcher's file carries; none for a file without one (or none at all).
    std::optional<std::string> launcherVersion;
    std::string cfgFilePath;
    std::vector<CheckFinding> findings;
    // The message the launcher itself would fail with; none where only the JVM would fail.
    std::optional<std::string> error;
    // A finding tells the launcher's own failure and how to fix it: the summary counts the two
    // lines as one error.
    bool errorTold = false;
    std::string runtimePath;
    std::string libraryPath;
    std::optional<bool> libraryLoads; // unknown until a library was found
    std::string libraryArchitecture;
    std::string launcherArchitecture;
    std::vector<std::pair<std::string, std::string>> runtimeEnvironment;
    std::optional<std::pair<std::string, std::string>> librarySearchPath;
    tstring_array jvmArgs;
    // With "app.cds=auto": what a start would do with its class-data archive, and why.
    std::optional<ClassDataSharing::Plan> classData;
    std::vector<CodeSignatureEntry> codeSignatures;
    // The check ran out of its budget or its time before it had read everything: a note
    // `not-looked-at` says where it stopped.
    bool incomplete = false;

    void add(int line, Severity severity, const std::string& kind, const std::string& message) {
        findings.push_back(CheckFinding{line, severity, kind, message, false, {}});
    }
    void addDistribution(Severity severity, const std::string& kind, const std::string& message,
                         std::vector<std::string> files = {}) {
        findings.push_back(CheckFinding{0, severity, kind, message, true, std::move(files)});
    }
    size_t count(Severity severity) const;

    // 1 when the launcher would fail or any finding is an error, else 3 when the check is
    // incomplete, else 2 when any finding is a warning, else 0: notes never change it.
    int status() const;

    void printText(std::ostream& out) const;
    void printJson(std::ostream& out) const;
};

// Text as a terminal shows it harmlessly: bytes 00-1F and 7F as \xNN, a backslash as \\, a
// byte-order mark as \ufeff; other bytes as they are.
std::string printable(const std::string& text);

// A JSON string literal that is valid UTF-8 whatever `text` holds: a byte that is no part of a
// well-formed UTF-8 sequence (an overlong form, a surrogate, a code point above U+10FFFF, a stray
// continuation byte, F5 to FF) becomes the code point of the same value, \u0080 to \u00ff.
std::string jsonString(const std::string& text);

#endif // KELVOR_CHECKER_CHECKREPORT_H
