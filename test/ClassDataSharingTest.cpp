// Class-data sharing ("app.cds=auto"): the rules on their own, then the real launcher in a real
// bundle with the stand-in runtime library, whose `release` file and base archive the tests
// write, so that every version rule is seen on the command line the runtime receives.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ClassDataFiles.h"
#include "SavedEnvironment.h"
#include "TempDir.h"
#include "applauncher/AppLauncher.h"
#include "applauncher/ImageLayout.h"
#include "applauncher/cds/ClassDataOptions.h"
#include "applauncher/cds/ClassDataSharing.h"
#include "common/Checksum.h"
#include "common/FileUtils.h"

namespace fs = std::filesystem;

namespace {

TEST(ClassDataSharingRulesTest, FeatureVersionOfTheReleaseFile) {
    const struct Case {
        const char* release;
        int version;
    } cases[] = {
        {"JAVA_VERSION=\"17.0.15\"\nMODULES=\"java.base\"\n", 17},
        {"IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"25.0.3\"\n", 25},
        {"JAVA_VERSION=\"21\"", 21},
        {"JAVA_VERSION=\"19-ea\"\n", 19},
        {"JAVA_VERSION=\"1.8.0_402\"\n", 8},
        {"JAVA_VERSION=\"13.0.2\"\n", 13},
        {"JAVA_VERSION=17\n", 0},
        {"MY_JAVA_VERSION=\"17\"\n", 0},
        {"JAVA_VERSION=\"\"\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(ClassDataSharing::javaFeatureVersion(c.release), c.version);
    }
}

TEST(ClassDataOptionsTest, VariablesSplitAsTheJvmSplitsThem) {
    const struct Case {
        const char* value;
        std::vector<std::string> options;
    } cases[] = {
        {"", {}},
        {"  -Xmx1g\t-Xss1m \n", {"-Xmx1g", "-Xss1m"}},
        {"\"-Xshare:off\"", {"-Xshare:off"}},
        {"-Dk=\"a b\" -Xshare:auto", {"-Dk=a b", "-Xshare:auto"}},
        {"'-Dk=it''s' x", {"-Dk=its", "x"}},
        {"-Dk=\"unclosed rest", {"-Dk=unclosed rest"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ClassDataOptions::splitLikeTheJvm(c.value), c.options);
    }
}

TEST(ClassDataOptionsTest, OptionsThatLeaveNoRoomForTheArchive) {
    const char* const excluding[] = {
        "-Xshare:off",
        "-Xshare:auto",
        "-XX:SharedArchiveFile=/a.jsa",
        "-XX:SharedClassListFile=/list",
        "-XX:DumpLoadedClassList=/list",
        "-XX:ArchiveClassesAtExit=/a.jsa",
        "-XX:+AutoCreateSharedArchive",
        "-XX:-AutoCreateSharedArchive",
        "-XX:AOTCache=app.aot",
        "-XX:+AOTClassLinking",
        "-XX:+UseSharedSpaces",
        "-XX:-UseSharedSpaces",
        "--patch-module=java.base=x.jar",
        "-XX:-UseCompressedOops",
        "-XX:-UseCompressedClassPointers",
        "-javaagent:agent.jar",
        "-agentlib:jdwp=transport=dt_socket",
        "-agentpath:/lib/agent.so",
    };
    for (const char* option : excluding) {
        SCOPED_TRACE(option);
        const std::optional<std::string> reason =
            ClassDataOptions::excludingOption({"-Xmx1g", option, "-Xshare:on"});
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->find("the JVM options hold \"" + std::string(option) + "\", which "), 0u)
            << *reason;
    }
    EXPECT_FALSE(ClassDataOptions::excludingOption(
        {"-Xmx1g", "-XX:+UseCompressedOops", "-Xlog:cds", "-Dx=-Xshare:off", "-Xshare"}));
}

TEST(ClassDataOptionsTest, PathsThatOptionsAdd) {
    const ClassDataOptions::PathEntries entries = ClassDataOptions::pathEntriesOf(
        {"-cp", "/a.jar:/b", "-Djava.class.path=/c.jar", "-Xbootclasspath/a:/d", "--class-path=/e",
         "-p", "/mods", "--module-path=/m1:/m2", "--upgrade-module-path", "/up", "-classpath"});
    EXPECT_EQ(entries.classPath, (std::vector<std::string>{"/a.jar", "/b", "/c.jar", "/d", "/e"}));
    EXPECT_EQ(entries.modulePath, (std::vector<std::string>{"/mods", "/m1", "/m2", "/up"}));
}

TEST(ClassDataOptionsTest, WhatStaysOutOfTheBuild) {
    for (const char* arg :
         {"-splash:/s.png", "-Xlog:gc:file=/tmp/gc.log", "-Xlog:disable", "-Xloggc:/gc.log",
          "-XX:ErrorFile=/e.log", "-XX:HeapDumpPath=/h", "-XX:+HeapDumpOnOutOfMemoryError",
          "-XX:StartFlightRecording=x", "-XX:FlightRecorderOptions=y"}) {
        EXPECT_TRUE(ClassDataOptions::isLeftOutOfBuild(arg)) << arg;
    }
    for (const char* arg : {"-Xmx1g", "-Dlog=-Xlog:gc", "demo.Main", "-jar", "-XX:+UseZGC"}) {
        EXPECT_FALSE(ClassDataOptions::isLeftOutOfBuild(arg)) << arg;
    }
}

TEST(ClassDataSharingRulesTest, OnlyAnExactAutoAsTheLastValueTurnsItOn) {
    const struct Case {
        tstring_array values;
        bool requested;
    } cases[] = {
        {{"auto"}, true},    {{"off", "auto"}, true}, {{"auto", "off"}, false},
        {{"auto\r"}, false}, {{"auto "}, false},      {{" auto"}, false},
        {{"AUTO"}, false},   {{"on"}, false},         {{""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        CfgFile cfg;
        cfg.setPropertyValue(SectionName::Application, PropertyName::cds, c.values);
        EXPECT_EQ(ClassDataSharing::isRequested(cfg), c.requested);
        CfgFile elsewhere;
        elsewhere.setPropertyValue(SectionName::JavaOptions, PropertyName::cds, c.values);
        EXPECT_FALSE(ClassDataSharing::isRequested(elsewhere));
    }
    EXPECT_FALSE(ClassDataSharing::isRequested(CfgFile()));
}

TEST(ClassDataSharingRulesTest, DirectoryNameIsTheBundleNameAndAHashOfItsPath) {
    const struct Case {
        const char* root;
        const char* launcher;
        const char* name;
    } cases[] = {
        {"/Apps/Demo.app", "/Apps/Demo.app/Contents/MacOS/Demo", "Demo"},
        {"/Apps/My App:2.app", "/Apps/My App:2.app/Contents/MacOS/x", "My_App_2"},
        {"/Apps/D\xc3\xa9mo.app/", "/x", "D__mo"},
        {"/opt/tool", "/opt/tool/Contents/MacOS/tool", "tool"},
        {"/", "/bin/launch", "launch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const std::string name = ClassDataSharing::directoryName(c.root, c.launcher);
        EXPECT_TRUE(std::regex_match(name, std::regex(std::string(c.name) + "-[0-9a-f]{8}")))
            << name;
    }
    EXPECT_NE(ClassDataSharing::directoryName("/a/Demo.app", "/x"),
              ClassDataSharing::directoryName("/b/Demo.app", "/x"));
    EXPECT_EQ(ClassDataSharing::directoryName("/a/Demo.app", "/x"),
              ClassDataSharing::directoryName("/a/Demo.app", "/y"));
}

TEST(ChecksumTest, FnvOfKnownTexts) {
    EXPECT_EQ(Checksum::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(Checksum::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(Checksum::fnv1a("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(Checksum::hex(0xaf63dc4c8601ec8cULL, 16), "af63dc4c8601ec8c");
    EXPECT_EQ(Checksum::hex(0xabcULL, 8), "00000abc");
}

// Every change a damaged file shows: a flipped bit anywhere, a cut, a byte more.
TEST(ChecksumTest, FileChecksumSeesEveryDamage) {
    const TempDir dir;
    std::string content;
    for (uint32_t i = 0; i < (3u << 20) + 77; ++i) {
        content += static_cast<char>((i * 7919u) >> 3);
    }
    const std::optional<uint64_t> whole = Checksum::ofFile(dir.write("whole", content));
    ASSERT_TRUE(whole);
    EXPECT_EQ(Checksum::ofFile(dir.write("copy", content)), whole);
    EXPECT_EQ(Checksum::ofBytes(content), *whole); // the same checksum, of bytes in memory
    EXPECT_NE(Checksum::ofBytes(content.substr(1)), *whole);
    for (size_t at : {size_t(0), size_t(31), size_t(1 << 20), content.size() - 1}) {
        SCOPED_TRACE(at);
        std::string flipped = content;
        flipped[at] ^= 0x10;
        EXPECT_NE(Checksum::ofFile(dir.write("flipped", flipped)), whole);
    }
    EXPECT_NE(Checksum::ofFile(dir.write("cut", content.substr(0, content.size() - 1))), whole);
    EXPECT_NE(Checksum::ofFile(dir.write("longer", content + '\0')), whole);
    EXPECT_NE(Checksum::ofFile(dir.write("empty", "")),
              Checksum::ofFile(dir.write("nul", std::string(1, '\0'))));
    EXPECT_FALSE(Checksum::ofFile(dir / "missing"));
}

} // namespace
