// The property list front end: its measure, which keeps the library from overflowing the check's
// stack or expanding a small file without end (lists made by that library itself, in both of
// its forms, and hand-made binary lists whose structure lies about itself or shares its
// elements), what parse gives for each form and each limit, and the views of what it parsed.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostileBinaries.h"
#include "PlistBytes.h"
#include "Texts.h"
#include "checker/formats/PropertyList.h"

namespace {

const size_t limit = 512;
const PropertyList::Limits limits = {limit, 100000};

// What the measure says of the bytes, before the library sees them.
enum class Verdict { FITS, TOO_DEEP, TOO_MANY_VALUES, MALFORMED };

// The measure's verdict, as parse tells it. XML only, so that a binary list that fits is refused
// unread rather than expanded: some of those below fit only limits no parse should be given.
Verdict measure(const std::string& bytes, const PropertyList::Limits& within) {
    const PropertyList::Parsed parsed = PropertyList::parse(
        bytes, within, PropertyList::Forms::XML_ONLY, PropertyList::fileWording);
    if (!parsed.refusal || !parsed.refusal->beforeParsing()) {
        return Verdict::FITS;
    }
    switch (parsed.refusal->kind) {
    case PropertyList::Refusal::TOO_DEEP:
        return Verdict::TOO_DEEP;
    case PropertyList::Refusal::TOO_MANY_VALUES:
        return Verdict::TOO_MANY_VALUES;
    default:
        return Verdict::MALFORMED;
    }
}

Verdict measure(const std::string& bytes, size_t depth = limit, uint64_t values = 100000) {
    return measure(bytes, {depth, values});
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

TEST(PropertyListMeasureTest, LibraryMadeListsNestAsDeepAsTheyAre) {
    for (const size_t levels : {size_t(1), limit - 1, limit, limit + 1, size_t(2000)}) {
        SCOPED_TRACE(levels);
        plist_t plist = nestedArrays(levels);
        const Verdict expected = levels > limit ? Verdict::TOO_DEEP : Verdict::FITS;
        EXPECT_EQ(measure(binaryOf(plist)), expected);
        EXPECT_EQ(measure(xmlOf(plist)), expected);
        plist_free(plist);
    }
}

TEST(PropertyListMeasureTest, AnInfoPlistOfEveryDayIsNotTooDeep) {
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

TEST(PropertyListMeasureTest, TextFormsCountOpenContainersAndValues) {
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
        EXPECT_EQ(measure(c.text, limits), c.verdict);
    }
}

// What a binary list says of its structure is checked against the file: a list that lies about
// it counts as too deep, for no parser can be trusted with it.
TEST(PropertyListMeasureTest, BinaryListsThatLieAboutThemselvesAreTooDeep) {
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
        EXPECT_EQ(measure(c.bytes, limits), c.verdict);
    }
    std::string wrongOffsets = binaryList({emptyArray});
    wrongOffsets[wrongOffsets.size() - 26] = 9; // offsets of nine bytes
    EXPECT_EQ(measure(wrongOffsets, limits), Verdict::MALFORMED);
}

// Every element shares the next level: followed naively, 2^60 paths; measured, each object
// once. A parser copies each shared element, so the values count every path. Sets (marker
// 0xC), which the library reads as arrays, share as arrays do.
TEST(PropertyListMeasureTest, SharedElementsAreFollowedOnceAndCountedAsCopied) {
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
    EXPECT_EQ(measure(binaryList({std::string("\xc1") + '\x00'}), limits), Verdict::TOO_DEEP);
    const auto sharing = [&sharingOf](int levels) { return sharingOf('\xa2', levels); };
    EXPECT_EQ(measure(sharing(60)), Verdict::TOO_MANY_VALUES);
    EXPECT_EQ(measure(sharing(60), 61, UINT64_MAX), Verdict::FITS);
    EXPECT_EQ(measure(sharing(60), 60, UINT64_MAX), Verdict::TOO_DEEP);
    // 2^(levels + 1) - 1 values in all.
    EXPECT_EQ(measure(sharing(10), limit, 2047), Verdict::FITS);
    EXPECT_EQ(measure(sharing(10), limit, 2046), Verdict::TOO_MANY_VALUES);
}

// A dictionary of one key, "k", that holds a string and an array of a string: 6 values on 3
// levels, and a seventh in XML, whose <plist> element the measure counts too.
plist_t smallDictionary() {
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_string("a"));
    plist_array_append_item(array, nestedArrays(1));
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "k", array);
    return dict;
}

TEST(PropertyListParseTest, EachFormAndEachLimit) {
    using Kind = PropertyList::Refusal::Kind;
    using PropertyList::Forms;
    const std::unique_ptr<void, void (*)(plist_t)> dict(smallDictionary(), plist_free);
    const std::unique_ptr<void, void (*)(plist_t)> array(nestedArrays(1), plist_free);
    const std::string xml = xmlOf(dict.get());
    const std::string binary = binaryOf(dict.get());
    const PropertyList::Wording theirs = {"they nest", "they hold", "", "they are no dictionary"};
    const struct Case {
        const char* name;
        std::string bytes;
        PropertyList::Limits limits;
        Forms forms;
        const PropertyList::Wording& wording;
        std::optional<Kind> refused; // nothing: a dictionary
        std::string message;
    } cases[] = {
        {"XML where only XML is read",
         xml,
         {3, 7},
         Forms::XML_ONLY,
         PropertyList::fileWording,
         std::nullopt,
         ""},
        {"XML where any form is read",
         xml,
         {3, 7},
         Forms::ANY,
         PropertyList::fileWording,
         std::nullopt,
         ""},
        {"binary where any form is read",
         binary,
         {3, 7},
         Forms::ANY,
         PropertyList::fileWording,
         std::nullopt,
         ""},
        {"binary where only XML is read",
         binary,
         {3, 7},
         Forms::XML_ONLY,
         PropertyList::fileWording,
         Kind::OTHER_FORM,
         "it is no property list of a dictionary"},
        {"too deep",
         xml,
         {2, 7},
         Forms::ANY,
         PropertyList::fileWording,
         Kind::TOO_DEEP,
         "it nests arrays and dictionaries more than 2 levels deep"},
        {"too deep, binary, where only XML is read",
         binary,
         {2, 7},
         Forms::XML_ONLY,
         PropertyList::fileWording,
         Kind::TOO_DEEP,
         "it nests arrays and dictionaries more than 2 levels deep"},
        {"too many values",
         binary,
         {3, 5},
         Forms::ANY,
         PropertyList::fileWording,
         Kind::TOO_MANY_VALUES,
         "it holds more than 5 values, counting each reference to an element"},
        {"too deep, in other words",
         xml,
         {2, 7},
         Forms::ANY,
         theirs,
         Kind::TOO_DEEP,
         "they nest arrays and dictionaries more than 2 levels deep"},
        {"too many values, in other words",
         xml,
         {3, 5},
         Forms::ANY,
         theirs,
         Kind::TOO_MANY_VALUES,
         "they hold more than 5 values"},
        {"a binary list that lies",
         "bplist00\xa0",
         {3, 7},
         Forms::ANY,
         theirs,
         Kind::MALFORMED,
         "they are no dictionary"},
        {"an array",
         xmlOf(array.get()),
         {3, 7},
         Forms::ANY,
         PropertyList::fileWording,
         Kind::NO_DICTIONARY,
         "it is no property list of a dictionary"},
        {"no property list",
         "<dict>",
         {3, 7},
         Forms::ANY,
         theirs,
         Kind::NO_DICTIONARY,
         "they are no dictionary"},
        {"empty",
         "",
         {3, 7},
         Forms::XML_ONLY,
         PropertyList::fileWording,
         Kind::NO_DICTIONARY,
         "it is no property list of a dictionary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PropertyList::Parsed parsed =
            PropertyList::parse(c.bytes, c.limits, c.forms, c.wording);
        EXPECT_EQ(parsed.dictionary.has_value(), !c.refused);
        ASSERT_EQ(parsed.refusal.has_value(), c.refused.has_value());
        if (c.refused) {
            EXPECT_EQ(parsed.refusal->kind, *c.refused);
            EXPECT_EQ(parsed.refusal->message, c.message);
        } else {
            EXPECT_EQ(parsed.dictionary->root().item("k").size(), 2u);
        }
    }
}

// Each accessor gives its own type's value and nothing for any other; a missing item is a null
// view, and so is all that is read from one.
TEST(PropertyListValueTest, ValuesAreReadAsTheirTypeOnly) {
    const std::unique_ptr<void, void (*)(plist_t)> dict(plist_new_dict(), plist_free);
    plist_dict_set_item(dict.get(), "string", plist_new_string("text"));
    plist_dict_set_item(dict.get(), "data", plist_new_data("\0\1", 2));
    plist_dict_set_item(dict.get(), "yes", plist_new_bool(1));
    plist_dict_set_item(dict.get(), "no", plist_new_bool(0));
    plist_dict_set_item(dict.get(), "integer", plist_new_uint(20));
    plist_dict_set_item(dict.get(), "real", plist_new_real(0.5));
    plist_dict_set_item(dict.get(), "array", nestedArrays(1));
    const PropertyList::Parsed parsed = PropertyList::parse(
        xmlOf(dict.get()), limits, PropertyList::Forms::XML_ONLY, PropertyList::fileWording);
    ASSERT_TRUE(parsed.dictionary);
    const PropertyList::Value root = parsed.dictionary->root();

    std::vector<std::string> keys;
    root.forEachEntry(
        [&keys](const std::string& key, PropertyList::Value) { keys.push_back(key); });
    EXPECT_EQ(keys, (std::vector<std::string>{"string", "data", "yes", "no", "integer", "real",
                                              "array"}));
    EXPECT_EQ(root.size(), 7u);
    EXPECT_EQ(root.item("string").string(), "text");
    EXPECT_EQ(root.item("data").data(), std::string("\0\1", 2));
    EXPECT_EQ(root.item("yes").boolean(), true);
    EXPECT_EQ(root.item("no").boolean(), false);
    EXPECT_EQ(root.item("integer").integer(), 20u);
    EXPECT_EQ(root.item("real").real(), 0.5);
    EXPECT_EQ(root.item("array").type(), PropertyList::Type::ARRAY);
    EXPECT_EQ(root.item("array").size(), 1u);

    const PropertyList::Value string = root.item("string");
    EXPECT_EQ(string.data(), std::nullopt);
    EXPECT_EQ(string.boolean(), std::nullopt);
    EXPECT_EQ(string.integer(), std::nullopt);
    EXPECT_EQ(string.real(), std::nullopt);
    EXPECT_EQ(root.item("integer").string(), std::nullopt);
    EXPECT_FALSE(string.item("string"));

    const PropertyList::Value missing = root.item("missing");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.type(), PropertyList::Type::NONE);
    EXPECT_FALSE(missing.item("string"));
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_EQ(missing.string(), std::nullopt);
}

// A binary list's string may hold a NUL, on which the library's copying call aborts: it comes
// whole.
TEST(PropertyListValueTest, AStringComesWholeFromABinaryList) {
    const PropertyList::Parsed parsed =
        PropertyList::parse(binaryInfoPlistOfUtf16Executable(std::string("\0D\0\0\0e", 6)), limits,
                            PropertyList::Forms::ANY, PropertyList::fileWording);
    ASSERT_TRUE(parsed.dictionary);
    EXPECT_EQ(parsed.dictionary->root().item("CFBundleExecutable").string(),
              std::string("D\0e", 3));
}

} // namespace
