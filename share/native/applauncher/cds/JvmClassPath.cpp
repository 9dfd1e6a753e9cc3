/*
 * Replays, weakest first, each place that can set the JVM's class path and keeps the last one that
 * does. `valueOf` carries one `Value` through environment variables, command line and main JAR,
 * each step replacing it or passing it on. `entriesOf` then splits the resulting text and expands
 * wildcards, which depends on the `expands` flag that travels with the text from the place that
 * set it. Nothing is cached between calls: the environment and the directories are read anew, so a
 * result holds only for the moment it was worked out.
 */
#include "applauncher/cds/JvmClassPath.h"

#include "applauncher/CfgFile.h"
#include "applauncher/cds/ClassDataOptions.h"
#include "common/CacheFiles.h"
#include "common/FileUtils.h"
#include "common/SysInfo.h"

namespace JvmClassPath {

namespace {

const char* const propertyOption = "-Djava.class.path=";

bool isJarName(const std::string& name) {
    return tstrings::endsWith(name, ".jar") || tstrings::endsWith(name, ".JAR");
}

// A JVM option that sets the class path: -Djava.class.path=, never expanded.
std::optional<Value> propertyIn(const std::string& option) {
    if (!tstrings::startsWith(option, propertyOption, tstrings::MATCH_CASE)) {
        return std::nullopt;
    }
    return Value{option.substr(std::string(propertyOption).size()), false};
}

// The last class path that `options` of a runtime variable set, else `before`.
Value lastOfVariable(const char* name, Value before) {
    // An option without the property leaves `before` as it is, so an unset variable passes the
    // weaker value through unchanged.
    for (const std::string& option :
         ClassDataOptions::splitLikeTheJvm(SysInfo::getEnvVariable(std::nothrow, name, ""))) {
        if (const std::optional<Value> value = propertyIn(option)) {
            before = *value;
        }
    }
    return before;
}

// The class path that the launcher option at `i` sets, advancing `i` past its value.
std::optional<Value> setBy(const tstring_array& options, size_t& i) {
    const std::string& option = options[i];
    // A bare `-cp` at the very end has no value to take; it falls through to the checks below and
    // sets nothing.
    if ((option == "-cp" || option == "-classpath" || option == "--class-path") &&
        i + 1 < options.size()) {
        // Stepping `i` onto the value keeps the caller's loop from reading it as an option: in
        // `-cp -Djava.class.path=x`, the second word is the class path itself.
        return Value{options[++i], true};
    }
    if (tstrings::startsWith(option, "--class-path=", tstrings::MATCH_CASE)) {
        return Value{option.substr(std::string("--class-path=").size()), true};
    }
    return propertyIn(option);
}

// The launcher's options before its main class, module or JAR, each -XX:VMOptionsFile
// replaced by the options of its file, where the JVM reads them.
tstring_array commandLineOf(const CfgFile& cfg) {
    tstring_array options;
    const CfgFile::Properties& application = cfg.getProperties(SectionName::Application);
    if (const tstring_array* classPath =
            CfgFile::findValues(application, PropertyName::classpath)) {
        // The configured class path goes first so that a class path among the Java options, read
        // later, overrides it.
        options = {"-classpath", CfgFile::asPathList(*classPath)};
    }
    const tstring_array* javaOptions =
        CfgFile::findValues(cfg.getProperties(SectionName::JavaOptions), PropertyName::javaOptions);
    for (const std::string& option : javaOptions ? *javaOptions : tstring_array()) {
        const std::optional<tstring_array> inFile = ClassDataOptions::optionsFileOptions(option);
        // Both arms yield a temporary array, which the const reference keeps alive until the end
        // of this iteration.
        const tstring_array& these = inFile ? *inFile : tstring_array{option};
        options.insert(options.end(), these.begin(), these.end());
    }
    return options;
}

// What the launcher library sets before the command line: $CLASSPATH when it is set, else
// "." for a main class (not for a main module, which then leaves it to JAVA_TOOL_OPTIONS).
Value libraryDefault(const CfgFile& cfg, const Value& before) {
    // An environment value cannot contain a NUL byte, so this default tells an unset CLASSPATH
    // from one set to the empty string, which still counts as set.
    const std::string unset = std::string(1, '\0');
    const std::string variable = SysInfo::getEnvVariable(std::nothrow, "CLASSPATH", unset);
    if (variable != unset) {
        return Value{variable, true};
    }
    const bool mainModule = CfgFile::findLastValue(cfg.getProperties(SectionName::Application),
                                                   PropertyName::mainmodule)
                                .has_value();
    return mainModule ? before : Value{std::string("."), false};
}

std::optional<std::string> mainJarOf(const CfgFile& cfg) {
    const CfgFile::Properties& application = cfg.getProperties(SectionName::Application);
    if (CfgFile::findLastValue(application, PropertyName::mainmodule) ||
        CfgFile::findLastValue(application, PropertyName::mainclass)) {
        return std::nullopt; // the launcher passes "-jar" and the JAR as arguments then
    }
    return CfgFile::findLastValue(application, PropertyName::mainjar);
}

} // namespace

bool isWildcard(const std::string& entry) {
    return (entry == "*" || tstrings::endsWith(entry, "/*")) && !FileUtils::isFileExists(entry);
}

std::string wildcardDirectory(const std::string& entry) {
    return entry == "*" ? std::string(".") : entry.substr(0, entry.size() - 2);
}

tstring_array expandWildcard(const std::string& entry, const tstring_array& names) {
    const std::string prefix = entry.substr(0, entry.size() - 1);
    tstring_array jars;
    for (const std::string& name : names) {
        if (isJarName(name)) {
            jars.push_back(prefix + name);
        }
    }
    return jars.empty() ? tstring_array{entry} : jars;
}

// With `-Djava.class.path=a` in JAVA_TOOL_OPTIONS, no CLASSPATH and a main class, the value goes
// from "a" to "."; a configured class path "b" replaces that, and `_JAVA_OPTIONS` has the final
// say even over a main JAR.
Value valueOf(const CfgFile& cfg) {
    Value value = libraryDefault(cfg, lastOfVariable("JAVA_TOOL_OPTIONS", Value()));
    const tstring_array options = commandLineOf(cfg);
    for (size_t i = 0; i < options.size(); ++i) {
        if (const std::optional<Value> set = setBy(options, i)) {
            value = *set;
        }
    }
    if (const std::optional<std::string> mainJar = mainJarOf(cfg)) {
        value = Value{*mainJar, false};
    }
    return lastOfVariable("_JAVA_OPTIONS", value);
}

Entries entriesOf(const CfgFile& cfg) {
    const Value value = valueOf(cfg);
    Entries result;
    tstring_array given;
    if (value.text) {
        // Empty pieces stay entries of their own: "a::b" gives three, so positions and the count
        // match the text.
        tstrings::split(given, *value.text, std::string(1, FileUtils::pathSeparator),
                        tstrings::KEEP_EMPTY_PIECES);
    }
    for (const std::string& entry : given) {
        const tstring_array expanded =
            value.expands && isWildcard(entry)
                ? expandWildcard(entry, CacheFiles::listDirectory(wildcardDirectory(entry)))
                : tstring_array{entry};
        result.entries.insert(result.entries.end(), expanded.begin(), expanded.end());
    }
    // The limit applies after expansion, so a single wildcard can exceed it; exactly `maxEntries`
    // still passes. The list is returned whole even then, and callers must look at `unseen` to
    // learn that it is over the limit.
    if (result.entries.size() > maxEntries) {
        result.unseen = "the class path has " + std::to_string(result.entries.size()) +
                        " entries, more than the " + std::to_string(maxEntries) +
                        " the launcher looks into";
    }
    return result;
}

} // namespace JvmClassPath
