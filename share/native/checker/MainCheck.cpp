// What the JVM would start, read from the command line the launcher builds as the java launcher
// reads it: options up to the first -jar, -m or word that is no option; the last class path and
// module path option wins. Then whether that main class, JAR or module can be found.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "applauncher/ImageLayout.h"
#include "applauncher/cds/JvmClassPath.h"
#include "checker/CheckContext.h"
#include "checker/formats/ClassNames.h"
#include "checker/formats/JavaArchive.h"
#include "common/FileUtils.h"
#include "common/tstrings.h"

namespace fs = std::filesystem;

namespace {

using CheckParts::isAbsolute;
using CheckParts::quoted;

// Options of the java launcher whose value is the next argument.
const char* const optionsWithValue[] = {"-cp",
                                        "-classpath",
                                        "--class-path",
                                        "-p",
                                        "--module-path",
                                        "--upgrade-module-path",
                                        "--add-modules",
                                        "--limit-modules",
                                        "--add-reads",
                                        "--add-exports",
                                        "--add-opens",
                                        "--patch-module",
                                        "--source",
                                        "-d",
                                        "--describe-module"};

struct JvmView {
    enum Kind { NOTHING, CLASS, JAR, MODULE } kind = NOTHING;
    std::string main; // the class name, the JAR path or the module (with "/class" when given)
    size_t at = 0;    // where the command line names it
    std::optional<std::string> classPath;
    std::optional<std::string> modulePath;
};

bool takesValue(const std::string& option) {
    return std::find_if(std::begin(optionsWithValue), std::end(optionsWithValue),
                        [&option](const char* o) { return option == o; }) !=
           std::end(optionsWithValue);
}

// Records the value of a class path or module path option, in either spelling.
void notePath(JvmView& view, const std::string& option, const std::string& value) {
    if (option == "-cp" || option == "-classpath" || option == "--class-path") {
        view.classPath = value;
    } else if (option == "-p" || option == "--module-path") {
        view.modulePath = value;
    }
}

JvmView readJvmArgs(const tstring_array& args) {
    JvmView view;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const size_t equals = arg.find('=');
        if ((arg == "-jar" || arg == "-m" || arg == "--module") && i + 1 < args.size()) {
            view.kind = arg == "-jar" ? JvmView::JAR : JvmView::MODULE;
            view.main = args[i + 1];
            return view;
        }
        if (arg.empty() || arg[0] != '-') {
            view.kind = JvmView::CLASS;
            view.main = arg;
            view.at = i;
            return view;
        }
        if (takesValue(arg) && i + 1 < args.size()) {
            notePath(view, arg, args[++i]);
        } else if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            notePath(view, arg.substr(0, equals), arg.substr(equals + 1));
        }
    }
    return view;
}

// Without the error a loop of links or a missing directory would throw.
bool isDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

tstring_array entriesOf(const std::string& pathList) {
    tstring_array entries;
    tstrings::split(entries, pathList, std::string(1, FileUtils::pathSeparator),
                    tstrings::DROP_EMPTY_PIECES);
    return entries;
}

const BundleFiles::Resolve asLauncher = BundleFiles::Resolve::AS_LAUNCHER;

// The names in a directory, in name order.
std::vector<std::string> namesIn(const BundleFiles& files, const std::string& dir) {
    std::vector<std::string> names;
    const std::optional<std::vector<BundleFiles::Entry>> entries =
        files.list(dir, asLauncher, "the class path walk");
    for (const BundleFiles::Entry& entry : entries.value_or(std::vector<BundleFiles::Entry>())) {
        names.push_back(entry.name);
    }
    return names;
}

// The entries of a directory, in name order.
std::vector<std::string> filesIn(const BundleFiles& files, const std::string& dir) {
    std::vector<std::string> paths;
    for (const std::string& name : namesIn(files, dir)) {
        paths.push_back(FileUtils::mkpath() << dir << name);
    }
    return paths;
}

bool jarHolds(const BundleFiles& files, const std::string& jar, const std::string& entry) {
    const std::unique_ptr<JavaArchive> archive = JavaArchive::open(files, jar, asLauncher);
    return archive && archive->hasEntry(entry);
}

// The directories and JARs of a class path entry, a wildcard expanded as the launcher library
// expands it.
std::vector<std::string> pathsOf(const BundleFiles& files, const std::string& entry) {
    if (!JvmClassPath::isWildcard(entry)) {
        return {entry};
    }
    return JvmClassPath::expandWildcard(entry,
                                        namesIn(files, JvmClassPath::wildcardDirectory(entry)));
}

bool entryHolds(const BundleFiles& files, const std::string& entry, const std::string& classFile) {
    const std::vector<std::string> paths = pathsOf(files, entry);
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
        return isDirectory(path)
                   ? FileUtils::isRegularFile(FileUtils::mkpath() << path << classFile)
                   : jarHolds(files, path, classFile);
    });
}

// "; did you mean ...?" for a main class that no entry holds: a class of the same simple name in
// another package, else one of a near name, else the Main-Class of the main JAR; "" for none.
std::string mainClassSuggestion(const BundleFiles& files, const std::string& mainClass,
                                const tstring_array& entries, const std::string& mainJar) {
    ClassNames classes(files);
    for (const std::string& entry : entries) {
        for (const std::string& path : pathsOf(files, entry)) {
            classes.add(path);
        }
    }
    const std::string meant = classes.meant(mainClass);
    if (!meant.empty()) {
        return "; did you mean " + quoted(meant) + "?";
    }
    const std::unique_ptr<JavaArchive> jar =
        isAbsolute(mainJar) ? JavaArchive::open(files, mainJar, asLauncher) : nullptr;
    const std::string jarClass = jar ? jar->manifestAttribute("Main-Class").value_or("") : "";
    if (jarClass.empty() || jarClass == mainClass) {
        return std::string();
    }
    return "; did you mean " + quoted(jarClass) + ", the Main-Class of main JAR " +
           quoted(mainJar) + "?";
}

// The class path entries with those that the Class-Path attributes of its JARs add (relative
// URLs resolved against the JAR's directory), as the JVM follows them, each added entry once:
// at most maxClassPathEntries in all, so that JARs naming each other end and a manifest of
// millions of entries costs no more than its reading.
struct ClassPathEntries {
    tstring_array entries;
    bool capped = false; // more were given
};

const size_t maxClassPathEntries = 4096;

class ClassPathCollector {
public:
    ClassPathCollector(const BundleFiles& files, const tstring_array& given) : files(files) {
        for (const std::string& entry : given) {
            if (!take(entry, true)) {
                break;
            }
        }
    }

    ClassPathEntries follow() {
        for (size_t i = 0; i < result.entries.size() && !result.capped; ++i) {
            const std::string jarPath = result.entries[i];
            const std::unique_ptr<JavaArchive> jar = JavaArchive::open(files, jarPath, asLauncher);
            if (jar) {
                addFrom(FileUtils::dirname(jarPath), jar->manifestAttribute("Class-Path"));
            }
        }
        return std::move(result);
    }

private:
    // The URLs of one Class-Path value, read one by one up to the cap.
    void addFrom(const std::string& dir, const std::optional<std::string>& urls) {
        if (!urls) {
            return;
        }
        const std::string& text = *urls;
        for (size_t at = 0; at < text.size() && !result.capped;) {
            const size_t end = std::min(text.find(' ', at), text.size());
            const std::string url = text.substr(at, end - at);
            if (!url.empty()) {
                take(isAbsolute(url) ? url : FileUtils::mkpath() << dir << url, false);
            }
            at = end + 1;
        }
    }

    // False once the cap is reached. The given entries stay as given, duplicates and all.
    bool take(const std::string& entry, bool given) {
        if (!seen.insert(entry).second && !given) {
            return true;
        }
        if (result.entries.size() == maxClassPathEntries) {
            result.capped = true;
            return false;
        }
        result.entries.push_back(entry);
        return true;
    }

    const BundleFiles& files;
    ClassPathEntries result;
    std::unordered_set<std::string> seen;
};

// A relative entry is looked up from the current directory, which is "/" when the Finder
// starts the app.
std::string asTheFinderStarts(const std::string& entry) {
    return isAbsolute(entry) ? entry : "/" + entry;
}

// What the relative entries are from "/", none of which holds the main class; "" when there are
// none.
std::string relativeEntriesFromTheFinder(const tstring_array& entries) {
    std::vector<std::string> clauses;
    for (const std::string& entry : entries) {
        if (isAbsolute(entry)) {
            continue;
        }
        const std::string path = asTheFinderStarts(entry);
        const bool wildcard = tstrings::endsWith(path, "/*");
        const bool exists =
            FileUtils::isFileExists(wildcard ? path.substr(0, path.size() - 2) : path);
        clauses.push_back(quoted(entry) + " is " + quoted(path) + ", which " +
                          (exists ? "does not hold it" : "does not exist"));
    }
    std::string text;
    for (size_t i = 0; i < clauses.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == clauses.size() ? ", and " : ", ") + clauses[i];
    }
    return text.empty() ? text
                        : "; a relative entry depends on the current directory, which is \"/\" "
                          "when the Finder starts the app, and from there " +
                              text;
}

// Whether the main class is the first of the application's arguments, the command line's last
// words: no main class is set anywhere before them.
bool isFirstArgument(const CheckContext& context, const JvmView& view) {
    const tstring_array* arguments = CfgFile::findValues(
        context.cfg.getProperties(SectionName::ArgOptions), PropertyName::arguments);
    return arguments && view.at + arguments->size() == context.jvmArgs.size();
}

// Why the key that was dropped in place of app.mainclass does not count: spaces around the
// name, or another spelling of it.
std::string whyNotTheMainClassKey(const std::string& key) {
    const std::string name = PropertyName::mainclass.name();
    if (tstrings::trim(key, " \t") == name) {
        return ": the key " + quoted(key) + " has spaces around its name; write " + quoted(name);
    }
    return ": the key " + quoted(key) + " is misspelt; did you mean " + quoted(name) + "?";
}

// A main class that cannot be found: where it is the first argument, what is missing is the
// main class itself, perhaps for a misspelt key.
void addMainClassNotFound(const CheckContext& context, const JvmView& view,
                          const std::string& message) {
    if (!isFirstArgument(context, view)) {
        context.add(context.lineOf(PropertyName::mainclass), Severity::ERROR,
                    "main-class-not-found", message);
        return;
    }
    const auto misspelt = context.lines.misspellingOf(PropertyName::mainclass);
    context.add(misspelt ? misspelt->first : 0, Severity::ERROR, "no-main",
                "no app.mainclass is set, so the launcher would run the first argument, " +
                    quoted(view.main) + ", as the main class" +
                    (misspelt ? whyNotTheMainClassKey(misspelt->second) : std::string()));
}

void checkMainClass(const CheckContext& context, const JvmView& view) {
    if (!view.classPath) {
        addMainClassNotFound(context, view,
                             "main class " + view.main +
                                 ": no class path is given, so the JVM would look in the current "
                                 "directory, which is \"/\" when the Finder starts the app");
        return;
    }
    const tstring_array given = entriesOf(*view.classPath);
    tstring_array fromTheFinder;
    std::transform(given.begin(), given.end(), std::back_inserter(fromTheFinder),
                   asTheFinderStarts);
    const ClassPathEntries followed = ClassPathCollector(context.files, fromTheFinder).follow();
    const tstring_array& entries = followed.entries;
    if (followed.capped) {
        context.add(context.lineOf(PropertyName::classpath), Severity::WARNING,
                    "class-path-too-long",
                    "the class path with the Class-Path attributes of its JARs names more than " +
                        std::to_string(maxClassPathEntries) +
                        " entries; the check looked for the main class in the first " +
                        std::to_string(maxClassPathEntries) + " only");
    }
    const std::string classFile = JavaFiles::classEntryName(view.main);
    if (std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
            return entryHolds(context.files, e, classFile);
        })) {
        return;
    }
    addMainClassNotFound(
        context, view,
        "main class " + view.main + " (" + classFile + ") is in no class path entry: " +
            quoted(*view.classPath) + relativeEntriesFromTheFinder(given) +
            mainClassSuggestion(context.files, view.main, entries,
                                context.applicationValue(PropertyName::mainjar).value_or("")));
}

void checkMainJar(const CheckContext& context, const JvmView& view) {
    const int line = context.lineOf(PropertyName::mainjar);
    if (!isAbsolute(view.main)) {
        return; // depends on the current directory: a warning of its own
    }
    const std::unique_ptr<JavaArchive> jar =
        JavaArchive::open(context.files, view.main, asLauncher);
    if (!jar) {
        context.add(line, Severity::ERROR, "main-jar-unreadable",
                    "main JAR " + quoted(view.main) + " does not exist or is no JAR file");
        return;
    }
    const std::optional<std::string> mainClass = jar->manifestAttribute("Main-Class");
    if (!mainClass || mainClass->empty()) {
        context.add(line, Severity::ERROR, "no-main-class-in-manifest",
                    "main JAR " + quoted(view.main) +
                        " has no Main-Class in its manifest (META-INF/MANIFEST.MF), so the JVM "
                        "has nothing to start; add one with jar --main-class");
        return;
    }
    if (!jar->hasEntry(JavaFiles::classEntryName(*mainClass)) &&
        !jar->manifestAttribute("Class-Path")) {
        context.add(line, Severity::ERROR, "main-class-not-found",
                    "the Main-Class " + *mainClass + " of main JAR " + quoted(view.main) +
                        " is not in it, and its manifest names no Class-Path" +
                        mainClassSuggestion(context.files, *mainClass, {view.main}, ""));
    }
}

// The name the JVM gives a JAR in the module path: its module-info's, else its
// Automatic-Module-Name, else one made from the file name ("foo-bar-1.2.jar" is foo.bar).
std::string jarModuleName(const BundleFiles& files, const std::string& path) {
    const std::unique_ptr<JavaArchive> jar = JavaArchive::open(files, path, asLauncher);
    if (!jar) {
        return std::string();
    }
    if (const auto info = jar->readEntry("module-info.class")) {
        return JavaFiles::moduleName(*info).value_or("");
    }
    if (const auto automatic = jar->manifestAttribute("Automatic-Module-Name")) {
        return *automatic;
    }
    std::string name = FileUtils::basename(path);
    name = name.substr(0, name.size() - 4);
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '-' && std::isdigit(static_cast<unsigned char>(name[i + 1]))) {
            name.resize(i);
        }
    }
    std::replace_if(
        name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '.');
    return tstrings::trim(name, ".");
}

// The content of a regular file of at most 16 MiB, or nothing.
std::optional<std::string> readRegularFile(const BundleFiles& files, const std::string& path) {
    BundleFiles::Bytes read =
        files.readWhole(path, asLauncher, uint64_t(16) << 20, "the module reader");
    if (read.failure) {
        return std::nullopt;
    }
    return std::move(read.bytes);
}

std::string moduleNameOf(const BundleFiles& files, const std::string& path) {
    if (isDirectory(path)) {
        const auto info =
            readRegularFile(files, FileUtils::mkpath() << path << "module-info.class");
        return info ? JavaFiles::moduleName(*info).value_or("") : std::string();
    }
    return tstrings::endsWith(path, ".jar") ? jarModuleName(files, path) : std::string();
}

// A module path entry is a module (exploded or a JAR) or a directory of modules.
bool modulePathHolds(const BundleFiles& files, const std::string& entry,
                     const std::string& module) {
    if (moduleNameOf(files, entry) == module) {
        return true;
    }
    const std::vector<std::string> children =
        isDirectory(entry) ? filesIn(files, entry) : std::vector<std::string>();
    return std::any_of(children.begin(), children.end(),
                       [&](const std::string& c) { return moduleNameOf(files, c) == module; });
}

std::optional<std::string> runtimeModules(const BundleFiles& files,
                                          const std::string& runtimePath) {
    const auto release =
        readRegularFile(files, ImageLayout::releaseFile(ImageLayout::javaHome(runtimePath)));
    return release ? JavaFiles::releaseModules(*release) : std::nullopt;
}

void checkMainModule(const CheckContext& context, const JvmView& view) {
    const std::string module = view.main.substr(0, view.main.find('/'));
    const tstring_array entries = entriesOf(view.modulePath.value_or(""));
    if (std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
            return !isAbsolute(e) || modulePathHolds(context.files, e, module);
        })) {
        return;
    }
    const std::optional<std::string> modules =
        runtimeModules(context.files, context.report.runtimePath);
    if (!modules || modules->find(" " + module + " ") != std::string::npos) {
        return; // a runtime without a release file may well hold it
    }
    context.add(context.lineOf(PropertyName::mainmodule), Severity::ERROR, "main-module-not-found",
                "main module " + module + " is neither in the module path (" +
                    quoted(view.modulePath.value_or("")) +
                    ") nor in the runtime image (the MODULES of its release file)");
}

// Spaces or quotes around the class name reach the JVM as part of it.
void checkMainClassSpelling(const CheckContext& context) {
    const std::optional<std::string> mainClass = context.applicationValue(PropertyName::mainclass);
    if (mainClass && tstrings::trim(*mainClass, " \t\"'") != *mainClass) {
        context.add(context.lineOf(PropertyName::mainclass), Severity::ERROR,
                    "malformed-main-class",
                    "app.mainclass " + quoted(*mainClass) +
                        " has spaces or quotes around the class name, which the JVM takes as "
                        "part of it; write the bare name");
    }
}

void checkMainClassAndJar(const CheckContext& context) {
    const auto mainClass = context.applicationValue(PropertyName::mainclass);
    const auto mainJar = context.applicationValue(PropertyName::mainjar);
    if (mainClass && mainJar && !context.applicationValue(PropertyName::mainmodule)) {
        context.add(context.lineOf(PropertyName::mainjar), Severity::WARNING,
                    "main-class-and-main-jar",
                    "both app.mainclass and app.mainjar are given: the class " + *mainClass +
                        " is started, and \"-jar\" and " + quoted(*mainJar) +
                        " become its first two arguments; give only one of them");
    }
}

// The JARs among the paths, each once, in order.
void addJars(const std::vector<std::string>& paths, std::vector<std::string>& jars) {
    for (const std::string& path : paths) {
        if (FileUtils::isRegularFile(path) &&
            std::find(jars.begin(), jars.end(), path) == jars.end()) {
            jars.push_back(path);
        }
    }
}

} // namespace

namespace CheckParts {

std::vector<std::string> applicationJars(const BundleFiles& files, const tstring_array& jvmArgs) {
    const JvmView view = readJvmArgs(jvmArgs);
    std::vector<std::string> jars;
    if (view.kind == JvmView::JAR) {
        addJars({asTheFinderStarts(view.main)}, jars);
    }
    tstring_array fromTheFinder;
    const tstring_array given = entriesOf(view.classPath.value_or(""));
    std::transform(given.begin(), given.end(), std::back_inserter(fromTheFinder),
                   asTheFinderStarts);
    for (const std::string& entry : ClassPathCollector(files, fromTheFinder).follow().entries) {
        addJars(pathsOf(files, entry), jars);
    }
    for (const std::string& entry : entriesOf(view.modulePath.value_or(""))) {
        const std::string path = asTheFinderStarts(entry);
        addJars(isDirectory(path) ? filesIn(files, path) : std::vector<std::string>{path}, jars);
    }
    return jars;
}

void checkMain(const CheckContext& context) {
    checkMainClassSpelling(context);
    checkMainClassAndJar(context);
    const JvmView view = readJvmArgs(context.jvmArgs);
    switch (view.kind) {
    case JvmView::NOTHING:
        context.add(0, Severity::ERROR, "no-main",
                    "nothing to run: no app.mainclass, app.mainjar or app.mainmodule, and no main "
                    "class, -jar or -m in java-options");
        break;
    case JvmView::CLASS:
        checkMainClass(context, view);
        break;
    case JvmView::JAR:
        checkMainJar(context, view);
        break;
    case JvmView::MODULE:
        checkMainModule(context, view);
        break;
    }
}

} // namespace CheckParts
