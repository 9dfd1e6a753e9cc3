#include "applauncher/cds/ClassDataOptions.h"

#include <algorithm>

#include "applauncher/CfgFile.h"
#include "common/FileReader.h"
#include "common/SysInfo.h"

namespace ClassDataOptions {

const char* const runtimeOptionVariables[3] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS",
                                               "JDK_JAVA_OPTIONS"};

namespace {

const size_t maxOptionsFileSize = size_t(1) << 20;
const char* const optionsFileOption = "-XX:VMOptionsFile=";

struct Exclusion {
    const char* prefix;
    const char* reason;
};

// Each a prefix of an option. Options about sharing leave it to the user; the others make
// every archive unusable or its build impossible.
const Exclusion exclusions[] = {
    {"-Xshare:", "decides about sharing itself"},
    {"-XX:SharedArchiveFile", "decides about sharing itself"},
    {"-XX:SharedClassListFile", "decides about sharing itself"},
    {"-XX:DumpLoadedClassList", "decides about sharing itself"},
    {"-XX:ArchiveClassesAtExit", "decides about sharing itself"},
    {"-XX:+AutoCreateSharedArchive", "decides about sharing itself"},
    {"-XX:-AutoCreateSharedArchive", "decides about sharing itself"},
    {"-XX:AOT", "decides about sharing itself"},
    {"-XX:+AOT", "decides about sharing itself"},
    {"-XX:-AOT", "decides about sharing itself"},
    {"-XX:+UseSharedSpaces", "decides about sharing itself"},
    {"-XX:-UseSharedSpaces", "decides about sharing itself"},
    {"--patch-module", "changes java.base, which no archive can then serve"},
    {"-XX:-UseCompressedOops", "makes every archive unusable"},
    {"-XX:-UseCompressedClassPointers", "makes every archive unusable"},
    {"-javaagent:", "starts an agent, which no archive build accepts"},
    {"-agentlib:", "starts an agent, which no archive build accepts"},
    {"-agentpath:", "starts an agent, which no archive build accepts"},
    {"-Xrun", "starts an agent, which no archive build accepts"},
};

// What the run that builds an archive leaves out: a splash screen (the builder shows no window)
// and what would write over the application's files, write files of its own in the archive
// directory or bind the application's ports. Each as the JVM spells it (see spells()).
const char* const leftOutOfBuild[] = {
    "-splash:",
    "-Xlog", // and so -Xloggc:
    "-XX:ErrorFile=",
    "-XX:HeapDumpPath=",
    "-XX:+HeapDumpOnOutOfMemoryError",
    // A dump collects its heap in full.
    "-XX:+HeapDumpBeforeFullGC",
    "-XX:+HeapDumpAfterFullGC",
    "-XX:StartFlightRecording",
    "-XX:FlightRecorderOptions",
    // The VM's own log: its output, the compilers' work.
    "-XX:+LogVMOutput",
    "-XX:+LogCompilation",
    "-XX:LogFile=",
    // Written at exit when an option after the builder's -XX:-UsePerfData turns it on again.
    "-XX:+PerfDataSaveToFile",
    "-XX:PerfDataSaveFile=",
    // Any such property starts the management agent, which binds the application's JMX port
    // (and on recent JVMs makes the dump fail).
    "-Dcom.sun.management",
};

// Whether `option` is `entry` as the JVM reads it: a switch (-XX:+<name>) only whole; a flag
// with a value (-XX:<name>=) also as -XX:<name>:=<value>; anything else is the start of the
// options that the JVM itself takes for it.
bool spells(const std::string& option, const std::string& entry) {
    if (tstrings::startsWith(entry, "-XX:+")) {
        return option == entry;
    }
    if (tstrings::startsWith(entry, "-XX:") && tstrings::endsWith(entry, "=") &&
        tstrings::startsWith(option, entry.substr(0, entry.size() - 1) + ":=")) {
        return true;
    }
    return tstrings::startsWith(option, entry);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool needsQuotes(const std::string& option) {
    return option.empty() || std::any_of(option.begin(), option.end(), [](char c) {
               return isSpace(c) || c == '\'' || c == '"';
           });
}

// Each run of double quotes between single quotes, each run of anything else between double
// quotes: the pieces the JVM glues back into one option.
std::string quoted(const std::string& option) {
    std::string text = option.empty() ? "\"\"" : "";
    for (size_t i = 0; i < option.size();) {
        const bool doubleQuotes = option[i] == '"';
        const size_t end = doubleQuotes ? option.find_first_not_of('"', i) : option.find('"', i);
        const size_t stop = end == std::string::npos ? option.size() : end;
        const char quote = doubleQuotes ? '\'' : '"';
        text += quote;
        text.append(option, i, stop - i);
        text += quote;
        i = stop;
    }
    return text;
}

void appendSplit(tstring_array& entries, const std::string& value) {
    tstring_array pieces;
    tstrings::split(pieces, value, std::string(1, ':'), tstrings::KEEP_EMPTY_PIECES);
    entries.insert(entries.end(), pieces.begin(), pieces.end());
}

// The value of an option given as "<name>=<value>", "<name><value>" (`glued`) or as "<name>"
// followed by the next option; advances `i` past what it took.
std::optional<std::string> valueOf(const tstring_array& options, size_t& i, const std::string& name,
                                   bool glued) {
    const std::string& option = options[i];
    if (option == name && !glued) {
        return i + 1 < options.size() ? std::optional<std::string>(options[++i]) : std::nullopt;
    }
    const std::string prefix = glued ? name : name + "=";
    if (tstrings::startsWith(option, prefix, tstrings::MATCH_CASE)) {
        return option.substr(prefix.size());
    }
    return std::nullopt;
}

struct PathOption {
    const char* name;
    bool glued;
    bool modules;
};

const PathOption pathOptions[] = {
    {"-Xbootclasspath/a:", true, false},
    {"--module-path", false, true},
    {"-p", false, true},
    {"--upgrade-module-path", false, true},
};

} // namespace

tstring_array splitLikeTheJvm(const std::string& value) {
    tstring_array options;
    std::string option;
    bool inOption = false;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (isSpace(c)) {
            if (inOption) {
                options.push_back(option);
                option.clear();
                inOption = false;
            }
            continue;
        }
        inOption = true;
        if (c == '\'' || c == '"') {
            const size_t end = value.find(c, i + 1);
            const size_t stop = end == std::string::npos ? value.size() : end;
            option.append(value, i + 1, stop - i - 1);
            i = stop;
        } else {
            option += c;
        }
    }
    if (inOption) {
        options.push_back(option);
    }
    return options;
}

std::string joinLikeTheJvm(const tstring_array& options) {
    std::string value;
    for (const std::string& option : options) {
        value += (value.empty() ? "" : " ") + (needsQuotes(option) ? quoted(option) : option);
    }
    return value;
}

tstring_array effectiveOptions(const tstring_array& javaOptions) {
    tstring_array options = javaOptions;
    for (const char* name : runtimeOptionVariables) {
        const tstring_array split =
            splitLikeTheJvm(SysInfo::getEnvVariable(std::nothrow, name, ""));
        options.insert(options.end(), split.begin(), split.end());
    }
    const size_t given = options.size();
    for (size_t i = 0; i < given; ++i) {
        if (const std::optional<tstring_array> fromFile = optionsFileOptions(options[i])) {
            options.insert(options.end(), fromFile->begin(), fromFile->end());
        }
    }
    return options;
}

std::optional<tstring_array> optionsFileOptions(const std::string& option) {
    if (!tstrings::startsWith(option, optionsFileOption, tstrings::MATCH_CASE)) {
        return std::nullopt;
    }
    std::string content;
    if (FileReader::readWhole(option.substr(std::string(optionsFileOption).size()),
                              maxOptionsFileSize, content)
            .failed()) {
        return std::nullopt;
    }
    return splitLikeTheJvm(content);
}

std::optional<std::string> excludingOption(const tstring_array& options) {
    for (const std::string& option : options) {
        for (const Exclusion& exclusion : exclusions) {
            if (tstrings::startsWith(option, exclusion.prefix, tstrings::MATCH_CASE)) {
                return "the JVM options hold \"" + option + "\", which " + exclusion.reason;
            }
        }
    }
    return std::nullopt;
}

PathEntries pathEntriesOf(const tstring_array& options) {
    PathEntries entries;
    for (size_t i = 0; i < options.size(); ++i) {
        for (const PathOption& pathOption : pathOptions) {
            if (const std::optional<std::string> value =
                    valueOf(options, i, pathOption.name, pathOption.glued)) {
                appendSplit(pathOption.modules ? entries.modulePath : entries.classPath, *value);
                break;
            }
        }
    }
    return entries;
}

PathEntries pathEntriesOf(const CfgFile& cfg, const tstring_array& options) {
    PathEntries entries;
    const CfgFile::Properties& application = cfg.getProperties(SectionName::Application);
    if (const tstring_array* values = CfgFile::findValues(application, PropertyName::modulepath)) {
        for (const std::string& value : *values) {
            appendSplit(entries.modulePath, value);
        }
    }
    const PathEntries added = pathEntriesOf(options);
    entries.classPath = added.classPath;
    entries.modulePath.insert(entries.modulePath.end(), added.modulePath.begin(),
                              added.modulePath.end());
    return entries;
}

bool isLeftOutOfBuild(const std::string& argument) {
    for (const char* entry : leftOutOfBuild) {
        if (spells(argument, entry)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> valueForBuild(const std::string& value) {
    tstring_array kept;
    for (const std::string& option : splitLikeTheJvm(value)) {
        const std::optional<tstring_array> fromFile = optionsFileOptions(option);
        for (const std::string& each : fromFile ? *fromFile : tstring_array{option}) {
            if (!isLeftOutOfBuild(each)) {
                kept.push_back(each);
            }
        }
    }
    return kept.empty() ? std::nullopt : std::optional<std::string>(joinLikeTheJvm(kept));
}

} // namespace ClassDataOptions
