// The nesting bound that keeps the property list library from overflowing the check's stack:
// lists made by that library itself, in both of its forms, and hand-made binary lists whose
// structure lies about itself.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <string>

#include "PlistNesting.h"
#include "Texts.h"

namespace {

const size_t limit = 512;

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

std::string binaryOf(plist_t plist) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(plist, &bytes, &length);
    std::string result(bytes, length);
    std::free(bytes);
    return result;
}

std::string xmlOf(plist_t plist) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_xml(plist, &bytes, &length);
    std::string result(bytes, length);
    std::free(bytes);
    return result;
}

// A binary list of one-byte offsets and references around `objects` (each object's bytes in
// turn), whose top object is the first.
std::string binaryList(const std::vector<std::string>& objects) {
    std::string bytes = "bplist00";
    std::string offsets;
    for (const std::string& object : objects) {
        offsets += static_cast<char>(bytes.size());
        bytes += object;
    }
    const size_t offsetTable = bytes.size();
    bytes += offsets;
    std::string trailer(32, '\0');
    trailer[6] = 1; // offset size
    trailer[7] = 1; // reference size
    trailer[15] = static_cast<char>(objects.size());
    trailer[31] = static_cast<char>(offsetTable);
    return bytes + trailer;
}

TEST(PlistNestingTest, LibraryMadeListsNestAsDeepAsTheyAre) {
    for (const size_t levels : {size_t(1), limit - 1, limit, limit + 1, size_t(2000)}) {
        SCOPED_TRACE(levels);
        plist_t plist = nestedArrays(levels);
        const bool deeper = levels > limit;
        EXPECT_EQ(PlistNesting::nestsDeeperThan(binaryOf(plist), limit), deeper);
        EXPECT_EQ(PlistNesting::nestsDeeperThan(xmlOf(plist), limit), deeper);
        plist_free(plist);
    }
}

TEST(PlistNestingTest, AnInfoPlistOfEveryDayIsNotTooDeep) {
    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "CFBundleExecutable", plist_new_string("Demo"));
    plist_dict_set_item(info, "CFBundleDocumentTypes", nestedArrays(3));
    EXPECT_FALSE(PlistNesting::nestsDeeperThan(binaryOf(info), limit));
    EXPECT_FALSE(PlistNesting::nestsDeeperThan(xmlOf(info), limit));
    plist_free(info);
}

TEST(PlistNestingTest, TextFormsCountOnlyOpenContainers) {
    const struct Case {
        const char* name;
        std::string text;
        bool deeper;
    } cases[] = {
        {"empty elements", "<plist>" + repeat("<array/><dict />", 1000) + "</plist>", false},
        {"closed as they open", repeat("<array></array>", 1000), false},
        {"in a comment", "<!--" + repeat("<array>", 1000) + "-->", false},
        {"in character data", "<![CDATA[" + repeat("<dict>", 1000) + "]]>", false},
        {"open dictionaries", repeat("<dict><key>k</key>", limit + 1), true},
        {"behind a byte-order mark", "\xef\xbb\xbf" + repeat("<array>", limit + 1), true},
        {"bracketed", repeat("(", limit) + repeat(")", limit), false},
        {"bracketed, too deep", repeat("[", limit + 1), true},
        {"brackets in a string", "{\"" + repeat("{", 1000) + "\"}", false},
        {"an escaped quote", "{\"\\\"" + repeat("{", 1000) + "\"}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlistNesting::nestsDeeperThan(c.text, limit), c.deeper);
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
        bool deeper;
    } cases[] = {
        {"an array holding an empty one", binaryList({arrayOfOne, emptyArray}), false},
        {"an array holding itself", binaryList({std::string("\xa1") + '\x00'}), true},
        {"two arrays holding each other", binaryList({arrayOfOne, std::string("\xa1") + '\x00'}),
         true},
        {"a reference past the objects", binaryList({std::string("\xa1") + '\x07'}), true},
        {"a count past the file", binaryList({std::string("\xaf\x10\x7f")}), true},
        {"a dictionary of an empty array", binaryList({"\xd1\x01\x01", emptyArray}), false},
        {"a dictionary holding itself", binaryList({std::string("\xd1\x01") + '\x00', emptyArray}),
         true},
        {"no trailer", "bplist00\xa0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlistNesting::nestsDeeperThan(c.bytes, limit), c.deeper);
    }
    std::string wrongOffsets = binaryList({emptyArray});
    wrongOffsets[wrongOffsets.size() - 26] = 9; // offsets of nine bytes
    EXPECT_TRUE(PlistNesting::nestsDeeperThan(wrongOffsets, limit));
}

// Every element shares the next level: followed naively, 2^60 paths; each object once, 60.
TEST(PlistNestingTest, SharedElementsAreFollowedOnce) {
    std::vector<std::string> objects;
    for (int i = 0; i < 60; ++i) {
        objects.push_back(std::string("\xa2") + static_cast<char>(i + 1) +
                          static_cast<char>(i + 1));
    }
    objects.push_back("\xa0");
    EXPECT_FALSE(PlistNesting::nestsDeeperThan(binaryList(objects), limit));
    EXPECT_TRUE(PlistNesting::nestsDeeperThan(binaryList(objects), 60));
}

} // namespace
