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
#include "applauncher/cds/ClassDataSharing.h"
#include "common/FileUtils.h"

namespace fs = std::filesystem;

namespace {

// The key must be whole, the value in double quotes, and 0 stands for no version found. The old
// numbering counts by its second part, so "1.8.0_402" gives 8, while "19-ea" ends at its first
// non-digit and gives 19.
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

// The comparison is exact, with no trimming or case folding: a carriage return left by a file with
// CRLF line ends keeps sharing off.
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
        // The same values under JavaOptions must leave it off, so the section is part of the rule.
        CfgFile elsewhere;
        elsewhere.setPropertyValue(SectionName::JavaOptions, PropertyName::cds, c.values);
        EXPECT_FALSE(ClassDataSharing::isRequested(elsewhere));
    }
    EXPECT_FALSE(ClassDataSharing::isRequested(CfgFile()));
}

// Characters unfit for the name become underscores byte by byte, so the two UTF-8 bytes of the
// accented letter give "D__mo". The root "/" has no name of its own, and the launcher's file name
// stands in.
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
        // The expected name goes into the pattern unescaped, so a new case must keep to characters
        // without a meaning in a regex.
        EXPECT_TRUE(std::regex_match(name, std::regex(std::string(c.name) + "-[0-9a-f]{8}")))
            << name;
    }
    // Bundles of one name in two places must not share a directory, while another launcher in the
    // same bundle changes nothing.
    EXPECT_NE(ClassDataSharing::directoryName("/a/Demo.app", "/x"),
              ClassDataSharing::directoryName("/b/Demo.app", "/x"));
    EXPECT_EQ(ClassDataSharing::directoryName("/a/Demo.app", "/x"),
              ClassDataSharing::directoryName("/a/Demo.app", "/y"));
}

} // namespace
