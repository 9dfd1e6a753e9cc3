// The suggestion of the name that was meant, among names that are near it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/formats/NameSuggestion.h"

namespace {

TEST(NameSuggestionTest, SuggestsNearNamesOnly) {
    const std::vector<std::string> properties = {"app.mainclass", "app.mainjar", "java-options"};
    const std::vector<std::string> macros = {"$APPDIR", "$BINDIR", "$ROOTDIR"};
    struct Case {
        std::vector<std::string> known;
        std::string name;
        std::string expected;
    } cases[] = {
        {properties, "app.mainclas", "app.mainclass"},
        {properties, "App.MainJar", "app.mainjar"},
        {properties, " app.mainclass\t", "app.mainclass"},
        {properties, "java-option", "java-options"},
        {properties, "app.mainclass", ""}, // known already
        {properties, "app.name", ""},
        {properties, "app.mainjarxyz", ""}, // 3 edits
        {macros, "${APPDIR}", "$APPDIR"},
        {macros, "$APP_DIR", "$APPDIR"},
        {macros, "$ROOT", ""}, // 3 edits
        {{"$A"}, "$B", ""},    // 1 edit is more than a third of 2 bytes
        {{"abcdef"}, "abxdyf", "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameSuggestion::nearest(c.known, c.name), c.expected);
    }
    EXPECT_EQ(NameSuggestion::editDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(NameSuggestion::editDistance("", "abc"), 3u);
    EXPECT_EQ(NameSuggestion::didYouMean(properties, "app.mainjr"),
              "; did you mean \"app.mainjar\"?");
}

// The classes of a JAR and of a directory tree, as a launch could name them, and the one a main
// class that is not found was probably meant to be.

} // namespace
