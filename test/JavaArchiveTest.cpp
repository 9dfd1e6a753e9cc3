// The readers of Java's own files: manifests, module descriptors, a runtime's release file,
// and JAR files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "JavaFixtures.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "checker/formats/JavaArchive.h"

namespace fs = std::filesystem;

using namespace std::string_literals;

namespace {

// Reads outside any check: no bundle, a budget that never runs out.
const TestFiles anyFiles;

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

    const auto jar = JavaArchive::open(anyFiles, path, BundleFiles::Resolve::AS_LAUNCHER);
    ASSERT_NE(jar, nullptr);
    EXPECT_TRUE(jar->hasEntry("META-INF/MANIFEST.MF"));
    EXPECT_FALSE(jar->hasEntry("demo/Main.class"));
    EXPECT_EQ(jar->manifestAttribute("Main-Class"), "demo.Main");
    EXPECT_EQ(jar->readEntry("nothing"), std::nullopt);
    EXPECT_EQ(JavaArchive::open(anyFiles, dir.write("not.jar", "PK but not a zip"),
                                BundleFiles::Resolve::AS_LAUNCHER),
              nullptr);
    EXPECT_EQ(JavaArchive::open(anyFiles, dir.fifo("fifo.jar"), BundleFiles::Resolve::AS_LAUNCHER),
              nullptr);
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
        const auto jar = JavaArchive::open(anyFiles, path, BundleFiles::Resolve::AS_LAUNCHER);
        ASSERT_NE(jar, nullptr);
        fs::remove(path);
        EXPECT_EQ(jar->manifestAttribute("Main-Class"), "demo.Main");
    }
    EXPECT_EQ(lowestFree(), free);
    for (const std::string& refused :
         {dir.write("not.jar", "PK but not a zip"), dir.fifo("fifo.jar"), dir.path()}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(JavaArchive::open(anyFiles, refused, BundleFiles::Resolve::AS_LAUNCHER), nullptr);
        EXPECT_EQ(lowestFree(), free);
    }
}

TEST(JavaArchiveTest, ListsEntryNamesInArchiveOrder) {
    const TempDir dir;
    const std::string path = dir / "app.jar";
    writeJar(path, {{"META-INF/MANIFEST.MF", manifestText("")}, {"a/B.class", "x"}, {"c/", ""}});
    const auto jar = JavaArchive::open(anyFiles, path, BundleFiles::Resolve::AS_LAUNCHER);
    ASSERT_NE(jar, nullptr);
    EXPECT_EQ(jar->entryNames(),
              (std::vector<std::string>{"META-INF/MANIFEST.MF", "a/B.class", "c/"}));
}

} // namespace
