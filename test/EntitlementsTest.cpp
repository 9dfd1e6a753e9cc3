// What the macOS build signs the launcher with: the entitlements files, read with the property
// list library.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "TempDir.h"

namespace {

// The entries of a property list that holds one dictionary of boolean values; throws on
// anything else.
std::map<std::string, bool> parseBooleanPlist(const std::string& text) {
    plist_t root = nullptr;
    plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        throw std::runtime_error("not a property list of a dictionary");
    }
    std::map<std::string, bool> result;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    const std::unique_ptr<void, void (*)(void*)> iterator(it, free);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, it, &key, &value);
        const std::unique_ptr<char, void (*)(void*)> name(key, free);
        if (!key) {
            return result;
        }
        if (plist_get_node_type(value) != PLIST_BOOLEAN) {
            throw std::runtime_error(std::string("not a boolean: ") + key);
        }
        uint8_t flag = 0;
        plist_get_bool_val(value, &flag);
        result.emplace(key, flag != 0);
    }
}

TEST(EntitlementsTest, AllowExactlyWhatTheJvmNeeds) {
    const std::map<std::string, bool> expected = {
        {"com.apple.security.cs.allow-jit", true},
        {"com.apple.security.cs.allow-unsigned-executable-memory", true},
        {"com.apple.security.cs.disable-library-validation", true},
        {"com.apple.security.cs.allow-dyld-environment-variables", true},
        {"com.apple.security.get-task-allow", true},
    };
    EXPECT_EQ(parseBooleanPlist(readFile(ENTITLEMENTS_FILE)), expected);
}

// What a distributed app is signed with: the same, without the right of any local process to
// attach a debugger, which notarization refuses, and without the loader's environment
// variables, which would let whoever starts the app inject libraries into it. The JVM keeps
// its JIT, its unsigned executable memory and libraries signed by others.
TEST(EntitlementsTest, DistributionDropsTheDebuggingRightAndTheLoaderEnvironment) {
    std::map<std::string, bool> expected = parseBooleanPlist(readFile(ENTITLEMENTS_FILE));
    ASSERT_EQ(expected.erase("com.apple.security.get-task-allow"), 1u);
    ASSERT_EQ(expected.erase("com.apple.security.cs.allow-dyld-environment-variables"), 1u);
    EXPECT_EQ(expected, (std::map<std::string, bool>{
                            {"com.apple.security.cs.allow-jit", true},
                            {"com.apple.security.cs.allow-unsigned-executable-memory", true},
                            {"com.apple.security.cs.disable-library-validation", true},
                        }));
    EXPECT_EQ(parseBooleanPlist(readFile(DISTRIBUTION_ENTITLEMENTS_FILE)), expected);
}

TEST(EntitlementsTest, ParserRejectsWhatIsNoBooleanDictionary) {
    EXPECT_THROW(parseBooleanPlist("<plist><dict><key>a</key><string>x</string></dict></plist>"),
                 std::runtime_error);
    EXPECT_THROW(parseBooleanPlist("<plist><array><true/></array></plist>"), std::runtime_error);
    EXPECT_THROW(parseBooleanPlist("no list"), std::runtime_error);
}

} // namespace
