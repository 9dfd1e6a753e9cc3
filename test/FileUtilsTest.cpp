/*
 * Pins down how paths are split, joined, resolved and tested for existence, with the results
 * expected on a Unix system. The splitting and joining tests are tables of pure string cases that
 * touch no file. The tests of existence, file kind and links build small trees in a temporary
 * directory of their own. Making a path absolute depends on the current directory, which belongs
 * to the whole process, so those tests run in a fixture that saves it first and restores it at the
 * end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include "TempDir.h"
#include "common/ErrorHandling.h"
#include "common/FileUtils.h"

namespace {

// Backslashes separate like slashes. A final "." stands for the directory before it, so "a/b/."
// has the dirname "a", while "a/.." keeps "a". The root is lost: "/a" and "a" both have an empty
// dirname, so a caller cannot tell them apart by it. The suffix starts at the last dot of the
// basename, which makes ".bashrc" all suffix, but names beginning with two dots, such as "..cfg",
// have none.
TEST(FileUtilsSplitTest, PathTable) {
    struct Case {
        std::string path, dirname, basename, suffix, withoutTrailingSlash;
    } cases[] = {
        {"", "", "", "", ""},
        {"/", "", "", "", ""},
        {"///", "", "", "", ""},
        {"a", "", "a", "", "a"},
        {"a/b", "a", "b", "", "a/b"},
        {"a//b", "a", "b", "", "a//b"},
        {"a\\b", "a", "b", "", "a\\b"},
        {"a/b/", "a/b", "", "", "a/b"},
        {"/a", "", "a", "", "/a"},
        {"//a", "", "a", "", "//a"},
        {"/a/b", "/a", "b", "", "/a/b"},
        {".", "", ".", ".", "."},
        {"..", "", "..", "", ".."},
        {"/.", "", ".", ".", "/."},
        {"a/.", "", ".", ".", "a/."},
        {"a/b/.", "a", ".", ".", "a/b/."},
        {"a\\b\\.", "a", ".", ".", "a\\b\\."},
        {"a/..", "a", "..", "", "a/.."},
        {"file.tar.gz", "", "file.tar.gz", ".gz", "file.tar.gz"},
        {".bashrc", "", ".bashrc", ".bashrc", ".bashrc"},
        {"..cfg", "", "..cfg", "", "..cfg"},
        {"a/..cfg", "a", "..cfg", "", "a/..cfg"},
        {"a..b", "", "a..b", ".b", "a..b"},
        {"file.", "", "file.", ".", "file."},
        {"dir.d/file", "dir.d", "file", "", "dir.d/file"},
        {"a/.x", "a", ".x", ".x", "a/.x"},
        {"/Apps/Demo.app/Contents/MacOS/Demo", "/Apps/Demo.app/Contents/MacOS", "Demo", "",
         "/Apps/Demo.app/Contents/MacOS/Demo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("path '" + c.path + "'");
        EXPECT_EQ(FileUtils::dirname(c.path), c.dirname);
        EXPECT_EQ(FileUtils::basename(c.path), c.basename);
        EXPECT_EQ(FileUtils::suffix(c.path), c.suffix);
        EXPECT_EQ(FileUtils::removeTrailingSlash(c.path), c.withoutTrailingSlash);
    }
}

// An empty side yields the other unchanged. Otherwise the separators ending the first part go, but
// just one at the start of the second: "a//" and "/b" give "a/b", while "a" and "//b" give "a//b".
// A leading slash in the second part does not restart the path at the root.
TEST(FileUtilsJoinTest, CombinePathTable) {
    struct Case {
        std::string first, second, expected;
    } cases[] = {
        {"", "b", "b"},       {"", "/abs", "/abs"},  {"a", "", "a"},        {"", "", ""},
        {"a", "b", "a/b"},    {"a/", "b", "a/b"},    {"a//", "/b", "a/b"},  {"a", "//b", "a//b"},
        {"/", "usr", "/usr"}, {"/", "/usr", "/usr"}, {"a\\", "\\b", "a/b"}, {"/x", "y/", "/x/y/"},
        {"a", "..", "a/.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.first + "' + '" + c.second + "'");
        EXPECT_EQ(FileUtils::combinePath(c.first, c.second), c.expected);
    }
}

TEST(FileUtilsJoinTest, MkpathJoinsEachComponent) {
    EXPECT_EQ((FileUtils::mkpath() << "/a/"
                                   << "/b")
                  .str(),
              "/a/b");
    // A single component gets no separator in front, so a relative path stays relative, and a
    // builder without components gives the empty string.
    EXPECT_EQ((FileUtils::mkpath() << "x").str(), "x");
    EXPECT_EQ((FileUtils::mkpath()).str(), "");
    // Here the builder converts to a string implicitly, without str().
    const std::string path = FileUtils::mkpath() << "/Apps/Demo.app"
                                                 << "Contents/app";
    EXPECT_EQ(path, "/Apps/Demo.app/Contents/app");
}

// The old suffix is what suffix() reports, so ".bashrc" is replaced whole and leaves ".x", and the
// dot in the directory "b.c" does not count. Without a suffix the new one is appended; an empty
// new one just removes the old.
TEST(FileUtilsSuffixTest, ReplaceSuffixTable) {
    struct Case {
        std::string path, newSuffix, expected;
    } cases[] = {
        {"app.cfg", ".jar", "app.jar"},
        {"app", ".cfg", "app.cfg"},
        {".bashrc", ".x", ".x"},
        {"a/b.c/d", ".e", "a/b.c/d.e"},
        {"x.", ".y", "x.y"},
        {"a.b", "", "a"},
        {"", ".z", ".z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::replaceSuffix(c.path, c.newSuffix), c.expected);
    }
}

TEST(FileUtilsCharTest, SeparatorsAndNormalizing) {
    EXPECT_TRUE(FileUtils::isDirSeparator('/'));
    EXPECT_TRUE(FileUtils::isDirSeparator('\\'));
    EXPECT_FALSE(FileUtils::isDirSeparator(':'));
    EXPECT_FALSE(FileUtils::isDirSeparator('\0'));
    EXPECT_EQ(FileUtils::pathSeparator, ':');
    // Normalizing swaps characters one for one and does not merge repeated separators: two
    // backslashes become two slashes, so the length stays the same.
    EXPECT_EQ(FileUtils::normalizePath("a\\b\\\\c"), "a/b//c");
    EXPECT_EQ(FileUtils::normalizePath(""), "");
    // The name stays whole here, since ".exe" is an ordinary part of a file name on Unix.
    EXPECT_EQ(FileUtils::stripExeSuffix("Demo.exe"), "Demo.exe");
}

TEST(FileUtilsExistsTest, FollowsLinksAndAcceptsAnyKind) {
    const TempDir dir;
    const std::string file = dir.write("f.txt", "x");
    const std::string sub = dir.mkdirs("sub");
    EXPECT_TRUE(FileUtils::isFileExists(file));
    EXPECT_TRUE(FileUtils::isFileExists(sub));
    EXPECT_TRUE(FileUtils::isFileExists(dir.symlink("good", file)));
    // The link itself exists, but the answer is about its target. Failures on the way, such as a
    // path that goes on below a regular file, also count as not existing and do not throw.
    EXPECT_FALSE(FileUtils::isFileExists(dir.symlink("dangling", dir / "missing")));
    EXPECT_FALSE(FileUtils::isFileExists(dir / "missing"));
    EXPECT_FALSE(FileUtils::isFileExists(file + "/below-a-file"));
    EXPECT_FALSE(FileUtils::isFileExists(""));
}

TEST(FileUtilsRegularFileTest, OnlyRegularFilesAfterLinks) {
    const TempDir dir;
    const std::string file = dir.write("f.txt", "x");
    // The kind is judged at the end of the links, through two of them in "chain". The rows are
    // evaluated in order and create the files as they go, so "link" and "fifo" are there before
    // the rows that point to them. /dev/null exists but is a device, so it is refused.
    struct Case {
        std::string path;
        bool regular;
    } cases[] = {
        {file, true},
        {dir.write("empty", ""), true},
        {dir.symlink("link", file), true},
        {dir.symlink("chain", dir / "link"), true},
        {dir.mkdirs("sub"), false},
        {dir.fifo("fifo"), false},
        {dir.symlink("link-to-fifo", dir / "fifo"), false},
        {"/dev/null", false},
        {dir.symlink("dangling", dir / "missing"), false},
        {dir / "missing", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::isRegularFile(c.path), c.regular);
    }
    // The existence test keeps its meaning: a directory or a FIFO exists.
    EXPECT_TRUE(FileUtils::isFileExists(dir / "sub"));
    EXPECT_TRUE(FileUtils::isFileExists(dir / "fifo"));
}

TEST(FileUtilsCanonicalTest, ResolvesEveryComponentOrKeepsThePath) {
    const TempDir dir;
    const std::string file = dir.write("a/b/f", "x");
    // Link targets are relative to the directory holding the link: "to-a" leads to a, and "a/up"
    // back to the top. In "a/up/a/up/to-a/b/f" each "up" therefore returns to `dir`, and the path
    // ends at a/b/f.
    dir.symlink("to-a", "a");
    dir.symlink("a/up", "..");
    // The first row expects `file` to come back unchanged, which requires that the path of the
    // temporary directory itself contains no links. In "a/missing/../b/f" cancelling the ".." as
    // text would reach an existing file, but the missing component prevents resolving, so the path
    // is returned untouched.
    struct Case {
        std::string path;
        std::string canonical;
    } cases[] = {
        {file, file},
        {dir / "a/./b//f", file},
        {dir / "a/b/../b/f", file},
        {dir / "to-a/b/f", file},
        {dir / "a/up/a/up/to-a/b/f", file},
        {dir / "a/b/", dir / "a/b"},
        // What cannot be resolved comes back as it is.
        {dir / "a/missing/../b/f", dir / "a/missing/../b/f"},
        {dir / "a/b/f/below-a-file", dir / "a/b/f/below-a-file"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::toCanonicalPath(c.path), c.canonical);
    }
}

// Runs each test in a chosen current directory and goes back afterwards.
class FileUtilsAbsoluteTest : public ::testing::Test {
protected:
    // The saved path is absolute, so going back works from wherever the test ended. If it cannot
    // be saved, the fatal failure here keeps the test body from running and changing the
    // directory.
    void SetUp() override { ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr); }
    void TearDown() override { ASSERT_EQ(chdir(saved), 0); }
    void enter(const std::string& dir) { ASSERT_EQ(chdir(dir.c_str()), 0) << dir; }
    char saved[4096];
};

TEST_F(FileUtilsAbsoluteTest, RelativePathsGoBehindTheCurrentDirectory) {
    const TempDir dir;
    const std::string run = dir.mkdirs("run");
    enter(run);
    char resolved[4096];
    // The expected directory is asked from the system and not taken from `run`, because getcwd()
    // gives the path with links resolved.
    ASSERT_NE(getcwd(resolved, sizeof(resolved)), nullptr);
    const std::string cwd = resolved;
    // The result is a plain join: "." and ".." stay in it, and an empty path gives the directory
    // without a trailing slash. A leading backslash counts as absolute.
    struct Case {
        std::string path, expected;
    } cases[] = {
        {"", cwd},
        {"/abs/x", "/abs/x"},
        {"\\x", "\\x"},
        {"rel/x", cwd + "/rel/x"},
        {"./x", cwd + "/./x"},
        {"../x", cwd + "/../x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUtils::toAbsolutePath(c.path), c.expected);
    }
    enter("/");
    // The root already ends in a separator, so a simple join would give "//x".
    EXPECT_EQ(FileUtils::toAbsolutePath("x"), "/x");
}

TEST_F(FileUtilsAbsoluteTest, CurrentDirectoryLongerThanTheBufferFails) {
    const TempDir dir;
    std::string relative = std::string(100, 'd');
    // Grows by 101 characters a round, from 100 to 1110, which makes 11 components. Many short
    // names are needed because a single one may have no more than 255 bytes on common file
    // systems.
    while (relative.size() < 1100) {
        relative += "/" + std::string(100, 'd');
    }
    const std::string deep = dir.mkdirs(relative);
    enter(deep);
    try {
        FileUtils::toAbsolutePath("x");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The raw message is the bare text, ending in the system's words for ERANGE, the error of
        // getcwd() when its buffer is too small. what() adds the source file and function, checked
        // in parts so that the line number may change.
        EXPECT_STREQ(dynamic_cast<const KelvorErrorBase&>(e).rawMessage(),
                     "getcwd() failed. Error: Numerical result out of range");
        EXPECT_NE(std::string(e.what()).find("UnixFileUtils.cpp("), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(") at toAbsolutePath(): getcwd()"), std::string::npos);
    }
    // An absolute path comes back without asking for the current directory, so it works even where
    // that would fail.
    EXPECT_EQ(FileUtils::toAbsolutePath("/abs"), "/abs");
}

} // namespace
