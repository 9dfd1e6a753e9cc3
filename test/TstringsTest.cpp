/*
 * Pins down the byte-level behaviour of the tstrings helpers: comparing, splitting, replacing,
 * trimming, escaping, joining, formatting and building text. Most tests run a table of cases
 * through one helper, with SCOPED_TRACE naming the case that fails. The builder `any` is also held
 * against std::ostringstream: expectWrittenAsByAStream runs the same insertions on both and
 * compares the results. Inputs with a NUL inside are built with an explicit length, since a plain
 * literal would end at the NUL.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "common/tstrings.h"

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
    // Only the letters A to Z change; the UTF-8 bytes of ü, ß and ö pass through as they are.
    EXPECT_EQ(tstrings::toLower("Grüße AUS Köln"), "grüße aus köln");
    EXPECT_EQ(tstrings::toLower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

// An empty affix matches at both ends, even of an empty text, while an affix longer than the text
// never matches: "." does not end with "/.".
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

// An empty text gives no piece even when empty ones are kept, whereas ":" alone gives two. An
// empty delimiter gives nothing, not the whole text. Matches are taken from the left without
// overlap, so "a:::b" at "::" is cut after "a" and leaves ":b".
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
            // A fresh array for each value, because split appends and earlier pieces would spoil
            // the comparison.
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

// Inserted text is not searched again: "aa" with "a" replaced by "aa" becomes "aaaa" and stops
// there. In "aaa" the first two bytes are used up by the match for "aa", so the result is "ba" and
// not "ab". An empty search text changes nothing.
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

// `chars` is a set and not a prefix or suffix: "xyxzyx" loses x and y in whatever order they come
// until "z" stops both ends. Bytes inside the text stay, as the blank in "a b" does, and an empty
// set strips nothing.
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

// Bytes below 0x20 and the byte 0x7f turn into \x and two lowercase hex digits. The neighbours
// 0x20 and 0x7e mark the edges of that range and stay, as do backslashes, percent signs and bytes
// from 0x80 up, so UTF-8 text remains readable.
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

// Empty items still count as neighbours: two of them give ":", while an empty list gives "".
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
    // The lengths lie around 256 and 512 because of the terminating NUL: 255 characters fill 256
    // bytes exactly, and 256 characters already need one more.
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
    // This relies on the process still being in the "C" locale, in which a program starts. The
    // expected message ends in glibc's wording for the error.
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
    // After the initial "a" this adds "b", "-3", "7", a NUL and "z", seven bytes in all.
    builder << 'b' << -3 << 7u << std::string("\0z", 2);
    EXPECT_EQ(builder.str(), std::string("ab-37\0z", 7));
    // Reading the text with str() must not close the builder; a later value lands behind the
    // earlier ones.
    builder << "!";
    EXPECT_EQ(builder.str(), std::string("ab-37\0z!", 8));
    int value = 0;
    const std::string pointer = (tstrings::any() << static_cast<const void*>(&value)).str();
    // Only the prefix is compared, since the address differs from run to run.
    EXPECT_EQ(pointer.substr(0, 2), "0x");
}

// An enum without an inserter of its own and a struct that has one: the first is written as its
// number, the second through the operator below.
enum Colour { RED = 3 };
struct Point {
    int x;
};
std::ostream& operator<<(std::ostream& out, const Point& point) {
    return out << "(" << point.x << ")";
}

// The builder must write every value as a string stream does, whether it appends the value
// itself or hands it to a stream.
template <class Write>
void expectWrittenAsByAStream(const char* name, Write write) {
    // `write` is a generic lambda, compiled once for the stream and once for the builder. The
    // expected text comes from the standard library itself, so forms that differ between
    // libraries, such as that of a null pointer, need no literal here.
    std::ostringstream expected;
    write(expected);
    tstrings::any builder;
    write(builder);
    EXPECT_EQ(builder.str(), expected.str()) << name;
}

TEST(TstringsAnyTest, WritesEveryValueAsAStringStream) {
    // Static, so that the lambdas can use it without a capture and both runs print the same
    // address.
    static int object = 0;
    expectWrittenAsByAStream("texts", [](auto& out) {
        const char array[] = "array";
        char buffer[] = "buffer";
        out << "literal" << array << buffer << static_cast<char*>(buffer) << std::string("\0s", 2)
            << std::string_view("view");
    });
    expectWrittenAsByAStream("characters", [](auto& out) {
        // The signed and unsigned char are written as the single bytes 0xff and 0xc8, not as the
        // numbers -1 and 200.
        out << 'c' << static_cast<signed char>(-1) << static_cast<unsigned char>(200) << '\0';
    });
    expectWrittenAsByAStream("integers", [](auto& out) {
        // INT_MIN and LLONG_MIN have no positive counterpart in their own types, so code that
        // negates before writing digits would overflow on them.
        out << 0 << -1 << INT_MIN << INT_MAX << LLONG_MIN << LLONG_MAX << ULLONG_MAX
            << static_cast<short>(-5) << static_cast<unsigned short>(65535) << 7u << -9L
            << static_cast<size_t>(SIZE_MAX) << static_cast<int32_t>(-212);
    });
    expectWrittenAsByAStream("pointers", [](auto& out) {
        const int* pointer = &object;
        out << static_cast<const void*>(nullptr) << " " << static_cast<const void*>(&object) << " "
            << pointer << " " << static_cast<int*>(nullptr) << " "
            << reinterpret_cast<const void*>(UINTPTR_MAX) << " "
            << reinterpret_cast<const void*>(uintptr_t{0xABCDEF});
    });
    expectWrittenAsByAStream("other kinds", [](auto& out) {
        // Without boolalpha, true and false are written as 1 and 0.
        out << true << false << 1.5 << -0.25 << RED << Point{4} << L'w';
    });
    expectWrittenAsByAStream("manipulators and what follows them", [](auto& out) {
        // std::hex and std::showbase stay in force, while std::setw holds for one value: 255 gives
        // "ff", then "0xff", and 7 is padded to " 0x7", but the 'c' behind it is not padded.
        out << "x" << 10 << std::hex << 255 << std::showbase << 255 << " " << std::setw(4) << 7
            << 'c' << static_cast<const void*>(&object);
    });
    expectWrittenAsByAStream("text after another kind", [](auto& out) {
        // Texts, integers and pointers that follow a floating-point value must still come out in
        // the order of insertion.
        out << "a" << 2.5 << "b" << 3 << 'c' << static_cast<const void*>(nullptr);
    });
}

// Kept out of the comparison with a stream, where inserting a null const char* is undefined.
TEST(TstringsAnyTest, ANullTextAddsNothingAndLaterValuesStillCount) {
    const char* none = nullptr;
    EXPECT_EQ((tstrings::any("a") << none << "b" << 1).str(), "ab1");
}

TEST(TstringsAnyTest, TheInitialTextComesFirst) {
    // An ostringstream built on a text overwrites it from the start unless opened with
    // std::ios::ate; the builder must append. Five bytes, "1.5" and "2" make nine.
    EXPECT_EQ((tstrings::any(std::string("in\0it", 5)) << 1.5 << 2).str(),
              std::string("in\0it1.52", 9));
    EXPECT_EQ((tstrings::any("init") << std::hex << 26).str(), "init1a");
}

} // namespace
