// The places of the bundle's layout that the launcher, the class-data cache and the check tool
// derive from one another: a launcher's bundle, a bundle's files, a runtime library's home.
#include <gtest/gtest.h>

#include <string>

#include "applauncher/ImageLayout.h"

namespace {

TEST(ImageLayoutTest, TheBundleOfALauncherInItsMacOSDirectory) {
    struct Case {
        std::string launcher;
        bool liesInBundle;
        std::string bundle;
    } cases[] = {
        {"/Apps/Demo.app/Contents/MacOS/Demo", true, "/Apps/Demo.app"},
        {"/Demo/Contents/MacOS/Demo", true, "/Demo"},
        // In a bundle's place, but the bundle would be the file system's root.
        {"/Contents/MacOS/Demo", true, ""},
        {"/Apps/Demo.app/Contents/app/Demo", false, ""},
        {"/Apps/Demo.app/MacOS/Demo", false, ""},
        {"/Apps/Demo.app/contents/MacOS/Demo", false, ""},
        {"/tmp/Demo", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher);
        EXPECT_EQ(ImageLayout::liesInBundle(c.launcher), c.liesInBundle);
        EXPECT_EQ(ImageLayout::bundleOf(c.launcher), c.bundle);
    }
}

TEST(ImageLayoutTest, TheFilesOfABundle) {
    const std::string bundle = "/Apps/Demo.app";
    EXPECT_EQ(ImageLayout::contentsOf(bundle), "/Apps/Demo.app/Contents");
    EXPECT_EQ(ImageLayout::infoPlist(bundle), "/Apps/Demo.app/Contents/Info.plist");
    EXPECT_EQ(ImageLayout::launcherDir(bundle), "/Apps/Demo.app/Contents/MacOS");
    EXPECT_EQ(ImageLayout::launcherIn(bundle, "Demo"), "/Apps/Demo.app/Contents/MacOS/Demo");
    EXPECT_EQ(ImageLayout::launcherOfConfiguration("/Apps/Demo.app/Contents/app/Demo.cfg"),
              "/Apps/Demo.app/Contents/MacOS/Demo");
    EXPECT_EQ(ImageLayout::launcherOfConfiguration("/Apps/Demo.app/Contents/app/a.b.cfg"),
              "/Apps/Demo.app/Contents/MacOS/a.b");
}

TEST(ImageLayoutTest, TheFilesOfAJavaHome) {
    const std::string home = "/r/Contents/Home";
    EXPECT_EQ(ImageLayout::runtimeLibrary(home), "/r/Contents/Home/lib/libjli.dylib");
    EXPECT_EQ(ImageLayout::linuxRuntimeLibrary(home), "/r/Contents/Home/lib/libjli.so");
    EXPECT_EQ(ImageLayout::serverDir(home), "/r/Contents/Home/lib/server");
    EXPECT_EQ(ImageLayout::releaseFile(home), "/r/Contents/Home/release");
}

TEST(ImageLayoutTest, RuntimeHomeHoldsTheLibraryDirectory) {
    EXPECT_EQ(ImageLayout::runtimeHomeOf("/r/Contents/Home/lib/libjli.dylib"), "/r/Contents/Home");
    EXPECT_EQ(ImageLayout::runtimeHomeOf("/r/Contents/Home/lib/jli/libjli.dylib"),
              "/r/Contents/Home");
}

} // namespace
