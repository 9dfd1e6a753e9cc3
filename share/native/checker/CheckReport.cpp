/*
 * Derives the status code of a finished CheckReport and writes the report as text or as JSON. Both
 * printers read the same fields and take the verdict from status(), so they agree on the outcome;
 * helpers in the unnamed namespace write the larger sections. Strings that may hold odd bytes,
 * such as paths and messages, go through printable() for text and jsonString() for JSON. Nothing
 * here changes the report, so its fields must be filled in before a printer runs. The text form
 * leaves out sections without data, while the JSON form keeps its top-level keys and writes null
 * or an empty list or object.
 */
#include "checker/CheckReport.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string hexEscape(const char* format, unsigned value) {
    char escaped[8];
    std::snprintf(escaped, sizeof(escaped), format, value);
    return escaped;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0: the second byte's range depends
// on the lead byte, which rules out overlong forms, surrogates and code points past U+10FFFF.
size_t utf8SequenceLength(const std::string& text, size_t at) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
    // break the range tests below.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    size_t length = 0;
    // C0 and C1 could only start overlong forms, so they keep length 0, as do stray continuation
    // bytes, 80 to BF.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // E0 followed by less than A0 would encode a code point that fits in two bytes, and ED
        // followed by more than 9F a surrogate: ED A0 80 would be U+D800 and is refused.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // F0 followed by less than 90 would fit in three bytes; F4 followed by more than 8F would
        // pass U+10FFFF.
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    // Tested before any further byte is read, so a sequence cut off by the end of the text is
    // refused without reading past it.
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[at + i]);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xbf)) {
            return 0;
        }
    }
    return length;
}

// An unset value becomes a bare null, which a reader can tell from an empty string.
std::string jsonOptional(const std::optional<std::string>& text) {
    return text ? jsonString(*text) : "null";
}

const char* severityName(Severity severity) {
    // Indexed by the enumerator's value, so the order must follow Severity and a new severity
    // needs its name here.
    static const char* const names[] = {"error", "warning", "note"};
    return names[static_cast<int>(severity)];
}

// An argument whose bounds a reader could not see (empty, or a space at either end) is quoted.
std::string shownArgument(const std::string& arg) {
    const bool quoted = arg.empty() || arg.front() == ' ' || arg.back() == ' ';
    return quoted ? "\"" + printable(arg) + "\"" : printable(arg);
}

std::string plural(size_t n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The findings of one part of the report, each line after `indent`.
void printFindingsText(std::ostream& out, const std::vector<CheckFinding>& findings,
                       bool distribution, const char* indent) {
    // One call prints only one kind of finding; printText asks for the launch findings and
    // printDistributionText for the others, each in the order they were added.
    for (const CheckFinding& finding : findings) {
        if (finding.distribution != distribution) {
            continue;
        }
        out << indent << severityName(finding.severity) << ": ";
        if (finding.line > 0) {
            out << "line " << finding.line << ": ";
        }
        out << printable(finding.message) << "\n";
    }
}

void printLibraryText(std::ostream& out, const CheckReport& report) {
    out << "Launcher library: " << printable(report.libraryPath) << "\n";
    // A value that was never set reads as "no" here and as false in the JSON form.
    out << "  loads: " << (report.libraryLoads.value_or(false) ? "yes" : "no") << "\n";
    out << "  architecture: " << report.libraryArchitecture
        << " (launcher: " << report.launcherArchitecture << ")\n";
}

void printDistributionText(std::ostream& out, const CheckReport& report) {
    const bool anyFinding =
        std::any_of(report.findings.begin(), report.findings.end(),
                    [](const CheckFinding& finding) { return finding.distribution; });
    // Slices that were looked at without any finding still get the heading and their count; the
    // details of each slice appear only in the JSON form.
    if (!anyFinding && report.codeSignatures.empty()) {
        return;
    }
    out << "Distribution: " << plural(report.codeSignatures.size(), "Mach-O slice")
        << " looked at\n";
    printFindingsText(out, report.findings, true, "  ");
}

std::string jsonStrings(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        list += (i ? ", " : "") + jsonString(texts[i]);
    }
    return list + "]";
}

const char* jsonBool(bool value) {
    return value ? "true" : "false";
}

void printCodeSignaturesJson(std::ostream& out, const std::vector<CodeSignatureEntry>& entries) {
    out << "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        const CodeSignatureEntry& entry = entries[i];
        // The separator goes before each entry but the first, so no comma follows the last one,
        // which JSON would not allow.
        out << (i ? ",\n" : "\n") << "    {\"path\": " << jsonString(entry.path)
            << ", \"architecture\": " << jsonString(entry.architecture)
            << ", \"signature\": " << jsonString(entry.signature)
            << ", \"team\": " << (entry.team.empty() ? "null" : jsonString(entry.team))
            << ", \"hardenedRuntime\": " << jsonBool(entry.hardenedRuntime)
            << ", \"timestamp\": " << jsonBool(entry.timestamp)
            << ", \"signer\": " << (entry.signer.empty() ? "null" : jsonString(entry.signer))
            << ", \"chain\": " << jsonString(entry.chain)
            << ", \"entitlements\": " << jsonStrings(entry.entitlements)
            << ", \"valid\": " << jsonBool(entry.valid) << "}";
    }
    out << (entries.empty() ? "]" : "\n  ]");
}

// Launch and distribution findings share this one list, without the flag that separates them in
// the text form.
void printFindingsJson(std::ostream& out, const std::vector<CheckFinding>& findings) {
    out << "[";
    for (size_t i = 0; i < findings.size(); ++i) {
        out << (i ? ",\n" : "\n") << "    {\"line\": " << findings[i].line << ", \"severity\": \""
            << severityName(findings[i].severity)
            << "\", \"kind\": " << jsonString(findings[i].kind)
            << ", \"message\": " << jsonString(findings[i].message);
        // The key is left out, not written as an empty list, when the finding names no files.
        if (!findings[i].files.empty()) {
            out << ", \"files\": " << jsonStrings(findings[i].files);
        }
        out << "}";
    }
    out << (findings.empty() ? "]" : "\n  ]");
}

// Both printers take the options from here, so they show the same ones in the same order: leading,
// then trailing.
tstring_array classDataOptions(const ClassDataSharing::Plan& plan) {
    tstring_array options = plan.leadingOptions;
    options.insert(options.end(), plan.trailingOptions.begin(), plan.trailingOptions.end());
    return options;
}

void printClassDataText(std::ostream& out, const ClassDataSharing::Plan& plan) {
    out << "Class-data sharing: " << ClassDataSharing::decisionName(plan.decision) << ": "
        << printable(plan.reason) << "\n";
    out << "Class-data archive: " << printable(plan.archivePath) << "\n";
    out << "  exists: " << (plan.archiveExists ? "yes" : "no")
        << ", matches: " << (plan.archiveMatches ? "yes" : "no")
        << "; runtime base archive: " << (plan.runtimeHasBaseArchive ? "yes" : "no") << "\n";
    if (plan.marker) {
        out << "  last build failed with status " << plan.marker->status << ": "
            << printable(plan.marker->firstLine) << "\n";
    }
    const tstring_array options = classDataOptions(plan);
    out << "  options:" << (options.empty() ? " none" : "");
    for (const std::string& option : options) {
        out << " " << shownArgument(option);
    }
    out << "\n";
}

void printClassDataJson(std::ostream& out, const ClassDataSharing::Plan& plan) {
    out << "{\"archive\": " << jsonString(plan.archivePath)
        << ", \"exists\": " << (plan.archiveExists ? "true" : "false")
        << ", \"matches\": " << (plan.archiveMatches ? "true" : "false")
        << ", \"runtimeHasBaseArchive\": " << (plan.runtimeHasBaseArchive ? "true" : "false")
        << ", \"options\": [";
    const tstring_array options = classDataOptions(plan);
    for (size_t i = 0; i < options.size(); ++i) {
        out << (i ? ", " : "") << jsonString(options[i]);
    }
    out << "], \"decision\": " << jsonString(ClassDataSharing::decisionName(plan.decision))
        << ", \"reason\": " << jsonString(plan.reason) << ", \"buildMarker\": ";
    if (plan.marker) {
        out << "{\"status\": " << plan.marker->status
            << ", \"firstLine\": " << jsonString(plan.marker->firstLine) << "}";
    } else {
        out << "null";
    }
    out << "}";
}

} // namespace

std::string printable(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // Tested first because the mark's bytes are all above 7F and would otherwise be copied
        // unseen by the last branch. The index moves on by two and the loop adds the third.
        if (text.compare(i, 3, tstrings::utf8ByteOrderMark) == 0) {
            result += "\\ufeff";
            i += 2;
        } else if (byte == '\\') {
            // Doubling keeps the output unambiguous: a newline byte prints as \x0a, while those
            // four characters in the text itself print as \\x0a.
            result += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            result += hexEscape("\\x%02x", byte);
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string jsonString(const std::string& text) {
    std::string result = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            result += '\\';
            result += text[i];
        } else if (byte >= 0x20 && byte < 0x7f) {
            // A nonzero length means a well-formed sequence, which is copied whole: C3 A9 stays as
            // two bytes. A lone E9 gives 0 and falls through to the escape, as do control
            // characters and 7F.
            result += text[i];
        } else if (const size_t length = byte >= 0x80 ? utf8SequenceLength(text, i) : 0) {
            result.append(text, i, length);
            i += length - 1;
        } else {
            result += hexEscape("\\u%04x", byte);
        }
    }
    return result + "\"";
}

// Launch and distribution findings count alike, so an error about distribution also makes status()
// return 1.
size_t CheckReport::count(Severity severity) const {
    return static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(),
                      [severity](const CheckFinding& f) { return f.severity == severity; }));
}

int CheckReport::status() const {
    // Errors are tested before incompleteness, since what was left unread cannot undo an error
    // already found.
    if (error || count(Severity::ERROR)) {
        return 1;
    }
    // An incomplete check with two warnings gives 3, not 2, as the unread part could still hold an
    // error.
    return incomplete ? 3 : count(Severity::WARNING) ? 2 : 0;
}

void CheckReport::printText(std::ostream& out) const {
    out << "Launcher: " << printable(launcherPath) << "\n";
    out << "Launcher version: " << printable(launcherVersion.value_or("unknown")) << "\n";
    out << "Configuration: " << printable(cfgFilePath) << "\n";
    // Launch findings stand directly below the configuration's path, without indent; those about
    // distribution wait for their own section near the end.
    printFindingsText(out, findings, false, "");
    if (error) {
        out << "error: " << printable(*error) << "\n";
    }
    if (!runtimePath.empty()) {
        out << "Runtime directory: " << printable(runtimePath) << "\n";
    }
    if (!libraryPath.empty()) {
        printLibraryText(out, *this);
    }
    if (librarySearchPath) {
        out << "Library search path: " << printable(librarySearchPath->first) << "="
            << printable(librarySearchPath->second) << "\n";
    }
    if (classData) {
        printClassDataText(out, *classData);
    }
    if (!jvmArgs.empty()) {
        out << "JVM command line:\n";
        for (const std::string& arg : jvmArgs) {
            out << "  " << shownArgument(arg) << "\n";
        }
    }
    printDistributionText(out, *this);
    // Indexed by status(), so the order is 0, 1, 2, 3 and must change together with the codes
    // there.
    const char* verdict[] = {"launches", "will not start", "launches, with warnings",
                             "unknown: the check stopped before it had read everything"};
    // The launcher's own failure is an error line of its own, counted with the findings, unless
    // one of them tells it.
    const size_t errors = count(Severity::ERROR) + (error && !errorTold ? 1 : 0);
    out << "Result: " << verdict[status()] << " (" << plural(errors, "error") << ", "
        << plural(count(Severity::WARNING), "warning") << ", "
        << plural(count(Severity::NOTE), "note") << ")\n";
}

void CheckReport::printJson(std::ostream& out) const {
    out << "{\n  \"launcher\": " << jsonString(launcherPath)
        << ",\n  \"launcherVersion\": " << jsonOptional(launcherVersion)
        << ",\n  \"configuration\": " << jsonString(cfgFilePath) << ",\n  \"status\": " << status()
        << ",\n  \"incomplete\": " << (incomplete ? "true" : "false")
        << ",\n  \"error\": " << jsonOptional(error) << ",\n  \"warnings\": ";
    // Despite its key, "warnings" holds findings of every severity, each with its own "severity".
    printFindingsJson(out, findings);
    out << ",\n  \"runtimeDirectory\": "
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
    // The names become the object's keys, in the vector's order. The text form does not print this
    // environment.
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
    out << ",\n  \"classDataSharing\": ";
    if (classData) {
        printClassDataJson(out, *classData);
    } else {
        out << "null";
    }
    out << ",\n  \"codeSignatures\": ";
    printCodeSignaturesJson(out, codeSignatures);
    out << ",\n  \"jvmCommandLine\": [";
    for (size_t i = 0; i < jvmArgs.size(); ++i) {
        out << (i ? ", " : "") << jsonString(jvmArgs[i]);
    }
    out << "]\n}\n";
}
