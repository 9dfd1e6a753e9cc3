#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "tstrings.h"

namespace {

using tstrings::ANY_CASE;
using tstrings::DROP_EMPTY_PIECES;
using tstrings::KEEP_EMPTY_PIECES;
using tstrings::MATCH_CASE;

TEST(TstringsCompareTest, CaseIsAsciiOnly) {
    EXPECT_TRUE(tstrings::equals("ABC", "abc", ANY_CASE));
    EXPECT_FALSE(tstrings::equals("ABC", "abc", MATCH_CASE));
    // Latin-1 'É' (0xC9) and 'é' (0xE9) are not letters here.
    EXPECT_FALSE(tstrings::equals("\xC9", "\xE9", ANY_CASE));
    // Any value but 1 compares as MATCH_CASE, negative and extreme ones included.
    for (const int value : {-1, 2, 7, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(tstrings::equals("A", "a", static_cast<tstrings::CompareType>(value)))
            << value;
    }
    EXPECT_EQ(tstrings::toLower("Grüße AUS Köln"), "grüße aus köln");
    EXPECT_EQ(tstrings::toLower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(TstringsCompareTest, PrefixAndSuffix) {
    struct Case {
        std::string str;
        std::string affix;
        tstrings::CompareType ct;
        bool starts;
        bool ends;
    } cases[] = {
        {"", "", MATCH_CASE, true, true},
        {"ab", "abc", MATCH_CASE, false, false},
        {"-psn_0_1234", "-psn_", MATCH_CASE, true, false},
        {"-PSN_0_1234", "-psn_", MATCH_CASE, false, false},
        {"-PSN_0_1234", "-psn_", ANY_CASE, true, false},
        {"a/.", "/.", MATCH_CASE, false, true},
        {".", "/.", MATCH_CASE, false, false},
        {"abc", "", MATCH_CASE, true, true},
        {"aXa", "a", MATCH_CASE, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.str + " / " + c.affix);
        EXPECT_EQ(tstrings::startsWith(c.str, c.affix, c.ct), c.starts);
        EXPECT_EQ(tstrings::endsWith(c.str, c.affix, c.ct), c.ends);
    }
}

TEST(TstringsSplitTest, PiecesInBothModes) {
    struct Case {
        std::string text;
        std::string delimiter;
        tstring_array kept;
        tstring_array dropped;
    } cases[] = {
        {"", ":", {}, {}},
        {"a:b", "", {}, {}},
        {"abc", ":", {"abc"}, {"abc"}},
        {"ab", "abc", {"ab"}, {"ab"}},
        {":", ":", {"", ""}, {}},
        {"a::b", ":", {"a", "", "b"}, {"a", "b"}},
        {":a:", ":", {"", "a", ""}, {"a"}},
        {"a,b,c", ",", {"a", "b", "c"}, {"a", "b", "c"}},
        {"a:::b", "::", {"a", ":b"}, {"a", ":b"}},
        {"x::y::", "::", {"x", "y", ""}, {"x", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' at '" + c.delimiter + "'");
        tstring_array kept;
        tstrings::split(kept, c.text, c.delimiter, KEEP_EMPTY_PIECES);
        EXPECT_EQ(kept, c.kept);
        tstring_array dropped;
        tstrings::split(dropped, c.text, c.delimiter, DROP_EMPTY_PIECES);
        EXPECT_EQ(dropped, c.dropped);
        for (const int value : {-1, 5, INT_MIN, INT_MAX}) { // any value but 0 drops them
            tstring_array other;
            tstrings::split(other, c.text, c.delimiter, static_cast<tstrings::SplitType>(value));
            EXPECT_EQ(other, c.dropped) << value;
        }
    }
}

TEST(TstringsSplitTest, AppendsBehindExistingEntries) {
    tstring_array pieces = {"keep"};
    tstrings::split(pieces, "a:b", ":");
    EXPECT_EQ(pieces, (tstring_array{"keep", "a", "b"}));
}

TEST(TstringsReplaceTest, ReplacesLeftToRightWithoutRescanning) {
    struct Case {
        std::string text, search, replacement, expected;
    } cases[] = {
        {"aXbXc", "X", "--", "a--b--c"}, {"aa", "a", "aa", "aaaa"},
        {"abc", "", "x", "abc"},         {"", "a", "b", ""},
        {"aaa", "aa", "b", "ba"},        {"$APPDIR/$APPDIR", "$APPDIR", "/x", "/x//x"},
        {"abab", "ab", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tstrings::replace(c.text, c.search, c.replacement), c.expected);
    }
}

TEST(TstringsTrimTest, StripsASetOfBytesFromBothEnds) {
    struct Case {
        std::string text, chars, expected;
    } cases[] = {
        {"  a b  ", " ", "a b"},
        {"xyxzyx", "xy", "z"},
        {" a ", "", " a "},
        {"xxx", "x", ""},
        {"", "x", ""},
        {"", "", ""},
        {"\t a\r\n", " \t\r\n", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tstrings::trim(c.text, c.chars), c.expected);
    }
}

TEST(TstringsEscapeTest, ControlBytesOnlyAsHex) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"plain text, 100% \\ \"quoted\"", "plain text, 100% \\ \"quoted\""},
        {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1f\x20\x7e\x7f", "\\x1f \x7e\\x7f"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(tstrings::escapeControlBytes(c.text), c.expected);
    }
}

TEST(TstringsJoinTest, DelimiterOnlyBetweenNeighbours) {
    struct Case {
        tstring_array items;
        std::string expected;
    } cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b", "c"}, "a:b:c"},
        {{"", ""}, ":"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(tstrings::join(c.items.begin(), c.items.end(), ":"), c.expected);
    }
}

TEST(TstringsFormatTest, GrowsUntilTheTextFits) {
    EXPECT_EQ(tstrings::unsafe_format("%s", ""), "");
    EXPECT_EQ(tstrings::unsafe_format("%d-%s", 42, "x"), "42-x");
    for (size_t length : {255u, 256u, 300u, 511u, 512u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'q');
        EXPECT_EQ(tstrings::unsafe_format("%s", text.c_str()), text);
    }
}

TEST(TstringsFormatTest, NullFormatIsAnInvalidArgument) {
    // Through a pointer, which carries no format attribute for the compiler to check.
    std::string (*const format)(const char*, ...) = tstrings::unsafe_format;
    try {
        format(nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Destination buffer can't be NULL");
    }
}

TEST(TstringsFormatTest, FormattingErrorEndsWithARuntimeError) {
    // A wide character that the "C" locale cannot convert makes vsnprintf fail with EILSEQ.
    const wchar_t unconvertible[] = {0x4e2d, 0};
    try {
        tstrings::unsafe_format("%ls", unconvertible);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "vsnprintf() failed. Error: Invalid or incomplete multibyte or "
                               "wide character");
    }
}

TEST(TstringsAnyTest, BuildsTextFromValues) {
    EXPECT_EQ((tstrings::any("x") << 5).str(), "x5");
    EXPECT_EQ(tstrings::any().str(), "");
    tstrings::any builder(std::string("a"));
    builder << 'b' << -3 << 7u << std::string("\0z", 2);
    EXPECT_EQ(builder.str(), std::string("ab-37\0z", 7));
    builder << "!";
    EXPECT_EQ(builder.str(), std::string("ab-37\0z!", 8));
    int value = 0;
    const std::string pointer = (tstrings::any() << static_cast<const void*>(&value)).str();
    EXPECT_EQ(pointer.substr(0, 2), "0x");
}

} // namespace
