// POSIX extended expressions matched with RE2: each rule that signing writes and each construct
// that RE2 would read otherwise, accepted with the paths it matches and does not match, as the
// C library's regexec matches them too, or refused with its reason.
#include <gtest/gtest.h>
#include <regex.h>

#include <string>
#include <vector>

#include "checker/formats/PosixExtendedRegex.h"

namespace {

constexpr int64_t budget = 256 << 10;

const char* const invalid = "it is no valid extended regular expression";

std::string undefined(const std::string& construct) {
    return "it holds " + construct + ", which POSIX leaves undefined and engines read differently";
}

// Whether the C library compiles the expression and, when it does, finds it in `path`.
struct Posix {
    bool compiles;
    bool matches;
};

Posix posix(const std::string& expression, const std::string& path) {
    regex_t regex;
    if (regcomp(&regex, expression.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        return {false, false};
    }
    const bool found = regexec(&regex, path.c_str(), 0, nullptr, 0) == 0;
    regfree(&regex);
    return {true, found};
}

struct Case {
    std::string expression;
    std::string refusal; // empty: accepted
    std::vector<std::string> matching;
    std::vector<std::string> notMatching;
};

const std::string sixLevels = "((((((a{20}){20}){20}){20}){20}){20})";
const std::string fiveLevels = "(((((a{20}){20}){20}){20}){20})";
const std::string repeats =
    "it repeats more than 1000 times, counting repetitions inside repetitions";

const Case cases[] = {
    // The rules signing writes.
    {"^Resources/", "", {"Resources/a"}, {"Resources", "app/Resources/a"}},
    {"^Resources/.*\\.lproj/",
     "",
     {"Resources/en.lproj/x", "Resources/a/b.lproj/c"},
     {"Resources/enlproj/x", "Resources/en.lproj"}},
    {"^Resources/.*\\.lproj/locversion.plist$",
     "",
     {"Resources/en.lproj/locversion.plist", "Resources/en.lproj/locversionXplist"},
     {"Resources/en.lproj/locversion.plist.old"}},
    {"(^|/)\\.DS_Store$", "", {".DS_Store", "a/b/.DS_Store"}, {"a.DS_Store", ".DS_Store/x"}},
    {"^(.*/)?\\.DS_Store$", "", {".DS_Store", "a/.DS_Store"}, {"a.DS_Store"}},
    {"^.*", "", {"", "Contents of any kind"}, {}},
    {"^[^/]+$", "", {"Info.plist"}, {"", "MacOS/Demo"}},
    {"^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
     "(Automator|Spotlight|LoginItems))/",
     "",
     {"Frameworks/a.dylib", "Plug-ins/x", "Library/Spotlight/x"},
     {"Library/Other/x", "MacOS", "app/Frameworks/a"}},
    {"^Resources/Base\\.lproj/", "", {"Resources/Base.lproj/a"}, {"Resources/BaseXlproj/a"}},
    {"^version.plist$", "", {"version.plist", "versionXplist"}, {"a/version.plist"}},
    {"^.*\\.dSYM($|/)", "", {"lib/a.dSYM", "a.dSYM/Contents"}, {"a.dSYMs", "a.dsym"}},
    {"^Info\\.plist$", "", {"Info.plist"}, {"Info.plist.old", "Infoxplist"}},
    {"^PkgInfo$", "", {"PkgInfo"}, {"a/PkgInfo"}},
    {"^embedded\\.provisionprofile$", "", {"embedded.provisionprofile"}, {"embedded"}},
    // A backslash inside brackets is a member; before a special character outside them, that
    // character.
    {"^a[\\]b$", "", {"a\\b"}, {"a]b", "ab"}},
    {"^[\\n]$", "", {"n", "\\"}, {"\n"}},
    {"^[\\1]$", "", {"1", "\\"}, {"\\1"}},
    {"^\\\\1$", "", {"\\1"}, {"1"}},
    {"^a\\/b\\{\\}$", "", {"a/b{}"}, {"ab{}"}},
    // A ']' first is a member, also after '^'; '-' first or last, and as a range's start.
    {"^[]a]$", "", {"]", "a"}, {"b"}},
    {"^[^]a]$", "", {"b"}, {"]", "a"}},
    {"^[--/]$", "", {"-", ".", "/"}, {","}},
    {"^[a-]$", "", {"a", "-"}, {"b"}},
    {"^a}b]$", "", {"a}b]"}, {"ab"}},
    // Classes POSIX names, bytes outside ASCII belonging to none, as in the C locale.
    {"^[[:alpha:]]+$", "", {"abcXYZ"}, {"ab1", "\xc3\xa9"}},
    {"^[[:digit:][:space:]]$", "", {"1", " ", "\t"}, {"a"}},
    {"^[[:alpha:]\\1]$", "", {"a", "\\", "1"}, {"-"}},
    // A byte is a character: '.' matches one, a newline too, as a negated bracket does;
    // '^' and '$' hold only at the ends of the text.
    {"^..$", "", {"\xc3\xa9", "a\n"}, {"a"}},
    {"^a.b$", "", {"a\nb", "a/b"}, {"ab"}},
    {"^[^a]$", "", {"\n", "b"}, {"a"}},
    {"^b", "", {"b"}, {"a\nb"}},
    {"a$", "", {"a"}, {"a\nb"}},
    {"a^b", "", {}, {"a^b", "ab"}},
    // Bounds, empty groups and alternatives.
    {"^a{2}$", "", {"aa"}, {"a", "aaa"}},
    {"^a{1,}$", "", {"a", "aaa"}, {""}},
    {"^(ab){1,2}$", "", {"ab", "abab"}, {"ababab"}},
    {"^(a|)$", "", {"a", ""}, {"b"}},
    {"^()a$", "", {"a"}, {"ba"}},
    // What RE2 would read otherwise: refused.
    {"^a{,2}$", undefined("{,2}"), {}, {}},
    {"\\<a", undefined("\\<"), {}, {}},
    {"a\\>", undefined("\\>"), {}, {}},
    {"\\wa", undefined("\\w"), {}, {}},
    {"a\\n", undefined("\\n"), {}, {}},
    {"^a+?$", undefined("+?"), {}, {}},
    {"^a{1}{2}$", undefined("{1,1}{2,2}"), {}, {}},
    {"a)", undefined("an unmatched )"), {}, {}},
    {"^[[.a.]]$",
     "it holds [.a.], a collating element, whose meaning depends on the locale",
     {},
     {}},
    {"^[[=a=]]$",
     "it holds [=a=], an equivalence class, whose meaning depends on the locale",
     {},
     {}},
    {"^(a)\\1$", "it holds a back-reference (\\1)", {}, {}},
    {"^([]\\1])\\2", "it holds a back-reference (\\2)", {}, {}},
    // Past what RE2 compiles.
    {sixLevels, repeats, {}, {}},
    {fiveLevels, repeats, {}, {}},
    {"a{1001}", repeats, {}, {}},
    {"(" + std::string(40, 'a') + "){1000}", "it needs more than 256 KiB to be matched", {}, {}},
    // What regcomp refuses too.
    {"a{x", invalid, {}, {}},
    {"a{1", invalid, {}, {}},
    {"a{2,1}", invalid, {}, {}},
    {"a{40000}", invalid, {}, {}},
    {"{1}", invalid, {}, {}},
    {"*a", invalid, {}, {}},
    {"a|*b", invalid, {}, {}},
    {"^*", invalid, {}, {}},
    {"^(Resources", invalid, {}, {}},
    {"[a", invalid, {}, {}},
    {"[]", invalid, {}, {}},
    {"[z-a]", invalid, {}, {}},
    {"^[a-c-e]$", invalid, {}, {}},
    {"[a-[:alpha:]]", invalid, {}, {}},
    {"[[:alpha:]-z]", invalid, {}, {}},
    {"[[:word:]]", invalid, {}, {}},
    {"[[:alpha]", invalid, {}, {}},
    {"a\\", invalid, {}, {}},
};

TEST(PosixExtendedRegexTest, AcceptedAsTheCLibraryMatchesOrRefused) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const PosixExtendedRegex regex(c.expression, budget);
        EXPECT_EQ(regex.refusal().value_or(""), c.refusal);
        for (const std::string& path : c.matching) {
            EXPECT_TRUE(regex.matches(path)) << path;
            EXPECT_TRUE(posix(c.expression, path).matches) << "regexec: " << path;
        }
        for (const std::string& path : c.notMatching) {
            EXPECT_FALSE(regex.matches(path)) << path;
            EXPECT_FALSE(posix(c.expression, path).matches) << "regexec: " << path;
        }
        if (c.refusal == invalid) {
            EXPECT_FALSE(posix(c.expression, "").compiles);
        }
    }
}

TEST(PosixExtendedRegexTest, ARefusedExpressionMatchesNothing) {
    const PosixExtendedRegex regex("^(a)\\1$", budget);
    ASSERT_TRUE(regex.refusal());
    EXPECT_FALSE(regex.matches("aa"));
}

} // namespace
