// The configuration's paths and option values: what would make a start depend on the current
// directory or on how a value is split, and what has no effect at all.
#include "applauncher/ImageLayout.h"
#include "checker/CheckContext.h"
#include "common/FileUtils.h"

namespace {

using CheckParts::isAbsolute;
using CheckParts::quoted;

// A relative path is looked up from the current directory, which is "/" when the Finder
// starts the app; an absolute one should exist.
void checkPath(const CheckContext& context, int line, const std::string& what,
               const std::string& path) {
    if (!isAbsolute(path)) {
        context.add(line, Severity::WARNING, "relative-path",
                    what + " " + quoted(path) +
                        " is relative: it depends on the current directory, which is \"/\" when "
                        "the Finder starts the app; begin it with $APPDIR or $ROOTDIR");
    } else if (!FileUtils::isFileExists(path)) {
        context.add(line, Severity::WARNING, "missing-file",
                    what + " " + quoted(path) + " does not exist");
    }
}

// Each path list value is split at the separator, as the runtime reads it.
void checkPathList(const CheckContext& context, const CfgFile::PropertyName& name,
                   const std::string& what) {
    const tstring_array* values = CfgFile::findValues(context.application(), name);
    for (const std::string& value : values ? *values : tstring_array()) {
        tstring_array entries;
        tstrings::split(entries, value, std::string(1, FileUtils::pathSeparator),
                        tstrings::DROP_EMPTY_PIECES);
        for (const std::string& entry : entries) {
            // "dir/*" stands for the JARs in dir.
            const bool wildcard = tstrings::endsWith(entry, "/*");
            checkPath(context, context.lineOf(name), what,
                      wildcard ? entry.substr(0, entry.size() - 2) : entry);
        }
    }
}

void checkSingleFiles(const CheckContext& context) {
    if (const auto jar = context.applicationValue(PropertyName::mainjar);
        jar && !isAbsolute(*jar)) {
        checkPath(context, context.lineOf(PropertyName::mainjar), "main JAR", *jar);
    }
    if (const auto splash = context.applicationValue(PropertyName::splash)) {
        checkPath(context, context.lineOf(PropertyName::splash), "splash screen image", *splash);
    }
}

// One value is one JVM argument: "-Xmx1g -Xms1g" is one option the JVM does not know, and
// quotes are kept as part of the value.
void checkJavaOptions(const CheckContext& context) {
    const tstring_array* values = CfgFile::findValues(
        context.cfg.getProperties(SectionName::JavaOptions), PropertyName::javaOptions);
    const std::vector<int> lines =
        context.lines.linesOf(SectionName::JavaOptions, PropertyName::javaOptions);
    for (size_t i = 0; values && i < values->size(); ++i) {
        const std::string& value = (*values)[i];
        const int line = i < lines.size() ? lines[i] : 0;
        if (value.find(" -") != std::string::npos) {
            context.add(line, Severity::WARNING, "several-options",
                        "java-options value " + quoted(value) +
                            " holds several options, but each value is one JVM argument; give "
                            "each option a java-options line of its own");
        }
        if (value.find_first_of("\"'") != std::string::npos) {
            context.add(line, Severity::WARNING, "quoted-option",
                        "java-options value " + quoted(value) +
                            " holds quotes, which the JVM gets as part of the option; nothing "
                            "is split at spaces, so no quotes are needed");
        }
    }
}

// The class path and the library search path are lists split at ':'.
void checkLayout(const CheckContext& context) {
    const std::string& appDir = context.appLauncher.getAppDir();
    if (appDir.find(FileUtils::pathSeparator) != std::string::npos) {
        context.add(0, Severity::WARNING, "colon-in-path",
                    "the application directory " + quoted(appDir) +
                        " holds a ':', which splits the class path and the library search path "
                        "there; install the app where its path has none");
    }
    if (!ImageLayout::liesInBundle(context.appLauncher.getLauncherPath())) {
        context.add(0, Severity::WARNING, "launcher-outside-macos",
                    "the launcher is not in a bundle's Contents/MacOS directory, so the paths "
                    "it derives from its place point elsewhere than a bundle's");
    }
}

void checkNoEffect(const CheckContext& context) {
    for (const CfgFile::PropertyName* name : {&PropertyName::memory, &PropertyName::version}) {
        if (context.applicationValue(*name)) {
            context.add(context.lineOf(*name), Severity::NOTE, "no-effect",
                        std::string(name->name()) + " has no effect on the launch");
        }
    }
}

} // namespace

namespace CheckParts {

void checkOptions(const CheckContext& context) {
    checkPathList(context, PropertyName::classpath, "class path entry");
    checkPathList(context, PropertyName::modulepath, "module path entry");
    checkSingleFiles(context);
    checkJavaOptions(context);
    checkLayout(context);
    checkNoEffect(context);
}

} // namespace CheckParts
