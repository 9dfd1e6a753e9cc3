// Inputs that the fuzz targets in fuzz/ found, each reduced to what shows the behaviour it
// broke, so that the unit tests keep it fixed without a fuzzing run.
#include <gtest/gtest.h>

#include <string>

#include "ExpandedValue.h"
#include "TempDir.h"
#include "applauncher/CfgFile.h"

using namespace std::string_literals;

namespace {

const size_t oneMiB = size_t(1) << 20;

// A macro name formed across the edge of an inserted text took as many passes to settle as the
// value had such edges, more than the expansion used to allow for the number of macros.
TEST(FuzzRegressionMacroTest, NamesFormedAcrossInsertedTextsSettleWithinTheBound) {
    struct Case {
        const char* what;
        CfgFile::Macros macros;
        std::string value, expected;
    } cases[] = {
        {"four edges, as found", {{"$A", "A"}}, "$$$$A", "A"},
        {"63 edges: the last pass that may still change it",
         {{"$A", "A"}},
         std::string(63, '$') + "A",
         "A"},
        {"edges against name order", {{"$A", "B"}, {"$B", "A"}}, "$$$$$B", "A"},
        {"more than 64 edges never settles: each name once",
         {{"$A", "A"}},
         std::string(100, '$') + "A",
         std::string(99, '$') + "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expandedValue(c.value, c.macros), c.expected);
    }
}

// A macro whose text held an earlier macro's name several times multiplied the string with
// every pass: this input took seconds and hundreds of megabytes. The 1 MiB bound stops it, and
// the bound is exact: a pass may make the text 1 MiB long, not one byte more.
TEST(FuzzRegressionMacroTest, GrowthStopsAtOneMebibyte) {
    const std::string x1 = std::string(oneMiB - 2, 'x');
    const std::string x2 = std::string(oneMiB - 1, 'x');
    struct Case {
        const char* what;
        CfgFile::Macros macros;
        std::string value, expected;
    } cases[] = {
        {"elevenfold growth per pass, as found",
         {{"D", ""}, {"$", "Ad.\1\0\0\0"s}, {"\0"s, "$D/$\0\0$R"s}, {"$B", ""}},
         "Ad.\1\0\0\0"s,
         "Ad.\1"s + "$D/$\0\0$R"s + "$D/$\0\0$R"s + "$D/$\0\0$R"s},
        {"a pass that makes it exactly 1 MiB long goes on",
         {{"$A", ""}, {"$B", x1 + "$A"}},
         "$B",
         x1},
        {"a pass that would make it longer is not made",
         {{"$A", ""}, {"$B", x2 + "$A"}},
         "$B",
         x2 + "$A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expandedValue(c.value, c.macros), c.expected);
    }
}

// Not a fault of the launcher, but an easy one to make: a header name with a NUL byte must not
// select the section whose name ends at that byte.
TEST(FuzzRegressionLoadTest, HeaderWithNulByteSelectsNoSection) {
    TempDir dir;
    const std::string path = dir.write("Demo.cfg", "[ArgOptions\0]\narguments=dropped\n"s);
    const CfgFile cfg = CfgFile::load(path);
    EXPECT_TRUE(cfg.getProperties(SectionName::ArgOptions).empty());
}

} // namespace
