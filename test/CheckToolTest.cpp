// applauncher-check on real bundles: the report each configuration must give, and agreement
// with the real launcher on the JVM command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "CheckTool.h"
#include "JavaFixtures.h"
#include "LaunchScenarios.h"
#include "SealWriter.h"
#include "TestFiles.h"
#include "checker/formats/ExecutableArch.h"
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Picks the lines by their prefix and keeps their order, so tests that compare the result also fix
// the order of the findings. The prefix must stand at the very start: rfind with position 0 looks
// nowhere else. Indented lines and the "Result:" line are left out.
std::vector<std::string> warningLines(const std::string& report) {
    std::vector<std::string> result;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("warning: ", 0) == 0 || line.rfind("error: ", 0) == 0 ||
            line.rfind("note: ", 0) == 0) {
            result.push_back(line);
        }
    }
    return result;
}

// GoogleTest makes a new fixture object for each test, so each test has its own bundle and may
// break it. SetUp writes no configuration: a test that wants the application to start writes one
// first.
class CheckToolTest : public ::testing::Test {
protected:
    void SetUp() override { prepareStartingBundle(bundle); }

    // Adds nothing to the options. The caller names the target itself, which lets tests leave it
    // out, put it in another place or give the executable instead of the bundle.
    ProcessResult check(const std::vector<std::string>& options,
                        const std::map<std::string, std::optional<std::string>>& env = {}) const {
        return runCheck(options, env);
    }

    // The error, warning and note lines, with the bundle's location written as <root>.
    std::vector<std::string> findings(const ProcessResult& r) const {
        std::vector<std::string> result;
        for (const std::string& line : warningLines(r.out)) {
            result.push_back(replaceAll(line, bundle.root, "<root>"));
        }
        return result;
    }

    // The tests change the files on disk, not this object, so it can be const.
    const Bundle bundle;
};

// The exit status follows the gravest finding: 1 when an error is among them, 2 when there are
// only warnings, 0 for none. The findings are compared as a whole list, so an extra line fails a
// case just as a missing one does.
TEST_F(CheckToolTest, ReportsWhatTheParserDropsAndWhy) {
    struct Case {
        const char* name;
        std::string cfg;
        int status;
        std::vector<std::string> findings;
    } cases[] = {
        {"clean", "[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n", 0, {}},
        {"typical mistakes",
         "; comment\n"
         "app.version=1.0\n"
         "[Application]\n"
         "app.mainclass = demo.Main\n"
         "app.mainjar=$APPDIR/a.jar\n"
         "app.name=Demo\n"
         "App.MainJar=x\n"
         "my\\=name=v\n"
         "app.mainjar=$APPDIR/b.jar\n"
         "[application]\n"
         "java-options=-Xmx1g\n"
         "[JavaOptions]\n",
         1,
         {"warning: line 2: dropped, before any section: \"app.version\"",
          "warning: line 4: dropped, spaces around the name: \"app.mainclass \"; did you mean "
          "\"app.mainclass\"?",
          "warning: line 6: dropped, unknown property name: \"app.name\"",
          "warning: line 7: dropped, unknown property name: \"App.MainJar\"; did you mean "
          "\"app.mainjar\"?",
          "warning: line 8: dropped, an escaped '=' is part of the name: \"my\\\\=name\"",
          "warning: line 9: app.mainjar is given at lines 5, 9 in [Application]; only the last "
          "value is used",
          "error: line 9: main JAR \"<root>/Contents/app/b.jar\" does not exist or is no JAR file",
          "warning: line 10: unknown section [application]: its properties are dropped; did you "
          "mean \"Application\"?",
          "warning: line 11: dropped, in an unknown section: \"java-options\""}},
        {"carriage returns and a byte-order mark",
         "\xEF\xBB\xBF[Application]\r\napp.mainclass=demo.Main\r\n",
         1,
         {"error: line 1: the file starts with a byte-order mark, so the section header on this "
          "line is not seen and its properties are dropped; save the file as UTF-8 without a "
          "byte-order mark",
          "warning: line 1: the file has carriage-return line ends (first on this line), and each "
          "carriage return becomes part of its line; convert it to line-feed line ends, e.g. with "
          "dos2unix",
          "warning: line 1: dropped, before any section: \"\\ufeff[Application]\\x0d\"",
          "warning: line 2: dropped, before any section: \"app.mainclass\"",
          "error: nothing to run: no app.mainclass, app.mainjar or app.mainmodule, and no main "
          "class, -jar or -m in java-options"}},
        {"repeated sections",
         "[JavaOptions]\njava-options=-Xmx1g\n[Application]\napp.mainclass=demo.Main\n"
         "app.classpath=$APPDIR\n"
         "[JavaOptions]\njava-options=-Xmx2g\n[ArgOptions]\n[ArgOptions]\n",
         2,
         {"warning: line 6: section [JavaOptions] is given at lines 1, 6; only the one at line 6 "
          "is used",
          "warning: line 9: section [ArgOptions] is given at lines 8, 9; none of them holds a "
          "known property"}},
        {"missing files",
         "[Application]\napp.classpath=$APPDIR/a.jar:$APPDIR/b.jar\napp.modulepath=$APPDIR/mods\n"
         "app.splash=$APPDIR/splash.png\napp.mainmodule=m/M\n",
         2,
         {"warning: line 2: class path entry \"<root>/Contents/app/a.jar\" does not exist",
          "warning: line 2: class path entry \"<root>/Contents/app/b.jar\" does not exist",
          "warning: line 3: module path entry \"<root>/Contents/app/mods\" does not exist",
          "warning: line 4: splash screen image \"<root>/Contents/app/splash.png\" does not "
          "exist"}},
    };
    // The cases share one bundle and differ only in the configuration, so the class demo.Main
    // prepared by SetUp is there for each of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bundle.writeConfig(c.cfg);
        const ProcessResult r = check({bundle.root});
        EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
        EXPECT_EQ(findings(r), c.findings) << r.out;
        // Findings belong to the report on standard output, even when the application will not
        // start. Standard error must stay empty.
        EXPECT_EQ(r.err, "");
    }
}

// A main class that is in no class path entry: what a start from "/" makes of the relative
// entries, and the class that was probably meant.
TEST_F(CheckToolTest, MainClassNotFoundSaysWhereItWasLookedForAndWhatWasMeant) {
    // The end of the warning that each relative class path entry gets. It is shared by three
    // expected lines, which differ only in the quoted entry before it.
    const std::string relative = " is relative: it depends on the current directory, which is "
                                 "\"/\" when the Finder starts the app; begin it with $APPDIR or "
                                 "$ROOTDIR";
    // Only the form without braces is a macro. The text with braces stays in the entry, which then
    // does not begin with '/' and is judged as a relative one.
    const std::string unknownMacro = "warning: line 2: ${APPDIR} is no macro of the launcher and "
                                     "stays as it is written; did you mean \"$APPDIR\"?";
    // The class path is split at ':' into three entries, and each is resolved against "/". The
    // first two become paths that do not exist. The third becomes /dev/null, which exists but
    // holds no class, so the message must word it differently.
    const std::string judgedFromRoot =
        "error: line 3: main class demo.Main (demo/Main.class) is in no class path entry: "
        "\"js.jar:${APPDIR}/hello.jar:dev/null\"; a relative entry depends on the current "
        "directory, which is \"/\" when the Finder starts the app, and from there \"js.jar\" is "
        "\"/js.jar\", which does not exist, \"${APPDIR}/hello.jar\" is \"/${APPDIR}/hello.jar\", "
        "which does not exist, and \"dev/null\" is \"/dev/null\", which does not hold it";
    // The hint has several sources. demo.Mian is close to demo.Main, and app.Main has the same
    // simple name in another package; there the nested class Main$1 and app.Helper are not
    // offered. With a main JAR, its Main-Class demo.App is offered although it does not resemble
    // demo.Other. When nothing comes near, the message ends without a hint.
    struct Case {
        const char* name;
        std::string cfg;
        // The key is the entry's name and the value its content. A content of "x" is enough for a
        // class, since the hint is still found when the bytes are no class file.
        std::map<std::string, std::string> jar; // the entries of $APPDIR/a.jar, when any
        std::vector<std::string> findings;
    } cases[] = {
        {"relative entries, judged from /",
         "[Application]\napp.classpath=js.jar:${APPDIR}/hello.jar:dev/null\n"
         "app.mainclass=demo.Main\n",
         {},
         {unknownMacro, "warning: line 2: class path entry \"js.jar\"" + relative,
          "warning: line 2: class path entry \"${APPDIR}/hello.jar\"" + relative,
          "warning: line 2: class path entry \"dev/null\"" + relative, judgedFromRoot}},
        {"nothing near",
         "[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Other\n",
         {},
         {"error: line 3: main class demo.Other (demo/Other.class) is in no class path entry: "
          "\"<root>/Contents/app\""}},
        {"the same simple name in another package",
         "[Application]\napp.classpath=$APPDIR/a.jar\napp.mainclass=demo.Main\n",
         {{"app/Helper.class", "x"}, {"app/Main.class", "x"}, {"app/Main$1.class", "x"}},
         {"error: line 3: main class demo.Main (demo/Main.class) is in no class path entry: "
          "\"<root>/Contents/app/a.jar\"; did you mean \"app.Main\"?"}},
        {"a near name in a directory",
         "[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Mian\n",
         {},
         {"error: line 3: main class demo.Mian (demo/Mian.class) is in no class path entry: "
          "\"<root>/Contents/app\"; did you mean \"demo.Main\"?"}},
        {"the Main-Class of the main JAR",
         "[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Other\n"
         "app.mainjar=$APPDIR/a.jar\n",
         {{"META-INF/MANIFEST.MF", manifestText("demo.App")}, {"demo/App.class", "x"}},
         {"error: line 3: main class demo.Other (demo/Other.class) is in no class path entry: "
          "\"<root>/Contents/app\"; did you mean \"demo.App\", the Main-Class of main JAR "
          "\"<root>/Contents/app/a.jar\"?",
          "warning: line 4: both app.mainclass and app.mainjar are given: the class demo.Other is "
          "started, and \"-jar\" and \"<root>/Contents/app/a.jar\" become its first two "
          "arguments; give only one of them"}},
        {"a near name in the main JAR",
         "[Application]\napp.mainjar=$APPDIR/a.jar\n",
         {{"META-INF/MANIFEST.MF", manifestText("demo.Mian")}, {"demo/Main.class", "x"}},
         {"error: line 2: the Main-Class demo.Mian of main JAR \"<root>/Contents/app/a.jar\" is "
          "not in it, and its manifest names no Class-Path; did you mean \"demo.Main\"?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bundle.writeConfig(c.cfg);
        // Takes away the JAR of the case before, so that each case sees only the entries it lists.
        // Removing a file that does not exist is no error.
        fs::remove(bundle.appDir + "/a.jar");
        if (!c.jar.empty()) {
            writeJar(bundle.appDir + "/a.jar", c.jar);
        }
        const ProcessResult r = check({bundle.root});
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_EQ(findings(r), c.findings) << r.out;
    }
}

// The hint after the places tried, for a runtime the launcher finds no library in: a Linux
// runtime, which a Linux launcher loads once it has the macOS name and a macOS one never does,
// and an app.runtime one level too deep, which is said before anything else.
TEST(CheckRuntimeHintTest, SaysWhatTheLauncherWouldNeed) {
    // This text and linkNeeded begin with "/lib/libjli.so" because a case puts them directly after
    // <so>, the directory that holds lib.
    const std::string macOSRuntimeNeeded = "/lib/libjli.so exists: this is a Linux runtime, and "
                                           "a macOS runtime is needed";
    // Ends before the path of the link, which the case adds itself: plain, or in single quotes
    // where the shell needs them.
    const std::string linkNeeded = "/lib/libjli.so exists: a Linux runtime, which this launcher "
                                   "loads through a link named libjli.dylib beside it; make the "
                                   "link with: ln -s libjli.so ";
    // Comes first in a hint that has two parts, ahead of the remark on the Linux library. <root>
    // is filled in when the expected text is put together.
    const std::string contentsHome = "; app.runtime names the runtime's Contents/Home, which the "
                                     "launcher adds itself: did you mean \"<root>/Contents/"
                                     "runtime\"?";
    const std::string home = "Contents/runtime/Contents/Home";
    struct Case {
        const char* name;
        std::string runtime;         // the value of app.runtime; "" for the bundle's own runtime
        std::string linuxLibraryDir; // where lib/libjli.so lies, relative to the bundle's root
        // Decides whether the bundle's executable is replaced by a Mach-O header. The same Linux
        // library then calls for another runtime instead of a link.
        bool macOSLauncher;
        // <root> stands for the bundle's root, <so> for linuxLibraryDir in it, <so in quotes> for
        // the same inside a shell's single quotes
        std::string hint;
        // The case with "it's here" gives the bundle's path a space and an apostrophe, so that the
        // suggested command needs quoting. The other cases leave it empty.
        std::string parent = "";
    } cases[] = {
        {"Linux runtime", "", home, false, "; <so>" + linkNeeded + "<so>/lib/libjli.dylib"},
        {"Linux runtime where a shell needs quotes", "", home, false,
         "; <so>" + linkNeeded + "'<so in quotes>/lib/libjli.dylib'", "it's here"},
        {"Linux runtime for a macOS launcher", "", home, true, "; <so>" + macOSRuntimeNeeded},
        {"app.runtime at a Linux runtime's Contents/Home", "$ROOTDIR/" + home, home, false,
         contentsHome + "; <so>" + linkNeeded + "<so>/lib/libjli.dylib"},
        {"app.runtime at a Linux runtime's Contents/Home for a macOS launcher", "$ROOTDIR/" + home,
         home, true, contentsHome + "; <so>" + macOSRuntimeNeeded},
        {"app.runtime at a Linux Java home", "$ROOTDIR/jdk", "jdk", false,
         "; \"<so>\" is a Java home, but the launcher looks for the runtime's Contents/Home/lib "
         "inside the directory it is given"},
        {"app.runtime at a Linux Java home for a macOS launcher", "$ROOTDIR/jdk", "jdk", true,
         "; <so>" + macOSRuntimeNeeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bundle bundle("Demo", c.parent);
        prepareStartingBundle(bundle);
        // With an empty value the app.runtime line is left out altogether, and the launcher falls
        // back to the bundle's Contents/runtime.
        bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n" +
                           (c.runtime.empty() ? "" : "app.runtime=" + c.runtime + "\n"));
        const std::string linuxLibraryDir = bundle.root + "/" + c.linuxLibraryDir;
        fs::create_directories(linuxLibraryDir + "/lib");
        // Moving the installed library to its Linux name does two things: no libjli.dylib is left
        // for the launcher, and a libjli.so lies where the hint should find it. For the "jdk"
        // cases it also leaves the bundle's own runtime, so the target directory must be created
        // before.
        fs::rename(bundle.defaultRuntimeLibrary(), linuxLibraryDir + "/lib/libjli.so");
        if (c.macOSLauncher) {
            // The length is given because the bytes contain zeros, at the first of which the
            // string would otherwise end, after 5 bytes. Read as little-endian numbers they are
            // 0xfeedfacf, the 64-bit magic, and 0x0100000c, the arm64 processor type. The zeros
            // written after them fill the rest of the header.
            const std::string header("\xcf\xfa\xed\xfe\x0c\0\0\x01", 8); // Mach-O arm64
            std::ofstream(bundle.executable, std::ios::binary) << header << std::string(64, '\0');
        }
        const ProcessResult r = runCheck({"--json", bundle.root});
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        const nlohmann::json report = nlohmann::json::parse(r.out);
        // The directory the message names, with the macro already replaced. For
        // app.runtime=$ROOTDIR/Contents/runtime/Contents/Home the paths tried below therefore
        // contain Contents/Home twice, which is the mistake the hint explains.
        const std::string runtime = c.runtime.empty()
                                        ? bundle.root + "/Contents/runtime"
                                        : replaceAll(c.runtime, "$ROOTDIR", bundle.root);
        const std::string tried = "no launcher library in the runtime directory \"" + runtime +
                                  "\"; tried " + runtime + "/Contents/Home/lib/libjli.dylib, " +
                                  runtime + "/Contents/Home/lib/jli/libjli.dylib";
        // Inside single quotes a shell takes an apostrophe only by closing the quotes, adding an
        // escaped one and opening them again, so it's here becomes it'\''s here. The plain <so>
        // before the command is only text for the reader and stays unquoted.
        std::string hint =
            replaceAll(c.hint, "<so in quotes>", replaceAll(linuxLibraryDir, "'", "'\\''"));
        hint = replaceAll(replaceAll(hint, "<so>", linuxLibraryDir), "<root>", bundle.root);
        // The whole message of the first finding is compared, so the hint must follow the tried
        // paths directly and nothing may be reported ahead of it. at() throws on an empty list,
        // which fails the test.
        EXPECT_EQ(report["warnings"].at(0)["message"].get<std::string>(), tried + hint);
    }
}

// The summary counts every error line of the report, the launcher's own failure among them,
// but once where a finding tells that failure.
TEST_F(CheckToolTest, SummaryCountsWhatItPrinted) {
    // Three states of one bundle are checked in turn, each built on the one before: a library
    // without JLI_Launch, then no library at all, then an executable whose name matches no
    // configuration. The changes are not undone, so the order matters.
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
    bundle.installRuntime(STAND_IN_JLI_WITHOUT_ENTRY);
    ProcessResult r = check({bundle.root});
    EXPECT_EQ(r.exitStatus, 1);
    // Both lines are errors: the finding about the missing export and the launcher's own dlsym
    // failure. The summary counts the two.
    EXPECT_EQ(findings(r).size(), 2u) << r.out;
    EXPECT_NE(r.out.find("\nResult: will not start (2 errors, 0 warnings, 0 notes)\n"),
              std::string::npos)
        << r.out;

    bundle.writeConfig("[Application]\napp.mainclass=demo.Main\napp.splash=s.png\n");
    fs::remove(bundle.defaultRuntimeLibrary());
    r = check({bundle.root});
    // Three errors and one warning make up the four lines. The expected summary also fixes the
    // singular, "1 warning" beside "0 notes".
    EXPECT_EQ(findings(r).size(), 4u) << r.out;
    EXPECT_NE(r.out.find("\nResult: will not start (3 errors, 1 warning, 0 notes)\n"),
              std::string::npos)
        << r.out;

    // The configuration is looked up under the executable's name, so renaming Demo to DemoApp
    // makes the launcher ask for DemoApp.cfg while only Demo.cfg is there.
    fs::rename(bundle.executable, bundle.root + "/Contents/MacOS/DemoApp");
    r = check({bundle.root});
    // The missing library and splash image are no longer reported, because the configuration that
    // leads to them is not read. Two error lines are printed for one failure, and the summary
    // below says "1 error".
    EXPECT_EQ(findings(r),
              (std::vector<std::string>{
                  "error: the launcher reads the configuration named after its executable, "
                  "\"<root>/Contents/app/DemoApp.cfg\", which does not exist; the application "
                  "directory holds Demo.cfg: rename one of the two",
                  "error: Error opening \"<root>/Contents/app/DemoApp.cfg\" file: No such file "
                  "or directory"}));
    EXPECT_NE(r.out.find("\nResult: will not start (1 error, 0 warnings, 0 notes)\n"),
              std::string::npos)
        << r.out;
}

// The target is the executable here, not the bundle's root. The arguments after "--" replace the
// configured one, so x does not appear in the command line. -psn_0_1 is not passed on, and the
// line feed in the last argument is escaped to keep one argument to a line.
TEST_F(CheckToolTest, TextReportOfACleanApplication) {
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n"
                       "[ArgOptions]\narguments=x\n");
    const ProcessResult r = check({bundle.executable, "--", "-psn_0_1", "a\nb"});
    EXPECT_EQ(r.exitStatus, 0);
    const std::string arch = ExecutableArch::read(TestFiles(), APPLAUNCHER).describe();
    // The whole report is compared, so a new, moved or reworded line must be changed here too. The
    // launcher puts the application directory into DYLD_LIBRARY_PATH, which runCheck leaves unset.
    EXPECT_EQ(replaceAll(r.out, bundle.root, "<root>"),
              "Launcher: <root>/Contents/MacOS/Demo\n"
              "Launcher version: " APPLAUNCHER_VERSION "\n"
              "Configuration: <root>/Contents/app/Demo.cfg\n"
              "Runtime directory: <root>/Contents/runtime\n"
              "Launcher library: <root>/Contents/runtime/Contents/Home/lib/libjli.dylib\n"
              "  loads: yes\n"
              "  architecture: " +
                  arch + " (launcher: " + arch +
                  ")\n"
                  "Library search path: DYLD_LIBRARY_PATH=<root>/Contents/app\n"
                  "JVM command line:\n"
                  "  <root>/Contents/MacOS/Demo\n"
                  "  -classpath\n"
                  "  <root>/Contents/app\n"
                  "  -Dkelvor.app-path=<root>/Contents/MacOS/Demo\n"
                  "  demo.Main\n"
                  "  a\\x0ab\n"
                  "Result: launches (0 errors, 0 warnings, 0 notes)\n");
}

// The version is read from the launcher's file, which is never run: a file without the version
// text (another program, or none) has no version, and the application is checked all the same.
TEST_F(CheckToolTest, LauncherVersionFromItsFile) {
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
    // The cases run in this order on the same bundle, and each `prepare` changes the executable
    // that the one before left behind. The first leaves the launcher as it is.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string text;
        // No value stands for null in the JSON report, where the text report says "unknown".
        std::optional<std::string> json;
    } cases[] = {
        {"the launcher", [] {}, APPLAUNCHER_VERSION, APPLAUNCHER_VERSION},
        {"another program",
         [&] {
             // The check tool itself serves as the other program: a real executable, but without
             // the launcher's version text.
             fs::copy_file(APPLAUNCHER_CHECK, bundle.executable,
                           fs::copy_options::overwrite_existing);
         },
         "unknown", std::nullopt},
        {"no launcher", [&] { fs::remove(bundle.executable); }, "unknown", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const ProcessResult text = check({bundle.root});
        // The text on both sides is part of the search, so the version must fill its line
        // completely and stand directly before the configuration.
        EXPECT_NE(text.out.find("\nLauncher version: " + c.text + "\nConfiguration: "),
                  std::string::npos)
            << text.out;
        const nlohmann::json report = nlohmann::json::parse(check({"--json", bundle.root}).out);
        const nlohmann::json& version = report["launcherVersion"];
        // A default-constructed json value is null, so the key must hold null and not an empty
        // string or "unknown".
        EXPECT_EQ(version, c.json ? nlohmann::json(*c.json) : nlohmann::json());
        // The five are the launcher's path, -classpath, the application directory,
        // -Dkelvor.app-path and demo.Main. They are the same in all three cases, even with the
        // executable gone.
        EXPECT_EQ(report["jvmCommandLine"].size(), 5u);
    }
}

// Read from the file, the launcher's error names the loader step that would fail; loaded in a
// child (--load), it is the loader's own text.
TEST_F(CheckToolTest, LibraryFailuresAreTheLaunchersErrors) {
    // The same broken library is checked twice, first from its file and then by loading it. After
    // that it is replaced by one of another architecture, which fails a step earlier, in dlopen
    // instead of dlsym.
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
    const std::string lib = bundle.defaultRuntimeLibrary();
    bundle.installRuntime(STAND_IN_JLI_WITHOUT_ENTRY);
    ProcessResult r = check({bundle.root});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(findings(r),
              (std::vector<std::string>{
                  "error: the launcher library does not export JLI_Launch for the launcher's "
                  "architecture",
                  "error: dlsym(<root>/Contents/runtime/Contents/Home/lib/libjli.dylib, "
                  "JLI_Launch) failed. Error: the library does not export JLI_Launch"}));
    r = check({"--load", bundle.root});
    EXPECT_EQ(r.exitStatus, 1);
    // What dlerror says in glibc, with the library's path in front of the undefined symbol. The
    // text from the file, above, words the same failure in the tool's own way.
    const std::string loaderError =
        "dlsym(<root>/Contents/runtime/Contents/Home/lib/libjli.dylib, JLI_Launch) failed. Error: "
        "<root>/Contents/runtime/Contents/Home/lib/libjli.dylib: undefined symbol: JLI_Launch";
    // One line more than without --load. The loader's text comes twice, once in the finding about
    // the child process and once as the launcher's error, and the finding from the file is kept.
    EXPECT_EQ(findings(r),
              (std::vector<std::string>{
                  "error: the launcher library does not export JLI_Launch for the launcher's "
                  "architecture",
                  "error: loading the launcher library in a child process failed: " + loaderError,
                  "error: " + loaderError}));

    // The header alone is enough, since without --load the architecture is read from the file and
    // nothing is loaded. The test needs a launcher that is not built for aarch64, or there would
    // be no mismatch.
    writeAarch64LibraryHeader(lib);
    r = check({"--json", bundle.root});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "");
    const nlohmann::json report = nlohmann::json::parse(r.out);
    const std::string arch = ExecutableArch::read(TestFiles(), APPLAUNCHER).describe();
    EXPECT_EQ(report["launcherLibrary"]["architecture"].get<std::string>(), "ELF 64-bit aarch64");
    EXPECT_FALSE(report["launcherLibrary"]["loads"].get<bool>());
    // Taken from the end of the list, so the mismatch has to be the last finding. A finding added
    // behind it would break this line.
    EXPECT_EQ(report["warnings"].back()["kind"].get<std::string>(), "architecture-mismatch");
    EXPECT_EQ(report["warnings"].back()["severity"].get<std::string>(), "error");
    // A library of the wrong architecture already fails to open, so the error names dlopen and
    // says nothing of the JLI_Launch that the file also lacks.
    EXPECT_EQ(report["error"].get<std::string>(),
              "dlopen(" + lib +
                  ") failed. Error: the library is built for ELF 64-bit "
                  "aarch64, the launcher for " +
                  arch);
}

// An empty variable counts as set: _JAVA_OPTIONS is reported with the value "", while
// JAVA_TOOL_OPTIONS, which runCheck leaves unset, is absent. That makes two entries.
// DYLD_LIBRARY_PATH is not one of them.
TEST_F(CheckToolTest, EnvironmentTheRuntimeReads) {
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
    const ProcessResult r =
        check({"--json", bundle.root}, {{"JDK_JAVA_OPTIONS", "-Xint"},
                                        {"_JAVA_OPTIONS", ""},
                                        {"DYLD_LIBRARY_PATH", "/x:" + bundle.appDir}});
    EXPECT_EQ(r.exitStatus, 2);
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["runtimeEnvironment"]["JDK_JAVA_OPTIONS"].get<std::string>(), "-Xint");
    EXPECT_EQ(report["runtimeEnvironment"]["_JAVA_OPTIONS"].get<std::string>(), "");
    EXPECT_EQ(report["runtimeEnvironment"].size(), 2u);
    // The application directory is already in DYLD_LIBRARY_PATH, so there is no new search path to
    // report. When the variable is unset, the report gives the application directory instead.
    EXPECT_TRUE(report["librarySearchPath"].is_null());
    // An assertion and not an expectation, because the lines below index both entries and must not
    // run on a shorter list.
    ASSERT_EQ(report["warnings"].size(), 2u);
    EXPECT_EQ(report["warnings"][0]["severity"].get<std::string>(), "warning");
    EXPECT_EQ(report["warnings"][1]["severity"].get<std::string>(), "note");
}

// A bundle that asks the check to hash more than its files occupy: the check stops at its
// budget, says where, and neither calls the application fine nor the file changed.
TEST_F(CheckToolTest, ARunOutBudgetMakesTheVerdictIncomplete) {
    bundle.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
    const std::string sparse = bundle.root + "/Contents/Resources/sparse.bin";
    fs::create_directories(fs::path(sparse).parent_path());
    std::ofstream(sparse).close();
    // The file must exist before it can be resized, which is why it is created and closed first.
    // Its length is 4 * 2^30 = 4294967296 bytes, more than a 32-bit number holds, so the shift is
    // done in 64 bits.
    fs::resize_file(sparse, uint64_t(4) << 30); // occupies no block on disk
    SealWriter::Entry entry{"Resources/sparse.bin"};
    // 32 bytes is the length of a SHA-256 hash, so the entry is well formed, but the value is not
    // the hash of the file. A check that read on to the end would have to report a change, which
    // makes the loop below a real test.
    entry.hash2 = std::string(32, 'x');
    SealWriter::writeCodeResources(bundle.root + "/Contents",
                                   SealWriter::codeResources({entry}, SealWriter::defaultRules()));

    const ProcessResult json = check({"--json", bundle.root});
    EXPECT_EQ(json.exitStatus, 3) << json.out;
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["status"].get<int>(), 3);
    EXPECT_TRUE(report["incomplete"].get<bool>());
    // A hash that was not finished proves nothing about the file, so this kind must be absent
    // although the recorded value is wrong.
    for (const nlohmann::json& finding : report["warnings"]) {
        EXPECT_NE(finding["kind"].get<std::string>(), "sealed-file-changed");
    }
    const ProcessResult text = check({bundle.root});
    EXPECT_EQ(text.exitStatus, 3);
    // Only the beginning of the sentence is compared. The amount read, which follows, may change
    // without breaking the test.
    EXPECT_NE(text.out.find("note: not looked at: what the seal's hashing had left to read at " +
                            sparse +
                            ", and everything after it: the check has read and hashed the "),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Result: unknown: the check stopped before it had read everything ("),
              std::string::npos)
        << text.out;

    // The counterpart: a fresh bundle without the large file is read completely. It shows that
    // status 3 comes from the budget, and that "incomplete" is present and false in an ordinary
    // report.
    const Bundle whole;
    prepareStartingBundle(whole);
    whole.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n");
    const ProcessResult complete = check({"--json", whole.root});
    EXPECT_EQ(complete.exitStatus, 0) << complete.out;
    EXPECT_FALSE(nlohmann::json::parse(complete.out)["incomplete"].get<bool>());
}

TEST_F(CheckToolTest, UsageErrors) {
    // No target, an option but no target, two targets, and an unknown option. The first element
    // spells out its type, from which the list gets its element type; braces alone would give it
    // none.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--json"},
                                                 {bundle.root, "extra"},
                                                 {"--bogus", bundle.root}}) {
        const ProcessResult r = check(args);
        EXPECT_EQ(r.exitStatus, 64);
        // Even with --json nothing goes to standard output, so a caller that parses it gets no
        // half report. The explanation is on standard error.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: applauncher-check"), std::string::npos);
    }
}

// --time-limit takes whole seconds from 1 to 3600; anything else is a usage error that says so.
TEST_F(CheckToolTest, TimeLimitIsWholeSecondsOrRefused) {
    // The limits are tried from both sides: 1 and 3600 are taken, 0 and 3601 refused. 1.5 is
    // refused too and not cut down to 1. The last case gives the option behind the target, where
    // it is not read as an option.
    const struct Case {
        std::vector<std::string> args;
        std::string refusal; // "" for a check that runs
    } cases[] = {
        {{"--time-limit", "1", bundle.root}, ""},
        {{"--time-limit", "3600", "--json", bundle.root}, ""},
        {{"--time-limit", "0", bundle.root}, "--time-limit 0"},
        {{"--time-limit", "3601", bundle.root}, "--time-limit 3601"},
        {{"--time-limit", "1.5", bundle.root}, "--time-limit 1.5"},
        {{"--time-limit", "-5", bundle.root}, "--time-limit -5"},
        {{"--time-limit", "", bundle.root}, "--time-limit"},
        {{bundle.root, "--time-limit"}, ""},
    };
    // The bundle's own verdict does not matter here. An accepted limit must leave the status as it
    // is without one, so that status is measured instead of written down.
    const int unlimited = check({bundle.root}).exitStatus;
    for (const Case& c : cases) {
        // Each case must have at least two arguments for this name to be put together.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ProcessResult r = check(c.args);
        // This case has an empty refusal like the ones that run, so it has to be handled before
        // that is looked at.
        if (c.args[0] == bundle.root) {
            EXPECT_EQ(r.exitStatus, 64); // an option after the target is no option
            continue;
        }
        if (c.refusal.empty()) {
            EXPECT_EQ(r.exitStatus, unlimited) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.exitStatus, 64);
            EXPECT_EQ(r.out, "");
            // Only the first line is compared, as other text may follow it. If there were no line
            // feed, npos + 1 would wrap to 0 and give an empty string, and the comparison would
            // fail. For an empty value the message names just the option.
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                      "applauncher-check: " + c.refusal +
                          " is not a whole number of seconds from 1 to 3600\n");
        }
    }
}

// The launcher's own error, and the command line it would hand to the runtime, for each scenario
// the check tool must predict; for a launch, exactly what the launcher handed the runtime.
class CheckScenarioTest : public ::testing::TestWithParam<LaunchScenario> {};

// The check runs first, on a bundle that the launcher has not yet touched. Where a launch is
// expected, the real launcher then runs with the same arguments and environment, and its record is
// held against the prediction.
TEST_P(CheckScenarioTest, PredictsTheLauncher) {
    const LaunchScenario& scenario = GetParam();
    const Bundle bundle(scenario.bundleName, scenario.bundleParent);
    prepareStartingBundle(bundle);
    // Runs after the common preparation, so a scenario only makes the changes it is about. It
    // returns what is expected of both the launcher and the check.
    const ScenarioOutcome expected = scenario.prepare(bundle);
    std::vector<std::string> options = {bundle.root, "--"};
    options.insert(options.end(), expected.launcherArgs.begin(), expected.launcherArgs.end());
    // Placed in front of the target and the "--", since behind them it would be an argument for
    // the launcher.
    options.insert(options.begin(), "--json");
    const ProcessResult r = runCheck(options, expected.env);
    EXPECT_EQ(r.exitStatus, expected.checkStatus) << r.out;
    EXPECT_EQ(r.err, "");
    const nlohmann::json report = nlohmann::json::parse(r.out);
    // The status inside the report must be the exit status of the process, so a reader of either
    // gets the same verdict.
    EXPECT_EQ(report["status"].get<int>(), expected.checkStatus);
    if (expected.launches == 0) {
        ASSERT_FALSE(expected.err.empty());
        // The launcher ends its message with a line feed and the report leaves it out, so the last
        // character is cut off. The assertion above keeps size() - 1 from wrapping on an empty
        // text.
        EXPECT_EQ(report["error"].get<std::string>(),
                  expected.err.substr(0, expected.err.size() - 1));
        EXPECT_EQ(report["jvmCommandLine"].size(), 0u);
    } else {
        const ProcessResult launched = bundle.run(expected.launcherArgs, expected.env);
        ASSERT_EQ(launched.exitStatus, 0) << launched.err;
        const JliRecord record = bundle.record();
        // Exactly one call must be recorded before calls[0] is read below. A launcher that called
        // the runtime twice would fail here.
        ASSERT_EQ(record.calls.size(), 1u);
        // Three lists have to agree: the prediction, what the launcher really handed over, and
        // what the scenario states. The third catches a mistake that the tool and the launcher
        // share.
        EXPECT_EQ(report["jvmCommandLine"].get<std::vector<std::string>>(), record.calls[0].args);
        EXPECT_EQ(report["jvmCommandLine"].get<std::vector<std::string>>(), expected.jvmArgs);
        EXPECT_EQ(report["librarySearchPath"]["value"].get<std::string>(),
                  *record.calls[0].envValue("DYLD_LIBRARY_PATH"));
    }
    // Scenarios without stated findings skip this. An empty list is something else: it demands
    // that nothing is reported.
    if (expected.checkFindings) {
        // Removes the --json put in front earlier, because warningLines reads the text report. The
        // lines are compared without replacing the bundle's path, so a scenario has to state them
        // with the real one.
        options.erase(options.begin());
        EXPECT_EQ(warningLines(runCheck(options, expected.env).out), *expected.checkFindings);
    }
}

// The cases come from the shared list of scenarios by their tag, so one added there with
// CHECK_TOOL also runs here.
INSTANTIATE_TEST_SUITE_P(Scenarios, CheckScenarioTest,
                         ::testing::ValuesIn(launchScenariosTagged(CHECK_TOOL)), scenarioName);

// The bundle named with a trailing '/' is the same bundle: the same error as without it.
TEST_F(CheckToolTest, BundleRootWithATrailingSlash) {
    // No configuration is written in this test, so the check has an error to compare. The slash
    // must not change the text of that error, which is taken from a run without it.
    const nlohmann::json plain = nlohmann::json::parse(check({"--json", bundle.root}).out);
    const ProcessResult r = check({"--json", bundle.root + "/"});
    EXPECT_EQ(r.exitStatus, 1);
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["status"].get<int>(), 1);
    EXPECT_EQ(report["error"].get<std::string>(), plain["error"].get<std::string>());
    // Two empty errors would be equal as well, so this makes sure that there was one to compare.
    EXPECT_NE(report["error"].get<std::string>(), "");
    EXPECT_EQ(report["jvmCommandLine"].size(), 0u);
}

} // namespace
