// The check tool's smaller units: name suggestions, the printed forms of untrusted text, and
// the readers of Java's and macOS's own files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "HostileBinaries.h"
#include "JavaFixtures.h"
#include "TempDir.h"
#include "checker/BundleTarget.h"
#include "checker/CheckReport.h"
#include "checker/formats/ClassNames.h"
#include "checker/formats/JavaArchive.h"
#include "checker/formats/NameSuggestion.h"
#include "common/FileUtils.h"
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

using namespace std::string_literals;

namespace {

TEST(NameSuggestionTest, SuggestsNearNamesOnly) {
    const std::vector<std::string> properties = {"app.mainclass", "app.mainjar", "java-options"};
    const std::vector<std::string> macros = {"$APPDIR", "$BINDIR", "$ROOTDIR"};
    struct Case {
        std::vector<std::string> known;
        std::string name;
        std::string expected;
    } cases[] = {
        {properties, "app.mainclas", "app.mainclass"},
        {properties, "App.MainJar", "app.mainjar"},
        {properties, " app.mainclass\t", "app.mainclass"},
        {properties, "java-option", "java-options"},
        {properties, "app.mainclass", ""}, // known already
        {properties, "app.name", ""},
        {properties, "app.mainjarxyz", ""}, // 3 edits
        {macros, "${APPDIR}", "$APPDIR"},
        {macros, "$APP_DIR", "$APPDIR"},
        {macros, "$ROOT", ""}, // 3 edits
        {{"$A"}, "$B", ""},    // 1 edit is more than a third of 2 bytes
        {{"abcdef"}, "abxdyf", "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameSuggestion::nearest(c.known, c.name), c.expected);
    }
    EXPECT_EQ(NameSuggestion::editDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(NameSuggestion::editDistance("", "abc"), 3u);
    EXPECT_EQ(NameSuggestion::didYouMean(properties, "app.mainjr"),
              "; did you mean \"app.mainjar\"?");
}

// The classes of a JAR and of a directory tree, as a launch could name them, and the one a main
// class that is not found was probably meant to be.
TEST(ClassNamesTest, ClassesAndTheOneMeant) {
    const TempDir dir;
    writeJar(dir / "app.jar", {{"META-INF/MANIFEST.MF", manifestText("")},
                               {"META-INF/versions/11/app/Old.class", "x"},
                               {"module-info.class", "x"},
                               {"app/package-info.class", "x"},
                               {"app/Main.class", "x"},
                               {"app/Main$1.class", "x"},
                               {"app/Tool.class", "x"},
                               {"app/readme.txt", "x"}});
    dir.write("classes/demo/Start.class", "x");
    dir.write("classes/Top.class", "x");
    ClassNames classes;
    classes.add(dir / "app.jar");
    classes.add(dir / "classes");
    classes.add(dir / "none");
    std::vector<std::string> names = classes.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Top", "app.Main", "app.Tool", "demo.Start"}));
    struct Case {
        std::string mainClass;
        std::string meant;
    } cases[] = {
        {"demo.Main", "app.Main"}, // the same simple name in another package
        {"Main", "app.Main"},         {"app.Tol", "app.Tool"}, // a near name
        {"demo.strat", "demo.Start"}, // letter case counts for nothing in the distance
        {"demo.Top", "Top"},          {"app.Other", ""},       {"x.Y", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mainClass);
        EXPECT_EQ(classes.meant(c.mainClass), c.meant);
    }
}

TEST(CheckReportTextTest, EscapesWhatATerminalWouldActOn) {
    EXPECT_EQ(printable("a\x1b[2Jb\x7f\\n\n"), "a\\x1b[2Jb\\x7f\\\\n\\x0a");
    EXPECT_EQ(printable("\xEF\xBB\xBF[Application]"), "\\ufeff[Application]");
    EXPECT_EQ(printable("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(CheckReportJsonTest, EveryByteSequenceBecomesValidUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string decoded; // what a strict decoder reads back from the JSON string
    } cases[] = {
        {"ascii and escapes", "a\"\\\n", "a\"\\\n"},
        {"two bytes", "\xC3\xA9", "\xC3\xA9"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"overlong two bytes", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"overlong three bytes", "\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF"},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", "\xC3\xB0\xC2\x8F\xC2\xBF\xC2\xBF"},
        {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        {"stray continuation", "a\x80", "a\xC2\x80"},
        {"truncated", "\xE2\x82", "\xC3\xA2\xC2\x82"},
        {"F5 to FF", "\xF5\xFF", "\xC3\xB5\xC3\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json value = nlohmann::json::parse("[" + jsonString(c.bytes) + "]");
        EXPECT_EQ(value.at(0).get<std::string>(), c.decoded);
    }
}

TEST(JavaFilesTest, ManifestMainAttributes) {
    const std::string manifest =
        "Manifest-Version: 1.0\r\nmain-class: demo.Ma\r\n in\r\n"
        "Class-Path: a.jar\r\n\r\nName: x\r\nAutomatic-Module-Name: no\r\n";
    EXPECT_EQ(JavaFiles::manifestAttribute(manifest, "Main-Class"), "demo.Main");
    EXPECT_EQ(JavaFiles::manifestAttribute(manifest, "Class-Path"), "a.jar");
    // Only the main section counts.
    EXPECT_EQ(JavaFiles::manifestAttribute(manifest, "Automatic-Module-Name"), std::nullopt);
    EXPECT_EQ(JavaFiles::manifestAttribute("", "Main-Class"), std::nullopt);
}

// A line ends at a line feed, a carriage return and line feed, or a carriage return alone, as
// the JVM reads a manifest; an empty line of any of them ends the main section.
TEST(JavaFilesTest, ManifestLinesEndInEveryWayTheJvmAccepts) {
    for (const std::string end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(::testing::PrintToString(end));
        const std::string manifest = "Manifest-Version: 1.0" + end + "Main-Class: demo.Ma" + end +
                                     " in" + end + end + "Class-Path: a.jar" + end;
        EXPECT_EQ(JavaFiles::manifestAttribute(manifest, "Main-Class"), "demo.Main");
        EXPECT_EQ(JavaFiles::manifestAttribute(manifest, "Class-Path"), std::nullopt);
    }
}

TEST(JavaFilesTest, ModuleNameOfModuleInfo) {
    EXPECT_EQ(JavaFiles::moduleName(moduleInfoClass("demo.app")), "demo.app");
    const std::string good = moduleInfoClass("demo.app");
    for (size_t size = 0; size < good.size(); ++size) {
        EXPECT_EQ(JavaFiles::moduleName(good.substr(0, size)), std::nullopt) << size;
    }
    EXPECT_EQ(JavaFiles::moduleName("\xCA\xFE\xBA\xBE"), std::nullopt);
}

// Found by fuzz_executable_arch. The check tool read the name of a module constant through the
// constant it names, without looking whether that was a module constant again: one that names
// itself (constant #5 below) was followed round for ever, so a crafted module-info.class hung the
// check.
TEST(JavaFilesTest, AModuleConstantThatNamesItselfNamesNoModule) {
    const std::string classFile = "\xca\xfe\xba\xbe\x00\x00\x00\x37\x00\x08\x01\x00\x0b\x6d\x6f\x64"
                                  "\x6e\x65\x6c\x2d\x75\x69\x66\x6f\x07\x00\x01\x01\x00\x06\x4d\xb6"
                                  "\xff\xff\xff\x65\x01\x00\x08\x64\x65\x6d\x6f\x2e\x61\x70\x70\x13"
                                  "\x00\x05\x05\x00\x00\x00\x00\x00\x00\x00\x00\x80\x00\x00\xbb\x02"
                                  "\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x05\x00\x00\x00\x00\x00"
                                  "\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"s;
    ASSERT_EQ(classFile.size(), 93u);
    EXPECT_EQ(JavaFiles::moduleName(classFile), std::nullopt);
}

TEST(JavaFilesTest, ReleaseModulesAndClassEntries) {
    EXPECT_EQ(JavaFiles::releaseModules("JAVA_VERSION=\"17\"\nMODULES=\"java.base java.sql\"\n"),
              " java.base java.sql ");
    EXPECT_EQ(JavaFiles::releaseModules("JAVA_VERSION=\"17\"\n"), std::nullopt);
    EXPECT_EQ(JavaFiles::classEntryName("a.b.Main"), "a/b/Main.class");
    EXPECT_EQ(JavaFiles::classEntryName("Main"), "Main.class");
}

TEST(JavaArchiveTest, ReadsEntriesAndManifest) {
    const TempDir dir;
    const std::string path = dir / "app.jar";
    writeJar(path, {{"META-INF/MANIFEST.MF", manifestText("demo.Main")}, {"demo/", ""}});

    const auto jar = JavaArchive::open(path);
    ASSERT_NE(jar, nullptr);
    EXPECT_TRUE(jar->hasEntry("META-INF/MANIFEST.MF"));
    EXPECT_FALSE(jar->hasEntry("demo/Main.class"));
    EXPECT_EQ(jar->manifestAttribute("Main-Class"), "demo.Main");
    EXPECT_EQ(jar->readEntry("nothing"), std::nullopt);
    EXPECT_EQ(JavaArchive::open(dir.write("not.jar", "PK but not a zip")), nullptr);
    EXPECT_EQ(JavaArchive::open(dir.fifo("fifo.jar")), nullptr);
}

// The archive reads the file it opened, whatever becomes of its path, and holds it only while
// it lives; a file that libzip refuses, or that is no regular file, leaves nothing open.
TEST(JavaArchiveTest, HoldsTheFileItOpenedWhileItLives) {
    const TempDir dir;
    const std::string path = dir / "app.jar";
    writeJar(path, {{"META-INF/MANIFEST.MF", manifestText("demo.Main")}});
    // The lowest free descriptor, which the next one opened takes.
    const auto lowestFree = [] {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(fd);
        return fd;
    };
    const int free = lowestFree();
    {
        const auto jar = JavaArchive::open(path);
        ASSERT_NE(jar, nullptr);
        fs::remove(path);
        EXPECT_EQ(jar->manifestAttribute("Main-Class"), "demo.Main");
    }
    EXPECT_EQ(lowestFree(), free);
    for (const std::string& refused :
         {dir.write("not.jar", "PK but not a zip"), dir.fifo("fifo.jar"), dir.path()}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(JavaArchive::open(refused), nullptr);
        EXPECT_EQ(lowestFree(), free);
    }
}

TEST(JavaArchiveTest, ListsEntryNamesInArchiveOrder) {
    const TempDir dir;
    const std::string path = dir / "app.jar";
    writeJar(path, {{"META-INF/MANIFEST.MF", manifestText("")}, {"a/B.class", "x"}, {"c/", ""}});
    const auto jar = JavaArchive::open(path);
    ASSERT_NE(jar, nullptr);
    EXPECT_EQ(jar->entryNames(),
              (std::vector<std::string>{"META-INF/MANIFEST.MF", "a/B.class", "c/"}));
}

TEST(BundleTargetTest, ExecutableOfXmlAndBinaryPropertyLists) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string("Real"));
    char* xml = nullptr;
    char* bin = nullptr;
    uint32_t xmlSize = 0;
    uint32_t binSize = 0;
    plist_to_xml(dict, &xml, &xmlSize);
    plist_to_bin(dict, &bin, &binSize);
    plist_free(dict);
    const std::string xmlText(xml, xmlSize);
    const std::string binText(bin, binSize);
    std::free(xml);
    std::free(bin);
    EXPECT_EQ(xmlText.rfind("<?xml", 0), 0u);
    EXPECT_EQ(binText.rfind("bplist00", 0), 0u);
    EXPECT_EQ(BundleTarget::bundleExecutable(xmlText), "Real");
    EXPECT_EQ(BundleTarget::bundleExecutable(binText), "Real");
    EXPECT_EQ(BundleTarget::bundleExecutable("<plist><array/></plist>"), std::nullopt);
    EXPECT_EQ(BundleTarget::bundleExecutable("garbage"), std::nullopt);
    EXPECT_EQ(BundleTarget::bundleExecutable(binText.substr(0, binText.size() / 2)), std::nullopt);
}

// Found by fuzz_info_plist: a UTF-16 string with U+0000 in a binary list made the library's
// copying call abort the check. No file name holds a NUL, so the value names no executable.
TEST(BundleTargetTest, AnExecutableNameHoldingANulNamesNone) {
    const std::string deNulMo("\0D\0e\0\0\0m\0o", 10);
    EXPECT_EQ(BundleTarget::bundleExecutable(binaryInfoPlistOfUtf16Executable(deNulMo)),
              std::nullopt);
    EXPECT_EQ(
        BundleTarget::bundleExecutable(binaryInfoPlistOfUtf16Executable(std::string("\0D\0e", 4))),
        "De");
}

TEST(BundleTargetTest, TargetsThatCannotBeLookedUp) {
    const TempDir dir;
    dir.symlink("loop", "loop");
    dir.write("file", "x");
    EXPECT_EQ(BundleTarget::lookUpError(dir.path()), std::nullopt);
    EXPECT_EQ(BundleTarget::lookUpError(dir / "file"), std::nullopt);
    EXPECT_EQ(BundleTarget::lookUpError(dir / "Nope.app"),
              dir / "Nope.app: No such file or directory");
    EXPECT_EQ(BundleTarget::lookUpError(dir / "loop"),
              dir / "loop: Too many levels of symbolic links");
    EXPECT_EQ(BundleTarget::lookUpError(dir / "file/x"), dir / "file/x: Not a directory");
}

// The target is made canonical before its launcher is looked for: ".." goes one level up from
// where it stands, and "/" is itself.
// An Info.plist that macOS could not read either is reported, and the executable is then found
// as without one; a bundle without an Info.plist, or a target that is no bundle, is no problem.
TEST(BundleTargetTest, InfoPlistsThatCannotBeRead) {
    const TempDir dir;
    const std::string real = FileUtils::toCanonicalPath(dir.path());
    const std::string tail = "; the executable is found as when there is none";
    dir.mkdirs("Demo.app/Contents/MacOS");
    EXPECT_EQ(BundleTarget::infoPlistProblem(dir / "Demo.app"), std::nullopt);
    const struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
        std::optional<std::string> problem;
    } cases[] = {
        {"a dictionary", [](const std::string& p) { std::ofstream(p) << "<plist><dict/></plist>"; },
         std::nullopt},
        {"an array", [](const std::string& p) { std::ofstream(p) << "<plist><array/></plist>"; },
         "it is no property list of a dictionary"},
        {"garbage", [](const std::string& p) { std::ofstream(p) << "garbage"; },
         "it is no property list of a dictionary"},
        {"empty", [](const std::string& p) { std::ofstream{p}; },
         "it is no property list of a dictionary"},
        {"a directory", [](const std::string& p) { fs::create_directory(p); },
         "it is no regular file"},
        {"too deep",
         [](const std::string& p) {
             std::ofstream out(p);
             for (int i = 0; i < 513; ++i) {
                 out << "<dict><key>k</key>";
             }
         },
         "it nests arrays and dictionaries more than 512 levels deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plist = dir / "Demo.app/Contents/Info.plist";
        fs::remove_all(plist);
        c.write(plist);
        const std::optional<std::string> expected =
            c.problem ? std::optional<std::string>(real +
                                                   "/Demo.app/Contents/Info.plist cannot "
                                                   "be read: " +
                                                   *c.problem + tail)
                      : std::nullopt;
        EXPECT_EQ(BundleTarget::infoPlistProblem(dir / "Demo.app"), expected);
        EXPECT_EQ(BundleTarget::launcherOf(dir / "Demo.app"),
                  real + "/Demo.app/Contents/MacOS/Demo");
    }
    EXPECT_EQ(BundleTarget::infoPlistProblem(dir / "Demo.app/Contents/Info.plist"), std::nullopt);
}

TEST(BundleTargetTest, LauncherOfACanonicalTarget) {
    const TempDir dir;
    const std::string real = FileUtils::toCanonicalPath(dir.path());
    dir.mkdirs("Rel.app/Contents/MacOS");
    EXPECT_EQ(BundleTarget::launcherOf(dir / "Rel.app/Contents/.."),
              real + "/Rel.app/Contents/MacOS/Rel");
    EXPECT_EQ(BundleTarget::launcherOf(dir / "Rel.app/Contents/MacOS/../.."),
              real + "/Rel.app/Contents/MacOS/Rel");
    EXPECT_EQ(BundleTarget::launcherOf("/"), "/");
}

} // namespace
