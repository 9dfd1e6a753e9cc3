// The bounds that keep the property list library from overflowing the check's stack or
// expanding a small file without end: lists made by that library itself, in both of its forms,
// and hand-made binary lists whose structure lies about itself or shares its elements.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <string>

#include "HostileBinaries.h"
#include "PlistBytes.h"
#include "Texts.h"
#include "checker/formats/PlistNesting.h"

namespace {

const size_t limit = 512;
const PlistNesting::Limits limits = {limit, 100000};
using Verdict = PlistNesting::Verdict;

Verdict measure(const std::string& bytes, size_t depth = limit, uint64_t values = 100000) {
    return PlistNesting::measure(bytes, {depth, values});
}

// `levels` arrays, each the only element of the one around it; the innermost holds a string.
plist_t nestedArrays(size_t levels) {
    plist_t inner = plist_new_string("deepest");
    for (size_t i = 0; i < levels; ++i) {
        plist_t outer = plist_new_array();
        plist_array_append_item(outer, inner);
        inner = outer;
    }
    return inner;
}

// A binary list of one-byte offsets and references around `objects`, the first at the top.
std::string binaryList(const std::vector<std::string>& objects) {
    return binaryPlist(objects, 1);
}

TEST(PlistNestingTest, LibraryMadeListsNestAsDeepAsTheyAre) {
    for (const size_t levels : {size_t(1), limit - 1, limit, limit + 1, size_t(2000)}) {
        SCOPED_TRACE(levels);
        plist_t plist = nestedArrays(levels);
        const Verdict expected = levels > limit ? Verdict::TOO_DEEP : Verdict::FITS;
        EXPECT_EQ(measure(binaryOf(plist)), expected);
        EXPECT_EQ(measure(xmlOf(plist)), expected);
        plist_free(plist);
    }
}

TEST(PlistNestingTest, AnInfoPlistOfEveryDayIsNotTooDeep) {
    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "CFBundleExecutable", plist_new_string("Demo"));
    plist_dict_set_item(info, "CFBundleDocumentTypes", nestedArrays(3));
    EXPECT_EQ(measure(binaryOf(info)), Verdict::FITS);
    EXPECT_EQ(measure(xmlOf(info)), Verdict::FITS);
    // A dictionary of two keys, a string and three arrays around a string: 8 values.
    EXPECT_EQ(measure(binaryOf(info), limit, 8), Verdict::FITS);
    EXPECT_EQ(measure(binaryOf(info), limit, 7), Verdict::TOO_MANY_VALUES);
    plist_free(info);
}

TEST(PlistNestingTest, TextFormsCountOpenContainersAndValues) {
    const struct Case {
        const char* name;
        std::string text;
        Verdict verdict;
    } cases[] = {
        {"empty elements", "<plist>" + repeat("<array/><dict />", 1000) + "</plist>",
         Verdict::FITS},
        {"closed as they open", repeat("<array></array>", 1000), Verdict::FITS},
        {"in a comment", "<!--" + repeat("<array>", 1000) + "-->", Verdict::FITS},
        {"in character data", "<![CDATA[" + repeat("<dict>", 1000) + "]]>", Verdict::FITS},
        {"open dictionaries", repeat("<dict><key>k</key>", limit + 1), Verdict::TOO_DEEP},
        {"behind a byte-order mark", "\xef\xbb\xbf" + repeat("<array>", limit + 1),
         Verdict::TOO_DEEP},
        {"many values", "<array>" + repeat("<true/>", 100000) + "</array>",
         Verdict::TOO_MANY_VALUES},
        {"as many values as allowed", "<array>" + repeat("<true/>", 99999) + "</array>",
         Verdict::FITS},
        {"bracketed", repeat("(", limit) + repeat(")", limit), Verdict::FITS},
        {"bracketed, too deep", repeat("[", limit + 1), Verdict::TOO_DEEP},
        {"bracketed, many values", "[" + repeat("1,", 100000) + "]", Verdict::TOO_MANY_VALUES},
        {"brackets in a string", "{\"" + repeat("{", 1000) + "\"}", Verdict::FITS},
        {"an escaped quote", "{\"\\\"" + repeat("{", 1000) + "\"}", Verdict::FITS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlistNesting::measure(c.text, limits), c.verdict);
    }
}

// What a binary list says of its structure is checked against the file: a list that lies about
// it counts as too deep, for no parser can be trusted with it.
TEST(PlistNestingTest, BinaryListsThatLieAboutThemselvesAreTooDeep) {
    const std::string emptyArray = "\xa0";
    const std::string arrayOfOne = std::string("\xa1") + '\x01';
    const struct Case {
        const char* name;
        std::string bytes;
        Verdict verdict;
    } cases[] = {
        {"an array holding an empty one", binaryList({arrayOfOne, emptyArray}), Verdict::FITS},
        {"an array holding itself", binaryList({std::string("\xa1") + '\x00'}), Verdict::TOO_DEEP},
        {"two arrays holding each other", binaryList({arrayOfOne, std::string("\xa1") + '\x00'}),
         Verdict::TOO_DEEP},
        {"a reference past the objects", binaryList({std::string("\xa1") + '\x07'}),
         Verdict::MALFORMED},
        {"a count past the file", binaryList({std::string("\xaf\x10\x7f")}), Verdict::MALFORMED},
        {"a dictionary of an empty array", binaryList({"\xd1\x01\x01", emptyArray}), Verdict::FITS},
        {"a dictionary holding itself", binaryList({std::string("\xd1\x01") + '\x00', emptyArray}),
         Verdict::TOO_DEEP},
        {"no trailer", "bplist00\xa0", Verdict::MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlistNesting::measure(c.bytes, limits), c.verdict);
    }
    std::string wrongOffsets = binaryList({emptyArray});
    wrongOffsets[wrongOffsets.size() - 26] = 9; // offsets of nine bytes
    EXPECT_EQ(PlistNesting::measure(wrongOffsets, limits), Verdict::MALFORMED);
}

// Every element shares the next level: followed naively, 2^60 paths; measured, each object
// once. A parser copies each shared element, so the values count every path. Sets (marker
// 0xC), which the library reads as arrays, share as arrays do.
TEST(PlistNestingTest, SharedElementsAreFollowedOnceAndCountedAsCopied) {
    const auto sharingOf = [](char container, int levels) {
        std::vector<std::string> objects;
        objects.reserve(static_cast<size_t>(levels) + 1);
        for (int i = 0; i < levels; ++i) {
            objects.push_back(std::string(1, container) + static_cast<char>(i + 1) +
                              static_cast<char>(i + 1));
        }
        objects.push_back("\xa0");
        return binaryList(objects);
    };
    EXPECT_EQ(measure(sharingOf('\xc2', 60)), Verdict::TOO_MANY_VALUES);
    EXPECT_EQ(measure(sharingOf('\xc2', 10), limit, 2046), Verdict::TOO_MANY_VALUES);
    EXPECT_EQ(PlistNesting::measure(binaryList({std::string("\xc1") + '\x00'}), limits),
              Verdict::TOO_DEEP);
    const auto sharing = [&sharingOf](int levels) { return sharingOf('\xa2', levels); };
    EXPECT_EQ(measure(sharing(60)), Verdict::TOO_MANY_VALUES);
    EXPECT_EQ(measure(sharing(60), 61, UINT64_MAX), Verdict::FITS);
    EXPECT_EQ(measure(sharing(60), 60, UINT64_MAX), Verdict::TOO_DEEP);
    // 2^(levels + 1) - 1 values in all.
    EXPECT_EQ(measure(sharing(10), limit, 2047), Verdict::FITS);
    EXPECT_EQ(measure(sharing(10), limit, 2046), Verdict::TOO_MANY_VALUES);
}

} // namespace
