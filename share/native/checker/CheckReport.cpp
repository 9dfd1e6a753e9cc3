#include "CheckReport.h"

#include <cstdio>

namespace {

// Control bytes as \xNN, so that one argument stays on one line; other bytes as they are.
std::string (*const printable)(const std::string&) = tstrings::escapeControlBytes;

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t utf8SequenceLength(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead >= 0xf0 && lead <= 0xf4   ? 4
                          : lead >= 0xe0                 ? 3
                          : lead >= 0xc2 && lead <= 0xdf ? 2
                                                         : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// A JSON string. Bytes that are no part of well-formed UTF-8 become the code point of the same
// value (\u0080 to \u00ff), so the document stays valid whatever the configuration holds.
std::string jsonString(const std::string& text) {
    std::string result = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            result += '\\';
            result += text[i];
        } else if (byte >= 0x20 && byte < 0x7f) {
            result += text[i];
        } else if (const size_t length = byte >= 0x80 ? utf8SequenceLength(text, i) : 0) {
            result.append(text, i, length);
            i += length - 1;
        } else {
            char escaped[7];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            result += escaped;
        }
    }
    return result + "\"";
}

std::string jsonOptional(const std::optional<std::string>& text) {
    return text ? jsonString(*text) : "null";
}

void printFindingsText(std::ostream& out, const std::vector<CheckFinding>& findings) {
    for (const CheckFinding& finding : findings) {
        out << "warning: ";
        if (finding.line > 0) {
            out << "line " << finding.line << ": ";
        }
        out << printable(finding.message) << "\n";
    }
}

} // namespace

int CheckReport::status() const {
    return error ? 1 : warnings.empty() ? 0 : 2;
}

void CheckReport::printText(std::ostream& out) const {
    out << "Launcher: " << printable(launcherPath) << "\n";
    out << "Configuration: " << printable(cfgFilePath) << "\n";
    printFindingsText(out, warnings);
    if (error) {
        out << "error: " << printable(*error) << "\n";
    }
    if (!runtimePath.empty()) {
        out << "Runtime directory: " << printable(runtimePath) << "\n";
    }
    if (!libraryPath.empty()) {
        out << "Launcher library: " << printable(libraryPath) << "\n";
        out << "  loads: " << (libraryLoads.value_or(false) ? "yes" : "no") << "\n";
        out << "  architecture: " << libraryArchitecture << " (launcher: " << launcherArchitecture
            << ")\n";
    }
    if (librarySearchPath) {
        out << "Library search path: " << printable(librarySearchPath->first) << "="
            << printable(librarySearchPath->second) << "\n";
    }
    if (!jvmArgs.empty()) {
        out << "JVM command line:\n";
        for (const std::string& arg : jvmArgs) {
            out << "  " << printable(arg) << "\n";
        }
    }
    const char* verdict[] = {"launches", "would fail", "launches, with warnings"};
    out << "Result: " << verdict[status()] << " (" << warnings.size() << " warning"
        << (warnings.size() == 1 ? "" : "s") << ")\n";
}

void CheckReport::printJson(std::ostream& out) const {
    out << "{\n  \"launcher\": " << jsonString(launcherPath)
        << ",\n  \"configuration\": " << jsonString(cfgFilePath) << ",\n  \"status\": " << status()
        << ",\n  \"error\": " << jsonOptional(error) << ",\n  \"warnings\": [";
    for (size_t i = 0; i < warnings.size(); ++i) {
        out << (i ? ",\n" : "\n") << "    {\"line\": " << warnings[i].line
            << ", \"kind\": " << jsonString(warnings[i].kind)
            << ", \"message\": " << jsonString(warnings[i].message) << "}";
    }
    out << (warnings.empty() ? "]" : "\n  ]") << ",\n  \"runtimeDirectory\": "
        << (runtimePath.empty() ? "null" : jsonString(runtimePath));
    out << ",\n  \"launcherLibrary\": ";
    if (libraryPath.empty()) {
        out << "null";
    } else {
        out << "{\"path\": " << jsonString(libraryPath)
            << ", \"loads\": " << (libraryLoads.value_or(false) ? "true" : "false")
            << ", \"architecture\": " << jsonString(libraryArchitecture)
            << ", \"launcherArchitecture\": " << jsonString(launcherArchitecture) << "}";
    }
    out << ",\n  \"runtimeEnvironment\": {";
    for (size_t i = 0; i < runtimeEnvironment.size(); ++i) {
        out << (i ? ", " : "") << jsonString(runtimeEnvironment[i].first) << ": "
            << jsonString(runtimeEnvironment[i].second);
    }
    out << "},\n  \"librarySearchPath\": ";
    if (librarySearchPath) {
        out << "{\"name\": " << jsonString(librarySearchPath->first)
            << ", \"value\": " << jsonString(librarySearchPath->second) << "}";
    } else {
        out << "null";
    }
    out << ",\n  \"jvmCommandLine\": [";
    for (size_t i = 0; i < jvmArgs.size(); ++i) {
        out << (i ? ", " : "") << jsonString(jvmArgs[i]);
    }
    out << "]\n}\n";
}
