// Where the launcher looks for its configuration and its runtime, for launchers anywhere in the
// file system, without starting anything.
#include <gtest/gtest.h>

#include "applauncher/AppLauncher.h"
#include "applauncher/CfgFile.h"
#include "applauncher/ImageLayout.h"

namespace {

// The same path goes to the constructor and to the layout, so the getters answer as for a launcher
// installed there.
AppLauncher launcherAt(const std::string& path) {
    AppLauncher appLauncher(path, {});
    ImageLayout::configure(appLauncher, path);
    return appLauncher;
}

// The image root is what remains after the file name and three directories are dropped: Demo,
// MacOS and Contents leave "/Apps/Demo.app". The configuration takes its name from the launcher
// file. Under the root "/" the expected paths start with a single slash.
TEST(ImageLayoutTest, EveryPathOfTheLayoutIsAbsolute) {
    struct Case {
        std::string launcher;
        std::string root;
        std::string cfg;
        std::string defaultRuntime;
    } cases[] = {
        {"/Apps/Demo.app/Contents/MacOS/Demo", "/Apps/Demo.app",
         "/Apps/Demo.app/Contents/app/Demo.cfg", "/Apps/Demo.app/Contents/runtime"},
        {"/Demo.app/Contents/MacOS/Demo", "/Demo.app", "/Demo.app/Contents/app/Demo.cfg",
         "/Demo.app/Contents/runtime"},
        // Fewer than three directories below the root: the root itself, never "".
        {"/Applications/X", "/", "/Contents/app/X.cfg", "/Contents/runtime"},
        {"/tmp/X", "/", "/Contents/app/X.cfg", "/Contents/runtime"},
        {"/X", "/", "/Contents/app/X.cfg", "/Contents/runtime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher);
        EXPECT_EQ(ImageLayout::imageRoot(c.launcher), c.root);
        const AppLauncher appLauncher = launcherAt(c.launcher);
        EXPECT_EQ(appLauncher.getCfgFilePath(), c.cfg);
        // An empty configuration names no runtime, so this asks for the default inside the image.
        EXPECT_EQ(appLauncher.getRuntimePath(CfgFile()), c.defaultRuntime);
    }
}

// The last value of the property decides: an empty one after "/opt/jre" brings back the default
// runtime instead of falling back to the earlier value. A single space is not empty; it counts as
// a relative name and is kept untrimmed.
TEST(RuntimePathTest, EmptyIsAbsentAndRelativeIsBesideTheConfiguration) {
    const AppLauncher appLauncher = launcherAt("/Apps/Demo.app/Contents/MacOS/Demo");
    struct Case {
        tstring_array values;
        std::string runtime;
    } cases[] = {
        {{"/opt/jre"}, "/opt/jre"},
        {{"/opt/jre", ""}, "/Apps/Demo.app/Contents/runtime"},
        {{""}, "/Apps/Demo.app/Contents/runtime"},
        {{"jre"}, "/Apps/Demo.app/Contents/app/jre"},
        // Joined, not normalised, as configuration formats take their relative paths.
        {{"../runtime"}, "/Apps/Demo.app/Contents/app/../runtime"},
        {{"./jre/"}, "/Apps/Demo.app/Contents/app/./jre/"},
        {{" "}, "/Apps/Demo.app/Contents/app/ "},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as the loop runs the same check for all of them.
        SCOPED_TRACE(::testing::PrintToString(c.values));
        CfgFile cfg;
        cfg.setPropertyValue(SectionName::Application, PropertyName::runtime, c.values);
        EXPECT_EQ(appLauncher.getRuntimePath(cfg), c.runtime);
    }
}

} // namespace
