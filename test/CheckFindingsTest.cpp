// applauncher-check on a table of bundles, each with one mistake a packager makes (or none):
// the status it must give and the kinds and severities of its findings, in report order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include "CheckTool.h"
#include "JavaFixtures.h"
#include "Patterns.h"
#include "TempDir.h"
#include "applauncher/cds/ClassDataSharing.h"
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Builds application bundles on disk, runs applauncher-check on them as a separate process and
// compares its exit status, JSON report and, in places, its text and error output with fixed
// expectations. A table drives the first test: one loop builds a bundle, applies the row's change,
// runs the check and compares. The later tests cover class-data sharing, the --load option and the
// processes a library leaves behind, which are looked up in /proc. The order is the same
// throughout: prepare the starting bundle, write its configuration, make the changes, run the
// check, then read the report.
const std::string startingCfg = "[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n";

// One row of the table. It is an aggregate filled by position, so a row that needs a late field
// must give every field before it, with nullptr or {} as a placeholder. Adding or moving a field
// shifts the meaning of the rows; a new one belongs at the end, with a default.
struct Case {
    const char* name;
    // Rows often extend startingCfg, which ends in a newline with [Application] still open. An
    // appended "app.cds=off\n" is therefore one more property of that section, while a row that
    // adds JVM options must open [JavaOptions] itself.
    std::string cfg;
    int status;
    // The list is compared as a whole: a missing, extra or reordered finding fails the row, and a
    // kind that is reported twice must stand here twice.
    std::vector<std::string> findings; // "<severity> <kind>"
    // Changes to the bundle after prepareStartingBundle.
    std::function<void(const Bundle&)> prepare = nullptr;
    // These go before --json and the path on the command line, so only options of the check belong
    // here.
    std::vector<std::string> options = {};
    std::map<std::string, std::optional<std::string>> env = {};
    // A text one finding's message must hold; <root> stands for the bundle's root.
    std::string message = "";
    // What to check instead of the bundle itself.
    std::function<std::string(const Bundle&)> target = nullptr;
    // Handed to the constructor of Bundle, so that a row can influence the path the bundle lies
    // under. The row with "Apps:Old" uses it to get a ':' into that path, which the configuration
    // alone could not do.
    std::string parent = "";
};

void useRuntimeLibrary(const Bundle& bundle, const std::string& library) {
    bundle.installRuntime(library);
}

// Flattens the report into strings that can be compared with Case::findings. The array is called
// "warnings" but holds errors and notes too, so the severity is part of each string. The report is
// const, and operator[] of a const json object requires the key to exist; a value that is not a
// string makes get throw.
std::vector<std::string> findingsOf(const nlohmann::json& report) {
    std::vector<std::string> result;
    for (const nlohmann::json& finding : report["warnings"]) {
        result.push_back(finding["severity"].get<std::string>() + " " +
                         finding["kind"].get<std::string>());
    }
    return result;
}

// A plain substring search over the messages, case-sensitive and without regard to which finding
// holds the text. An empty text would match the first message there is, which is why the table's
// loop skips rows without one.
bool anyMessageHolds(const nlohmann::json& report, const std::string& text) {
    for (const nlohmann::json& finding : report["warnings"]) {
        if (finding["message"].get<std::string>().find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A bundle whose Contents/runtime, emptied and then prepared so, holds no launcher library: the
// one error, and its whole message.
Case withoutLauncherLibrary(const char* name, const std::function<void(const Bundle&)>& prepare,
                            const std::string& message) {
    // The fields follow the order of Case, with {} for options and env so that the message lands
    // in its place. The lambda captures prepare by value: the parameter is a reference that ends
    // with this call, while the returned row is run much later.
    return {name,
            startingCfg,
            1,
            {"error runtime-library-not-found"},
            [prepare](const Bundle& b) {
                // Removes the directory itself and not only its contents, so prepare starts
                // without any Contents/runtime. This is what lets the row with an empty lambda
                // stand for a missing runtime, and why the row for an empty one has to create the
                // directory again.
                fs::remove_all(b.root + "/Contents/runtime");
                prepare(b);
            },
            {},
            {},
            message};
}

// The common start of two messages. It ends in "; " so that a row can append what was found, such
// as "Contents/runtime is empty". Like startingCfg it must be defined above the table: objects of
// one source file are initialised in the order of their definitions, and the table copies these
// strings while it is built.
const std::string bundleARuntime =
    "Contents/runtime holds no Contents/Home/lib/libjli.dylib: the packager bundles a runtime with "
    "its Java home at Contents/runtime/Contents/Home, or names one with app.runtime; ";
// The common end of the messages, with its own leading "; ". The row without any Contents/runtime
// leaves it out, as its message has no list of tried paths.
const std::string triedInOwnRuntime =
    "; tried <root>/Contents/runtime/Contents/Home/lib/libjli.dylib, "
    "<root>/Contents/runtime/Contents/Home/lib/jli/libjli.dylib";

// In these rows status 1 goes with at least one error, 2 with warnings but no error, and 0 with
// nothing or notes alone. The findings show how one mistake leads to others: a byte-order mark
// before [Application] spoils that header, so the header and the two properties below it give
// three outside-section warnings, and then no main class is left. With a comment in front, the
// mark spoils only that comment, which gives one such warning, and the application still starts.
const Case cases[] = {
    // What starts, and what only looks wrong.
    {"starts", startingCfg, 0, {}},
    {"main class in a JAR",
     "[Application]\napp.classpath=$APPDIR/app.jar\napp.mainclass=demo.App\n",
     0,
     {},
     [](const Bundle& b) {
         // The class is just the byte "x", no real class file. The row expects no finding, so what
         // counts is the name of the entry: demo.App has to be there as demo/App.class.
         writeJar(b.appDir + "/app.jar", {{"demo/App.class", "x"}});
     }},
    {"main class in a JAR of a class path wildcard",
     "[Application]\napp.classpath=$APPDIR/lib/*\napp.mainclass=demo.App\n",
     0,
     {},
     [](const Bundle& b) {
         writeJar(b.appDir + "/lib/main.jar", {{"demo/App.class", "x"}});
     }},
    {"main class in a JAR that a class path JAR names",
     "[Application]\napp.classpath=$APPDIR/app.jar\napp.mainclass=demo.App\n",
     0,
     {},
     [](const Bundle& b) {
         // app.jar holds nothing but a manifest, so the class can come only through its
         // Class-Path. An entry there is relative to the directory of the JAR that names it:
         // lib/main.jar becomes $APPDIR/lib/main.jar, the JAR written next.
         writeJar(b.appDir + "/app.jar",
                  {{"META-INF/MANIFEST.MF",
                    "Manifest-Version: 1.0\r\nClass-Path: lib/main.jar\r\n\r\n"}});
         writeJar(b.appDir + "/lib/main.jar", {{"demo/App.class", "x"}});
     }},
    {"main class and class path in java-options",
     "[JavaOptions]\njava-options=-cp\njava-options=$APPDIR\njava-options=demo.Main\n",
     0,
     {}},
    {"main JAR",
     "[Application]\napp.mainjar=$APPDIR/app.jar\n",
     0,
     {},
     [](const Bundle& b) {
         // The configuration names no main class. It has to be read from the manifest of the main
         // JAR and then found in that same JAR, hence the two entries.
         writeJar(b.appDir + "/app.jar",
                  {{"META-INF/MANIFEST.MF", manifestText("demo.App")}, {"demo/App.class", "x"}});
     }},
    {"main JAR whose manifest ends its lines with carriage returns",
     "[Application]\napp.mainjar=$APPDIR/app.jar\n",
     0,
     {},
     [](const Bundle& b) {
         // A lone carriage return is a valid line end in a manifest. The first of the two at the
         // end closes the Main-Class line, the second makes the empty line that ends the main
         // section. A reader that splits at '\n' alone would see one long line and no Main-Class.
         writeJar(b.appDir + "/app.jar",
                  {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\rMain-Class: demo.App\r\r"},
                   {"demo/App.class", "x"}});
     }},
    {"main module in the module path",
     "[Application]\napp.modulepath=$APPDIR/mods\napp.mainmodule=demo.app/demo.App\n",
     0,
     {},
     [](const Bundle& b) {
         fs::create_directories(b.appDir + "/mods");
         // The file name alone would give the automatic module name "app", since "-1.0" counts as
         // a version. The module demo.app can therefore be found only through the name in
         // module-info.class.
         writeJar(b.appDir + "/mods/app-1.0.jar",
                  {{"module-info.class", moduleInfoClass("demo.app")}});
     }},
    {"main module of an automatic JAR",
     "[Application]\napp.modulepath=$APPDIR/demo-app-2.1.jar\napp.mainmodule=demo.app\n",
     0,
     {},
     [](const Bundle& b) {
         // Without a module-info.class the name comes from the file: "demo-app-2.1" loses its
         // version "-2.1", and the remaining '-' becomes '.', which gives demo.app. The module
         // path here names the JAR itself, not a directory that holds it.
         writeJar(b.appDir + "/demo-app-2.1.jar", {{"a/B.class", "x"}});
     }},
    {"main module in the runtime image",
     "[Application]\napp.mainmodule=demo.app\n",
     0,
     {},
     [](const Bundle& b) {
         // No module path is set, so the space-separated MODULES list of the runtime's release
         // file is the one place that names demo.app.
         writeFile(b.root + "/Contents/runtime/Contents/Home/release",
                   "JAVA_VERSION=\"17\"\nMODULES=\"java.base demo.app\"\n");
     }},
    {"crashing constructors are never run without --load",
     startingCfg,
     0,
     {},
     [](const Bundle& b) { useRuntimeLibrary(b, HOSTILE_JLI_CRASH); }},
    {"--load of a good library", startingCfg, 0, {}, nullptr, {"--load"}},

    // Section 1: what the launcher could not load.
    {"--load: constructors crash",
     startingCfg,
     1,
     {"error load-failed"},
     [](const Bundle& b) { useRuntimeLibrary(b, HOSTILE_JLI_CRASH); },
     {"--load"},
     {},
     "crashed the process with signal 11"},
    {"--load: constructors exit",
     startingCfg,
     1,
     {"error load-failed"},
     [](const Bundle& b) { useRuntimeLibrary(b, HOSTILE_JLI_EXIT); },
     {"--load"},
     {},
     "ended the process with status 3"},
    {"--load: constructors hang",
     startingCfg,
     1,
     {"error load-failed"},
     [](const Bundle& b) { useRuntimeLibrary(b, HOSTILE_JLI_HANG); },
     {"--load"},
     {{"KELVOR_CHECK_LOAD_LIMIT", "1"}},
     "did not finish within 1 second"},
    {"no JLI_Launch",
     startingCfg,
     1,
     {"error no-entry-point"},
     [](const Bundle& b) { useRuntimeLibrary(b, STAND_IN_JLI_WITHOUT_ENTRY); }},
    {"library of another architecture",
     startingCfg,
     1,
     {"error architecture-mismatch"},
     [](const Bundle& b) { writeAarch64LibraryHeader(b.defaultRuntimeLibrary()); }},

    // Section 2: what will not start.
    {"nothing to run", "[Application]\napp.classpath=$APPDIR\n", 1, {"error no-main"}},
    {"main class not in the class path",
     "[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Other\n",
     1,
     {"error main-class-not-found"},
     nullptr,
     {},
     {},
     "demo/Other.class"},
    {"the last -cp of java-options wins",
     startingCfg + "[JavaOptions]\njava-options=-cp\njava-options=$APPDIR/lib\n",
     1,
     {"error main-class-not-found"},
     [](const Bundle& b) { fs::create_directories(b.appDir + "/lib"); }},
    {"no class path at all",
     "[Application]\napp.mainclass=demo.Main\n",
     1,
     {"error main-class-not-found"},
     nullptr,
     {},
     {},
     "no class path is given"},
    {"main JAR without Main-Class",
     "[Application]\napp.mainjar=$APPDIR/app.jar\n",
     1,
     {"error no-main-class-in-manifest"},
     [](const Bundle& b) {
         writeJar(b.appDir + "/app.jar", {{"META-INF/MANIFEST.MF", manifestText("")}});
     }},
    {"main JAR missing",
     "[Application]\napp.mainjar=$APPDIR/app.jar\n",
     1,
     {"error main-jar-unreadable"}},
    {"main module nowhere",
     "[Application]\napp.modulepath=$APPDIR/mods\napp.mainmodule=demo.app/demo.App\n",
     1,
     {"error main-module-not-found"},
     [](const Bundle& b) {
         // Both places where a module could be found are filled, but with other names: the JAR
         // declares "other", and the release file lists java.base alone. The error thus comes from
         // a search that found modules, not from a missing directory.
         writeJar(b.appDir + "/mods/other.jar", {{"module-info.class", moduleInfoClass("other")}});
         writeFile(b.root + "/Contents/runtime/Contents/Home/release", "MODULES=\"java.base\"\n");
     }},
    {"byte-order mark before [Application]",
     "\xEF\xBB\xBF" + startingCfg,
     1,
     {"error byte-order-mark", "warning outside-section", "warning outside-section",
      "warning outside-section", "error no-main"}},
    {"byte-order mark before a comment",
     "\xEF\xBB\xBF; packaged\n" + startingCfg,
     2,
     {"warning byte-order-mark", "warning outside-section"}},
    {"main class with spaces",
     "[Application]\napp.classpath=$APPDIR\napp.mainclass= demo.Main\n",
     1,
     {"error malformed-main-class", "error main-class-not-found"}},
    {"main class in quotes",
     "[Application]\napp.classpath=$APPDIR\napp.mainclass=\"demo.Main\"\n",
     1,
     {"error malformed-main-class", "error main-class-not-found"}},
    {"executable and configuration named apart",
     startingCfg,
     1,
     {"error configuration-not-found"},
     [](const Bundle& b) { fs::rename(b.executable, b.root + "/Contents/MacOS/DemoApp"); },
     {},
     {},
     "the launcher reads the configuration named after its executable, "
     "\"<root>/Contents/app/DemoApp.cfg\", which does not exist; the application directory "
     "holds Demo.cfg: rename one of the two"},
    {"launcher not executable",
     startingCfg,
     1,
     {"error launcher-not-executable"},
     [](const Bundle& b) {
         // fs::permissions replaces the whole mode by default, so this leaves read and write for
         // the owner and takes away every execute bit.
         fs::permissions(b.executable, fs::perms::owner_read | fs::perms::owner_write);
     }},
    {"no runtime library",
     startingCfg,
     1,
     {"error runtime-library-not-found"},
     [](const Bundle& b) { fs::remove(b.defaultRuntimeLibrary()); },
     {},
     {},
     "tried <root>/Contents/runtime/Contents/Home/lib/libjli.dylib, "
     "<root>/Contents/runtime/Contents/Home/lib/jli/libjli.dylib"},
    withoutLauncherLibrary(
        "no Contents/runtime at all", [](const Bundle&) {},
        "the bundle has no Contents/runtime: the packager bundles a runtime there, or names one "
        "with app.runtime"),
    withoutLauncherLibrary(
        "a Java home as Contents/runtime",
        [](const Bundle& b) { writeFile(b.root + "/Contents/runtime/lib/libjli.dylib", "x"); },
        "Contents/runtime holds no Contents/Home/lib/libjli.dylib: it holds "
        "lib/libjli.dylib directly, as a Java home does, where the launcher "
        "wants a runtime that holds its Java home as Contents/Home; move what "
        "it holds into Contents/runtime/Contents/Home" +
            triedInOwnRuntime),
    withoutLauncherLibrary(
        "a runtime whose Java home lacks its lib",
        [](const Bundle& b) {
            // These paths leave three names directly in the Java home: bin, conf and release. The
            // expected message lists exactly those, in alphabetical order and without what lies
            // below them, so a change here needs the same change in the message.
            for (const char* name : {"bin/java", "conf/security", "release"}) {
                writeFile(b.root + "/Contents/runtime/Contents/Home/" + name, "x");
            }
        },
        bundleARuntime + "Contents/runtime/Contents/Home holds bin, conf, release" +
            triedInOwnRuntime),
    withoutLauncherLibrary(
        "an empty Contents/runtime",
        [](const Bundle& b) { fs::create_directories(b.root + "/Contents/runtime"); },
        bundleARuntime + "Contents/runtime is empty" + triedInOwnRuntime),
    {"a Linux runtime",
     startingCfg,
     1,
     {"error runtime-library-not-found"},
     [](const Bundle& b) {
         // Only the name changes and the library's content stays as it was, so the row tests that
         // the check notices a libjli.so where it wants libjli.dylib and offers a link between the
         // two.
         fs::rename(b.defaultRuntimeLibrary(),
                    b.root + "/Contents/runtime/Contents/Home/lib/libjli.so");
     },
     {},
     {},
     "make the link with: ln -s libjli.so <root>/Contents/runtime/Contents/Home/lib/libjli.dylib"},
    {"app.runtime at Contents/Home",
     startingCfg + "app.runtime=$ROOTDIR/Contents/runtime/Contents/Home\n",
     1,
     {"error runtime-library-not-found"},
     nullptr,
     {},
     {},
     "did you mean \"<root>/Contents/runtime\"?"},
    {"app.runtime at a Java home",
     startingCfg + "app.runtime=$ROOTDIR/jdk\n",
     1,
     {"error runtime-library-not-found"},
     [](const Bundle& b) { writeFile(b.root + "/jdk/lib/libjli.dylib", "x"); },
     {},
     {},
     "\"<root>/jdk\" is a Java home"},

    // Section 3: what makes a start depend on chance.
    {"main class and main JAR",
     startingCfg + "app.mainjar=$APPDIR/app.jar\n",
     2,
     {"warning main-class-and-main-jar"}},
    {"main class and main JAR, class missing",
     "[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Other\napp.mainjar=$APPDIR/a.jar\n",
     1,
     {"error main-class-not-found", "warning main-class-and-main-jar"}},
    {"launcher outside Contents/MacOS",
     startingCfg,
     2,
     {"warning launcher-outside-macos"},
     [](const Bundle& b) {
         // The launcher is copied, not moved, so the bundle keeps its proper one. That is why this
         // row also sets target: only when the check is pointed at the copy does it judge a
         // launcher outside Contents/MacOS.
         fs::create_directories(b.root + "/Contents/bin");
         fs::copy_file(b.executable, b.root + "/Contents/bin/Demo");
     },
     {},
     {},
     "",
     [](const Bundle& b) { return b.root + "/Contents/bin/Demo"; }},
    {"several options in one value",
     startingCfg + "[JavaOptions]\njava-options=-Xmx1g -Xms1g\n",
     2,
     {"warning several-options"}},
    {"quoted option",
     startingCfg + "[JavaOptions]\njava-options=-Dname=\"a b\"\n",
     2,
     {"warning quoted-option"}},
    // Quotes around the whole option: the JVM takes it for the main class.
    {"quoted whole option",
     startingCfg + "[JavaOptions]\njava-options=\"-Dname=a b\"\n",
     1,
     {"error main-class-not-found", "warning quoted-option"}},
    // Judged from "/", where the Finder starts the app.
    {"relative class path",
     "[Application]\napp.classpath=lib/app.jar\napp.mainclass=demo.Main\n",
     1,
     {"warning relative-path", "error main-class-not-found"},
     nullptr,
     {},
     {},
     "from there \"lib/app.jar\" is \"/lib/app.jar\", which does not exist"},
    {"class path under ${APPDIR}, which is no macro",
     "[Application]\napp.classpath=${APPDIR}\napp.mainclass=demo.Main\n",
     1,
     {"warning unknown-macro", "warning relative-path", "error main-class-not-found"}},
    {"relative module path",
     "[Application]\napp.modulepath=mods\napp.mainmodule=demo.app\n",
     2,
     {"warning relative-path"}},
    {"relative main JAR", "[Application]\napp.mainjar=app.jar\n", 2, {"warning relative-path"}},
    {"relative splash", startingCfg + "app.splash=splash.png\n", 2, {"warning relative-path"}},
    {"missing class path entry",
     "[Application]\napp.classpath=$APPDIR:$APPDIR/gone.jar\napp.mainclass=demo.Main\n",
     2,
     {"warning missing-file"}},
    {"class path entry that is a loop of links",
     "[Application]\napp.classpath=$APPDIR/loop:$APPDIR\napp.mainclass=demo.Main\n",
     2,
     {"warning missing-file"},
     [](const Bundle& b) { fs::create_symlink("loop", b.appDir + "/loop"); }},
    {"module path entry that is a loop of links",
     "[Application]\napp.modulepath=$APPDIR/loop\napp.mainmodule=demo.app\n",
     2,
     {"warning missing-file"},
     [](const Bundle& b) { fs::create_symlink("loop", b.appDir + "/loop"); }},
    // The class path $APPDIR falls apart at the ':'.
    {"':' in the install path",
     startingCfg,
     1,
     {"warning missing-file", "warning relative-path", "error main-class-not-found",
      "warning colon-in-path"},
     nullptr,
     {},
     {},
     "",
     nullptr,
     "Apps:Old"},
    {"JAVA_TOOL_OPTIONS",
     startingCfg,
     2,
     {"warning runtime-environment"},
     nullptr,
     {},
     {{"JAVA_TOOL_OPTIONS", "-Xint"}}},
    {"_JAVA_OPTIONS",
     startingCfg,
     2,
     {"warning runtime-environment"},
     nullptr,
     {},
     {{"_JAVA_OPTIONS", ""}}},

    // Notes: no effect on the status.
    {"properties without effect",
     startingCfg + "app.memory=512m\napp.version=1.0\n",
     0,
     {"note no-effect", "note no-effect"}},
    {"no class-data archive",
     startingCfg,
     0,
     {"note no-cds-archive"},
     [](const Bundle& b) { fs::remove(classDataArchive(b)); }},
    {"class-data value with another letter case",
     startingCfg + "app.cds=Auto\n",
     2,
     {"warning cds-value"}},
    {"class-data sharing off", startingCfg + "app.cds=auto\napp.cds=off\n", 0, {}},
    {"JDK_JAVA_OPTIONS",
     startingCfg,
     0,
     {"note ignored-environment"},
     nullptr,
     {},
     {{"JDK_JAVA_OPTIONS", "-Xint"}}},

    // Section 4: how to fix it.
    {"misspelt property",
     startingCfg + "app.mainclas=demo.Main\n",
     2,
     {"warning unknown-property"},
     nullptr,
     {},
     {},
     "did you mean \"app.mainclass\"?"},
    // The JVM would take the first argument for the main class.
    {"misspelt main class with default arguments",
     "[Application]\napp.classpath=$APPDIR\napp.mainclas=demo.Greeter\n"
     "[ArgOptions]\narguments=the packager\narguments=--verbose\n",
     1,
     {"warning unknown-property", "error no-main"},
     nullptr,
     {},
     {},
     "no app.mainclass is set, so the launcher would run the first argument, \"the packager\", "
     "as the main class: the key \"app.mainclas\" is misspelt; did you mean \"app.mainclass\"?"},
    {"main class key with a space before its = with default arguments",
     "[Application]\napp.classpath=$APPDIR\napp.mainclass =demo.Greeter\n"
     "[ArgOptions]\narguments=the packager\n",
     1,
     {"warning name-with-spaces", "error no-main"},
     nullptr,
     {},
     {},
     "no app.mainclass is set, so the launcher would run the first argument, \"the packager\", "
     "as the main class: the key \"app.mainclass \" has spaces around its name; write "
     "\"app.mainclass\""},
    {"no main class with default arguments",
     "[Application]\napp.classpath=$APPDIR\n[ArgOptions]\narguments=demo.Greeter\n",
     1,
     {"error no-main"},
     nullptr,
     {},
     {},
     "no app.mainclass is set, so the launcher would run the first argument, \"demo.Greeter\", "
     "as the main class"},
    {"misspelt section",
     startingCfg + "[JavaOption]\n",
     2,
     {"warning unknown-section"},
     nullptr,
     {},
     {},
     "did you mean \"JavaOptions\"?"},
    {"misspelt macro",
     startingCfg + "app.splash=${APPDIR}/s.png\n",
     2,
     {"warning unknown-macro", "warning relative-path"},
     nullptr,
     {},
     {},
     "did you mean \"$APPDIR\"?"},
    {"carriage returns",
     "[Application]\r\napp.classpath=$APPDIR\r\napp.mainclass=demo.Main\r\n",
     1,
     {"warning carriage-return", "warning missing-file", "error main-class-not-found"},
     nullptr,
     {},
     {},
     "dos2unix"},
};

// Takes the rows one after another, each with a bundle of its own, so that no change leaks into
// the next. The EXPECT checks let the loop go on after a mismatch, and the output of the check is
// printed with most of them to show what it found instead.
TEST(CheckFindingsTest, EachBundleGetsItsStatusAndFindings) {
    for (const Case& c : cases) {
        // The rows share the same lines of code, so a failure could not be told apart without the
        // row's name.
        SCOPED_TRACE(c.name);
        const Bundle bundle("Demo", c.parent);
        prepareStartingBundle(bundle);
        bundle.writeConfig(c.cfg);
        // The change comes last because it works on what the steps before have made: rows delete
        // the runtime library, rename the executable or remove the class-data archive, and all of
        // these must exist by then.
        if (c.prepare) {
            c.prepare(bundle);
        }
        // The row is const, so its options are copied before --json and the path are added. The
        // path is the bundle's root unless the row chooses another target.
        std::vector<std::string> options = c.options;
        options.push_back("--json");
        options.push_back(c.target ? c.target(bundle) : bundle.root);
        const ProcessResult r = runCheck(options, c.env);
        // ASSERT leaves the whole test, not just this row: after a timeout the output may be cut
        // off and would not be worth parsing.
        ASSERT_FALSE(r.timedOut);
        // Comes before the parse on purpose. If the check printed an error in place of a report,
        // parse throws and ends the test, and the text on stderr has been shown by then.
        EXPECT_EQ(r.err, "");
        const nlohmann::json report = nlohmann::json::parse(r.out);
        EXPECT_EQ(r.exitStatus, c.status) << r.out;
        // The status is given twice, as exit status and inside the report, and the two must agree
        // for scripts that read only one of them.
        EXPECT_EQ(report["status"].get<int>(), c.status);
        EXPECT_EQ(findingsOf(report), c.findings) << r.out;
        if (!c.message.empty()) {
            // The path of the bundle is known only at run time, so <root> is filled in here, in
            // each place where the message has it.
            EXPECT_TRUE(anyMessageHolds(report, replaceAll(c.message, "<root>", bundle.root)))
                << r.out;
        }
    }
}

} // namespace

namespace {

// With "app.cds=auto" the report tells where the archive of the application lies, whether it is
// there and whole, and which options a start gets; without it, nothing.
TEST(CheckClassDataTest, ReportsTheArchiveAStartWouldUse) {
    const Bundle bundle("Demo");
    prepareStartingBundle(bundle);
    // Names the Java version of the runtime in its release file, in place of whatever the starting
    // bundle has there.
    writeFile(bundle.root + "/Contents/runtime/Contents/Home/release",
              "JAVA_VERSION=\"17.0.15\"\n");
    writeJar(bundle.appDir + "/app.jar", {{"demo/App.class", "x"}});
    const std::string cfg =
        "[Application]\napp.classpath=$APPDIR/app.jar\napp.mainclass=demo.App\n";
    // A home of its own, apart from the bundle, starts out empty. This is what gives the later
    // test that no .cache appeared its meaning.
    const TempDir home;
    // XDG_CACHE_HOME gets no value, because a value from the tester's own environment would take
    // the place of $HOME/.cache, where the expected paths lie.
    const std::map<std::string, std::optional<std::string>> env = {
        {"HOME", home.path()}, {"XDG_CACHE_HOME", std::nullopt}};

    bundle.writeConfig(cfg);
    // The parsed report is a temporary that is not const, and there operator[] yields null for a
    // missing key. The test therefore passes both for a null entry and for none at all.
    EXPECT_TRUE(
        nlohmann::json::parse(runCheck({"--json", bundle.root}, env).out)["classDataSharing"]
            .is_null());

    bundle.writeConfig(cfg + "app.cds=auto\n");
    const ProcessResult r = runCheck({"--json", bundle.root}, env);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const nlohmann::json report = nlohmann::json::parse(r.out);
    const nlohmann::json& state = report["classDataSharing"];
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    // Only the beginning is compared, as the rest of the directory name after "Demo-" is not
    // spelled out here.
    EXPECT_EQ(state["archive"].get<std::string>().rfind(home.path() + "/.cache/Demo-", 0), 0u)
        << r.out;
    EXPECT_FALSE(state["exists"].get<bool>());
    EXPECT_FALSE(state["matches"].get<bool>());
    EXPECT_TRUE(state["runtimeHasBaseArchive"].get<bool>());
    // Must be an ASSERT: back() in the next line is undefined on an empty array.
    ASSERT_FALSE(state["options"].empty()) << r.out;
    // Relies on the class-list option being the last one; an option added after it would break
    // this test.
    const std::string written = state["options"].back().get<std::string>();
    EXPECT_EQ(written.rfind("-XX:DumpLoadedClassList=" + home.path() + "/.cache/Demo-", 0), 0u)
        << written;
    EXPECT_EQ(state["decision"].get<std::string>(), "record");
    EXPECT_EQ(state["reason"].get<std::string>(),
              "no archive yet: this start records its classes for one built after it");
    EXPECT_TRUE(state["buildMarker"].is_null());
    // The command line the check shows holds the same options.
    const std::vector<std::string> jvmArgs =
        report["jvmCommandLine"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(jvmArgs.begin(), jvmArgs.end(), written), jvmArgs.end()) << r.out;
    // Looking changes nothing: no archive directory was made.
    EXPECT_FALSE(fs::exists(home.path() + "/.cache"));

    // The same bundle again without --json: the text form must tell the same archive path and the
    // same decision.
    const ProcessResult text = runCheck({bundle.root}, env);
    EXPECT_NE(text.out.find("Class-data archive: " + home.path() + "/.cache/Demo-"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Class-data sharing: record: no archive yet"), std::string::npos)
        << text.out;
}

// The same decision as the launcher's, with the reason: a failed build's marker, and a feature
// that stays off, which is a note.
TEST(CheckClassDataTest, ReportsWhyAStartNeitherRecordsNorMaps) {
    const Bundle bundle("Demo");
    prepareStartingBundle(bundle);
    writeFile(bundle.root + "/Contents/runtime/Contents/Home/release",
              "JAVA_VERSION=\"17.0.15\"\n");
    // Here the home is the one that belongs to the bundle. The test writes a marker into its cache
    // further down, where the check has to find it.
    const std::map<std::string, std::optional<std::string>> env = {
        {"HOME", bundle.home}, {"XDG_CACHE_HOME", std::nullopt}};
    // An agent among the JVM options rules out an archive although app.cds=auto asks for one. The
    // exit status is not compared in this test, only what the report says about class-data
    // sharing.
    bundle.writeConfig("[Application]\napp.mainclass=demo.App\napp.classpath=$APPDIR/app.jar\n"
                       "app.cds=auto\n[JavaOptions]\njava-options=-javaagent:/agent.jar\n");
    const nlohmann::json off = nlohmann::json::parse(runCheck({"--json", bundle.root}, env).out);
    EXPECT_EQ(off["classDataSharing"]["decision"].get<std::string>(), "none");
    EXPECT_EQ(off["classDataSharing"]["reason"].get<std::string>(),
              "the JVM options hold \"-javaagent:/agent.jar\", which starts an agent, which no "
              "archive build accepts");
    const nlohmann::json& findings = off["warnings"];
    // Searches instead of comparing the whole list, since other findings may stand beside this
    // one. Kind and severity must match in the same finding.
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [](const nlohmann::json& f) {
        return f["kind"].get<std::string>() == "cds-no-effect" &&
               f["severity"].get<std::string>() == "note";
    })) << ::testing::PrintToString(off["warnings"].size());

    bundle.writeConfig(
        "[Application]\napp.mainclass=demo.App\napp.classpath=$APPDIR/app.jar\napp.cds=auto\n");
    // Uses the launcher's own function for the directory name, so the marker lands where a start
    // of this bundle would look.
    const std::string dir =
        bundle.home + "/.cache/" + ClassDataSharing::directoryName(bundle.root, bundle.executable);
    // A first run without a marker, made only to learn the file name: its last option carries the
    // path of the class list, and the marker's name is derived from that.
    const nlohmann::json recording =
        nlohmann::json::parse(runCheck({"--json", bundle.root}, env).out);
    const std::string list = recording["classDataSharing"]["options"].back().get<std::string>();
    // Takes what follows the last '/', which is the bare file name of the class list, and keeps
    // its first 22 characters. The marker below uses 21 of them and then adds ".failed".
    const std::string prefix = list.substr(list.rfind('/') + 1, 22);
    // The directory has to be made here, because the run before only reported and created nothing.
    fs::create_directories(dir);
    // Sets the mode of each directory on the way to exactly read, write and search for the owner,
    // so that the result does not depend on the umask the tests run under.
    fs::permissions(bundle.home, fs::perms::owner_all);
    fs::permissions(bundle.home + "/.cache", fs::perms::owner_all);
    fs::permissions(dir, fs::perms::owner_all);
    // The two lines come back as separate fields: "status 3" as the number 3 in
    // buildMarker.status, and the line after it as buildMarker.firstLine. With the marker in place
    // the decision changes from recording to "none", and the list of options is empty.
    writeFile(dir + "/" + prefix.substr(0, 21) + ".failed", "status 3\nError: dump failed\n");
    const nlohmann::json marked = nlohmann::json::parse(runCheck({"--json", bundle.root}, env).out);
    const nlohmann::json& state = marked["classDataSharing"];
    EXPECT_EQ(state["decision"].get<std::string>(), "none");
    EXPECT_EQ(state["buildMarker"]["status"].get<int>(), 3);
    EXPECT_EQ(state["buildMarker"]["firstLine"].get<std::string>(), "Error: dump failed");
    EXPECT_TRUE(state["options"].empty());
}

} // namespace

namespace {

// The report of `--load` on a bundle whose launcher library is `library`.
nlohmann::json loadReport(const Bundle& bundle, const std::string& library,
                          const std::map<std::string, std::optional<std::string>>& env = {}) {
    prepareStartingBundle(bundle);
    bundle.writeConfig(startingCfg);
    // Comes after prepareStartingBundle so that the given library is the one in place when the
    // check runs.
    useRuntimeLibrary(bundle, library);
    const ProcessResult r = runCheck({"--load", "--json", bundle.root}, env);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns one. If the output is not JSON, the parse at the end throws and fails
    // the test anyway.
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, 0) << "the check itself was killed";
    EXPECT_EQ(r.err, "");
    return nlohmann::json::parse(r.out);
}

// The session of process `pid` while it runs; nothing once it has gone or is a zombie.
std::optional<pid_t> sessionWhileRunning(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The line reads "pid (name) state parent group session ...", and the name may itself hold
    // blanks and parentheses. Reading on from the last ')' avoids that: "42 (a) b) S 1 42 40"
    // leaves " S 1 42 40", so the state is S, the parent 1, the group 42 and the session 40.
    const size_t close = stat.rfind(')');
    std::istringstream fields(close != std::string::npos ? stat.substr(close + 1) : "");
    char state = 'Z';
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    // If the text was empty or cut short, the extraction fails, and the process counts as gone
    // just like a zombie.
    if (!(fields >> state >> parent >> group >> session) || state == 'Z') {
        return std::nullopt;
    }
    return session;
}

// Whether process `pid` still runs (a zombie does not).
bool isRunning(pid_t pid) {
    return sessionWhileRunning(pid).has_value();
}

// The process ids that a fixture wrote to `pidFile`, one a line.
std::vector<pid_t> pidsIn(const std::string& pidFile) {
    std::istringstream lines(readFile(pidFile));
    std::vector<pid_t> pids;
    // Stops at the end of the file or at the first thing that is not a number, so an empty file
    // gives an empty list.
    for (pid_t pid = 0; lines >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

// The running processes whose id or session is one of `pids`: what a fixture left alive.
std::vector<pid_t> stillRunning(const std::vector<pid_t>& pids) {
    std::vector<pid_t> running;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Besides the processes, /proc has entries such as "self" and "meminfo". Only names made
        // of digits alone are process ids, and std::stoi below depends on that.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        const std::optional<pid_t> session = sessionWhileRunning(pid);
        // A process may end between the listing and the reading of its stat, and then there is no
        // session. The session is compared as well as the id because it carries the id of the
        // process that opened it: a descendant that never wrote its own id is still found through
        // a listed session leader.
        if (session && (std::count(pids.begin(), pids.end(), pid) != 0 ||
                        std::count(pids.begin(), pids.end(), *session) != 0)) {
            running.push_back(pid);
        }
    }
    return running;
}

// Constructors that end the loading process's descriptors, its parent or its group: the check
// outlives them all and tells what the load did.
TEST(CheckLoadTest, WhatTheConstructorsDidIsTheVerdict) {
    // Hides the Case of the table above within this test. The message here is only the tail that
    // follows the path of the library, which is why it starts with a blank.
    const struct Case {
        const char* name;
        std::string library;
        std::string message;
    } cases[] = {
        {"close every descriptor and wait", HOSTILE_JLI_CLOSE_AND_WAIT,
         " did not finish within 1 second"},
        {"kill their parent", HOSTILE_JLI_KILL_PARENT,
         " killed the process that started it with signal 9"},
        {"kill their process group", HOSTILE_JLI_KILL_GROUP,
         " killed the process that started it with signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bundle bundle;
        // The limit of one second keeps the row that waits for ever short, and its expected
        // message names that same limit.
        const nlohmann::json report =
            loadReport(bundle, c.library, {{"KELVOR_CHECK_LOAD_LIMIT", "1"}});
        EXPECT_EQ(report["status"].get<int>(), 1);
        EXPECT_EQ(findingsOf(report), std::vector<std::string>{"error load-failed"});
        const std::string library =
            bundle.root + "/Contents/runtime/Contents/Home/lib/libjli.dylib";
        // Puts the message together from the fixed start, the full path of the library and the
        // tail of the row, so the text also proves which library was tried.
        EXPECT_TRUE(anyMessageHolds(report, "loading the launcher library in a child process "
                                            "failed: loading " +
                                                library + c.message))
            << report["warnings"][0]["message"].get<std::string>();
    }
}

// The tests' limit of the load: whole seconds from 1 to 3600, or unset; any other value is a
// usage error, before anything is loaded.
TEST(CheckLoadTest, LimitFromTheEnvironmentIsWholeSecondsOrRefused) {
    const std::string usage = "Usage: applauncher-check [--json] [--load] [--time-limit SECONDS] "
                              "<bundle, launcher or .cfg file> [-- <arguments>...]\n";
    // The values sit on both sides of the limits: 1 and 3600 pass, 0 and 3601 do not. An empty
    // value is accepted like an unset one. " 1" and "10s" would slip through a lenient number
    // parser, and the twenty nines do not fit in 64 bits, so they must be refused and not wrap
    // round to some valid number.
    const struct Case {
        std::string value;
        int status;
    } cases[] = {{"", 0},    {"1", 0},    {"3600", 0}, {"0", 64},   {"3601", 64},
                 {"-1", 64}, {"1.5", 64}, {" 1", 64},  {"10s", 64}, {"99999999999999999999", 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE("KELVOR_CHECK_LOAD_LIMIT=" + c.value);
        const Bundle bundle;
        prepareStartingBundle(bundle);
        bundle.writeConfig(startingCfg);
        const ProcessResult r =
            runCheck({"--load", "--json", bundle.root}, {{"KELVOR_CHECK_LOAD_LIMIT", c.value}});
        EXPECT_EQ(r.exitStatus, c.status);
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            // An accepted limit must also lead to a real load, which the exit status alone would
            // not show.
            EXPECT_TRUE(nlohmann::json::parse(r.out)["launcherLibrary"]["loads"].get<bool>());
        } else {
            // The whole of stderr is compared: the refused value exactly as it was given, then the
            // usage text. Any change to the usage of the check has to be made here too.
            EXPECT_EQ(r.err, "applauncher-check: KELVOR_CHECK_LOAD_LIMIT=" + c.value +
                                 " is not a whole number of seconds from 1 to 3600\n" + usage);
            // Even with --json nothing goes to stdout, so a caller never takes a usage error for a
            // report.
            EXPECT_EQ(r.out, "");
        }
    }
}

// A library that loads but leaves a process running, in its group or in a session of its own:
// it loads, the report names the process, and the check has ended it.
TEST(CheckLoadTest, WhatTheLibraryLeftRunningIsNamedAndEnded) {
    for (const std::string library : {HOSTILE_JLI_FORK, HOSTILE_JLI_DAEMON}) {
        SCOPED_TRACE(library);
        const Bundle bundle;
        const std::string pidFile = bundle.dir / "left.pid";
        const nlohmann::json report = loadReport(bundle, library, {{"HOSTILE_PID_FILE", pidFile}});
        // atoi gives 0 for an empty file, so the next line catches a library that never wrote its
        // id. Without that, the tests below would look for process 0.
        const pid_t left = std::atoi(readFile(pidFile).c_str());
        ASSERT_GT(left, 0);
        EXPECT_EQ(report["status"].get<int>(), 2); // launches, with warnings
        EXPECT_TRUE(report["launcherLibrary"]["loads"].get<bool>());
        EXPECT_EQ(findingsOf(report), std::vector<std::string>{"warning load-left-process"});
        // The name in parentheses is short because Linux keeps at most 15 characters of a process
        // name: "applauncher-check" has 17 and becomes "applauncher-che". The process left behind
        // was forked without running another program, so it still bears the name of the check.
        EXPECT_TRUE(anyMessageHolds(report, "loading the launcher library left " +
                                                std::to_string(left) +
                                                " (applauncher-che)"
                                                " running, which every start would too; the "
                                                "check ended it"))
            << report["warnings"][0]["message"].get<std::string>();
        // Asked only after the check has returned, so it must have ended the process before it
        // finished, as its message says.
        EXPECT_FALSE(isRunning(left));
    }
}

// Libraries whose processes leave the load's group and move on: a child in a session of its
// own with a grandchild in another, and a chain of processes that fork and exit every 0.5 ms,
// each in a group of its own. The check ends them all and names what it ended, and nothing of
// theirs runs afterwards.
TEST(CheckLoadTest, WhatLeftTheGroupIsNamedAndEndedToo) {
    // These parts are joined into one regular expression that covers the whole message. The
    // parentheses in named are escaped, since they belong to the text. The lambdas in the table
    // refer to these strings, which must therefore outlive the loop.
    const std::string left = "^loading the launcher library left ";
    const std::string ended = " running, which every start would too; the check ended it$";
    const std::string named = "[0-9]+ \\(applauncher-che\\)";
    const struct Case {
        const char* name;
        std::string library;
        size_t settled; // how many processes wrote their ids before the load returned
        std::function<std::string(const std::vector<pid_t>&)> message;
    } cases[] = {
        {"a grandchild in a session of its own", HOSTILE_JLI_TWO_SESSIONS, 2,
         [&](const std::vector<pid_t>& pids) {
             // Here both ids are known, so the message must name exactly these, in the order they
             // were written. The text goes through regexQuoted because its parentheses would
             // otherwise form groups. It reads pids[1], so it may be called only once two ids are
             // known to be there.
             return left +
                    regexQuoted(std::to_string(pids[0]) + " (applauncher-che), " +
                                std::to_string(pids[1]) + " (applauncher-che)") +
                    ended;
         }},
        {"a chain that forks and exits", HOSTILE_JLI_FORK_CHAIN, 1,
         [&](const std::vector<pid_t>&) {
             // The processes of the chain follow each other too quickly to say which of them the
             // check will meet. The pattern accepts any ids: one or more names separated by
             // commas, with an optional count such as " and 3 more" at the end.
             return left + named + "(, " + named + ")*( and [0-9]+ more)?" + ended;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bundle bundle;
        const std::string pidFile = bundle.dir / "left.pid";
        const nlohmann::json report =
            loadReport(bundle, c.library, {{"HOSTILE_PID_FILE", pidFile}});
        const std::vector<pid_t> pids = pidsIn(pidFile);
        // With an empty list of ids this would hold without proving anything; the next line makes
        // sure that enough of them were written.
        EXPECT_EQ(stillRunning(pids), std::vector<pid_t>{});
        ASSERT_GE(pids.size(), c.settled);
        EXPECT_EQ(report["status"].get<int>(), 2); // launches, with warnings
        EXPECT_TRUE(report["launcherLibrary"]["loads"].get<bool>());
        // An ASSERT, since the next line takes the first finding and needs one to be there.
        ASSERT_EQ(findingsOf(report), std::vector<std::string>{"warning load-left-process"});
        const std::string message = report["warnings"][0]["message"].get<std::string>();
        EXPECT_TRUE(std::regex_match(message, std::regex(c.message(pids)))) << message;
    }
}

// A check that cannot make the load's pipes fails itself, status 70, in one line without a
// source position: the launcher would not fail for that.
TEST(CheckLoadTest, NoPipeForTheLoadIsTheChecksOwnFailure) {
#ifdef KELVOR_SANITIZE
    GTEST_SKIP() << "the sanitizers test memory through a pipe of their own, which a process "
                    "without free descriptors cannot make";
#endif
    const Bundle bundle;
    prepareStartingBundle(bundle);
    bundle.writeConfig(startingCfg);
    // Started directly and not through runCheck, because a shell has to lower the descriptor limit
    // first. The "sh" after the script becomes $0 and the rest becomes "$@"; exec then replaces
    // the shell, so the exit status and the output are those of the check. With 0, 1 and 2 in use,
    // a limit of 4 leaves one free descriptor.
    ChildProcess check;
    // Descriptors 0 to 3 only: the check reads its files one at a time, but a pipe takes two.
    check.args = {"/bin/sh", "-c",       "ulimit -n 4 && exec \"$@\"", "sh", APPLAUNCHER_CHECK,
                  "--load",  bundle.root};
    const ProcessResult r = check.run();
    EXPECT_EQ(r.exitStatus, 70) << r.out;
    // Compared in full, so neither a source position nor a second line can creep in unnoticed.
    EXPECT_EQ(r.err, "applauncher-check: the check itself failed: pipe(): Too many open files\n");
    // The failure comes without a report, not even part of one, so it cannot be read as a verdict
    // on the bundle.
    EXPECT_EQ(r.out, "");
}

} // namespace
