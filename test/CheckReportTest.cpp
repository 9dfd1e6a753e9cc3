// The report's printed forms of untrusted text: escaped for a terminal, valid UTF-8 in JSON.
#include <gtest/gtest.h>

#include <string>

#include "checker/CheckReport.h"
#include <nlohmann/json.hpp>

namespace {

TEST(CheckReportTextTest, EscapesWhatATerminalWouldActOn) {
    EXPECT_EQ(printable("a\x1b[2Jb\x7f\\n\n"), "a\\x1b[2Jb\\x7f\\\\n\\x0a");
    EXPECT_EQ(printable("\xEF\xBB\xBF[Application]"), "\\ufeff[Application]");
    EXPECT_EQ(printable("caf\xC3\xA9"), "caf\xC3\xA9");
}

// A byte that belongs to no well-formed sequence becomes the code point with its own number: C0 AF
// is read back as U+00C0 and U+00AF, which are C3 80 C2 AF in UTF-8.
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
        // The parser throws on invalid UTF-8, so a bad byte in the output fails the test here,
        // before the comparison.
        const nlohmann::json value = nlohmann::json::parse("[" + jsonString(c.bytes) + "]");
        EXPECT_EQ(value.at(0).get<std::string>(), c.decoded);
    }
}

} // namespace
