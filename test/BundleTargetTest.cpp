// What the check takes a target for: a bundle's launcher named by its Info.plist, or a
// launcher or configuration file itself.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostileBinaries.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "checker/BundleTarget.h"
#include "common/FileUtils.h"

namespace fs = std::filesystem;

namespace {

TEST(BundleTargetTest, ExecutableOfXmlAndBinaryPropertyLists) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string("Real"));
    char* xml = nullptr;
    char* bin = nullptr;
    uint32_t xmlSize = 0;
    uint32_t binSize = 0;
    plist_to_xml(dict, &xml, &xmlSize);
    plist_to_bin(dict, &bin, &binSize);
    plist_free(dict);
    const std::string xmlText(xml, xmlSize);
    const std::string binText(bin, binSize);
    std::free(xml);
    std::free(bin);
    EXPECT_EQ(xmlText.rfind("<?xml", 0), 0u);
    EXPECT_EQ(binText.rfind("bplist00", 0), 0u);
    EXPECT_EQ(BundleTarget::bundleExecutable(xmlText), "Real");
    EXPECT_EQ(BundleTarget::bundleExecutable(binText), "Real");
    EXPECT_EQ(BundleTarget::bundleExecutable("<plist><array/></plist>"), std::nullopt);
    EXPECT_EQ(BundleTarget::bundleExecutable("garbage"), std::nullopt);
    EXPECT_EQ(BundleTarget::bundleExecutable(binText.substr(0, binText.size() / 2)), std::nullopt);
}

// Found by fuzz_info_plist: a UTF-16 string with U+0000 in a binary list made the library's
// copying call abort the check. No file name holds a NUL, so the value names no executable.
TEST(BundleTargetTest, AnExecutableNameHoldingANulNamesNone) {
    const std::string deNulMo("\0D\0e\0\0\0m\0o", 10);
    EXPECT_EQ(BundleTarget::bundleExecutable(binaryInfoPlistOfUtf16Executable(deNulMo)),
              std::nullopt);
    EXPECT_EQ(
        BundleTarget::bundleExecutable(binaryInfoPlistOfUtf16Executable(std::string("\0D\0e", 4))),
        "De");
}

TEST(BundleTargetTest, TargetsThatCannotBeLookedUp) {
    const TempDir dir;
    dir.symlink("loop", "loop");
    dir.write("file", "x");
    EXPECT_EQ(BundleTarget::lookUpError(dir.path()), std::nullopt);
    EXPECT_EQ(BundleTarget::lookUpError(dir / "file"), std::nullopt);
    EXPECT_EQ(BundleTarget::lookUpError(dir / "Nope.app"),
              dir / "Nope.app: No such file or directory");
    EXPECT_EQ(BundleTarget::lookUpError(dir / "loop"),
              dir / "loop: Too many levels of symbolic links");
    EXPECT_EQ(BundleTarget::lookUpError(dir / "file/x"), dir / "file/x: Not a directory");
}

// The target is made canonical before its launcher is looked for: ".." goes one level up from
// where it stands, and "/" is itself.
// An Info.plist that macOS could not read either is reported, and the executable is then found
// as without one; a bundle without an Info.plist, or a target that is no bundle, is no problem.
TEST(BundleTargetTest, InfoPlistsThatCannotBeRead) {
    const TempDir dir;
    const std::string real = FileUtils::toCanonicalPath(dir.path());
    const std::string tail = "; the executable is found as when there is none";
    dir.mkdirs("Demo.app/Contents/MacOS");
    EXPECT_EQ(BundleTarget::infoPlistProblem(dir / "Demo.app", TestFiles()), std::nullopt);
    const struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
        std::optional<std::string> problem;
    } cases[] = {
        {"a dictionary", [](const std::string& p) { std::ofstream(p) << "<plist><dict/></plist>"; },
         std::nullopt},
        {"an array", [](const std::string& p) { std::ofstream(p) << "<plist><array/></plist>"; },
         "it is no property list of a dictionary"},
        {"garbage", [](const std::string& p) { std::ofstream(p) << "garbage"; },
         "it is no property list of a dictionary"},
        {"empty", [](const std::string& p) { std::ofstream{p}; },
         "it is no property list of a dictionary"},
        {"a directory", [](const std::string& p) { fs::create_directory(p); },
         "it is no regular file"},
        {"too deep",
         [](const std::string& p) {
             std::ofstream out(p);
             for (int i = 0; i < 513; ++i) {
                 out << "<dict><key>k</key>";
             }
         },
         "it nests arrays and dictionaries more than 512 levels deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plist = dir / "Demo.app/Contents/Info.plist";
        fs::remove_all(plist);
        c.write(plist);
        const std::optional<std::string> expected =
            c.problem ? std::optional<std::string>(real +
                                                   "/Demo.app/Contents/Info.plist cannot "
                                                   "be read: " +
                                                   *c.problem + tail)
                      : std::nullopt;
        EXPECT_EQ(BundleTarget::infoPlistProblem(dir / "Demo.app", TestFiles()), expected);
        EXPECT_EQ(BundleTarget::launcherOf(dir / "Demo.app", TestFiles(),
                                           BundleFiles::Resolve::AS_LAUNCHER),
                  real + "/Demo.app/Contents/MacOS/Demo");
    }
    EXPECT_EQ(BundleTarget::infoPlistProblem(dir / "Demo.app/Contents/Info.plist", TestFiles()),
              std::nullopt);
}

TEST(BundleTargetTest, LauncherOfACanonicalTarget) {
    const TempDir dir;
    const std::string real = FileUtils::toCanonicalPath(dir.path());
    dir.mkdirs("Rel.app/Contents/MacOS");
    EXPECT_EQ(BundleTarget::launcherOf(dir / "Rel.app/Contents/..", TestFiles(),
                                       BundleFiles::Resolve::AS_LAUNCHER),
              real + "/Rel.app/Contents/MacOS/Rel");
    EXPECT_EQ(BundleTarget::launcherOf(dir / "Rel.app/Contents/MacOS/../..", TestFiles(),
                                       BundleFiles::Resolve::AS_LAUNCHER),
              real + "/Rel.app/Contents/MacOS/Rel");
    EXPECT_EQ(BundleTarget::launcherOf("/", TestFiles(), BundleFiles::Resolve::AS_LAUNCHER), "/");
}

} // namespace
