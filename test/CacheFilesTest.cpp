// The operations on a held cache directory, once its path names another directory: each one
// acts on the directory held, never through a link, and leaves the one now at the path as it
// was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "TempDir.h"
#include "common/CacheFiles.h"
#include "common/FileLock.h"
#include "common/FileReader.h"
#include "common/UserCache.h"

namespace fs = std::filesystem;

namespace {

// Each file of `dir` with its content, a link with "-> <target>".
std::map<std::string, std::string> filesOf(const std::string& dir) {
    // Keyed by name, so two listings compare equal whatever order the directory gives its entries
    // in.
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The link is asked about first and shown by its target's text. Reading through it would
        // give "other" once the directories are swapped, and a link with no target can be shown
        // too.
        files[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                                         : readFile(entry.path().string());
    }
    return files;
}

// Operations that report success as a bool end in "done" or "not done"; those that report a
// Failure end in "done" or "failed". The table below thus also pins down which kind of result an
// operation has.
std::string said(bool done) {
    return done ? "done" : "not done";
}

// The sense is the reverse of the bool above: a Failure that holds something means that the
// operation did not succeed.
std::string said(const CacheFiles::Failure& failure) {
    return failure ? "failed" : "done";
}

// What the reads of `name` in `dir` give: its content, or "none".
std::string contentOf(const CacheFiles::Directory& dir, const std::string& name) {
    // The read runs only if the open succeeded, and a refused open and a failed read both give
    // "none". A caller therefore can't confuse a refused link with the "other" that following it
    // would give.
    Descriptor file;
    std::string text;
    return CacheFiles::openForReading(dir, name, file) &&
                   FileReader::readWhole(file, dir.pathOf(name), 1024, text).ok()
               ? text
               : "none";
}

// A directory held open at <root>/cache holding "file" and "link", a link to <root>/cache/file;
// then renamed to <root>/moved, and another directory put at <root>/cache holding "file" too:
// what follows the path, or the link, finds that one.
struct SwappedCache {
    // The order matters: the directory is opened while it is still at cache, then renamed, and
    // only then is a second one made there. The link holds an absolute path, so after the rename
    // it leads out of the held directory to the new file with "other".
    SwappedCache() {
        root.write("cache/file", "held");
        fs::create_symlink(root / "cache/file", root / "cache/link");
        held = CacheFiles::openDirectory(root / "cache");
        fs::rename(root / "cache", root / "moved");
        root.write("cache/file", "other");
    }

    // Declared before the handle, so it is constructed first, ready for the constructor's body,
    // and destroyed last: the held directory is closed before the temporary tree goes.
    const TempDir root;
    CacheFiles::Directory held;
};

TEST(CacheFilesTest, EachOperationActsOnTheDirectoryHeld) {
    // The table is built before any root exists, so the link's text carries a placeholder that the
    // loop below replaces with the path of that case's root.
    const std::string link = "-> " + std::string("<root>/cache/file");
    const struct Case {
        const char* name;
        std::function<std::string(const CacheFiles::Directory&)> operation;
        std::string gives;
        std::map<std::string, std::string> heldAfter; // "<root>" for the root's path
    } cases[] = {
        {"list",
         [](const auto& d) {
             // A directory lists its entries in no fixed order, so the names are sorted before
             // they are joined. The link is listed by its own name like the file.
             tstring_array names = CacheFiles::listDirectory(d);
             std::sort(names.begin(), names.end());
             return tstrings::join(names.begin(), names.end(), " ");
         },
         "file link",
         {{"file", "held"}, {"link", link}}},
        {"create",
         [](const auto& d) { return said(CacheFiles::createPrivateFile(d, "new", "x")); },
         "done",
         {{"file", "held"}, {"link", link}, {"new", "x"}}},
        {"create over a link",
         [](const auto& d) { return said(CacheFiles::createPrivateFile(d, "link", "x")); },
         "failed",
         {{"file", "held"}, {"link", link}}},
        {"replace",
         [](const auto& d) {
             // The third argument is a further name in the same directory. The expected map has no
             // "file.new", so nothing may be left under that name after a successful replacement.
             return said(CacheFiles::replacePrivateFile(d, "file", "file.new", "y"));
         },
         "done",
         {{"file", "y"}, {"link", link}}},
        {"replace a link",
         [](const auto& d) {
             // Here the link itself gives way to a file with "y". Had the write gone through the
             // link, the file now at cache would hold "y" instead of "other".
             return said(CacheFiles::replacePrivateFile(d, "link", "link.new", "y"));
         },
         "done",
         {{"file", "held"}, {"link", "y"}}},
        {"remove",
         [](const auto& d) { return said(CacheFiles::removePrivateFile(d, "file")); },
         "done",
         {{"link", link}}},
        {"remove a link",
         [](const auto& d) { return said(CacheFiles::removePrivateFile(d, "link")); },
         "not done",
         {{"file", "held"}, {"link", link}}},
        {"move",
         [](const auto& d) { return said(CacheFiles::moveFile(d, "file", "renamed")); },
         "done",
         {{"renamed", "held"}, {"link", link}}},
        {"move a link",
         [](const auto& d) { return said(CacheFiles::moveFile(d, "link", "renamed")); },
         "not done",
         {{"file", "held"}, {"link", link}}},
        {"judge",
         [](const auto& d) { return said(CacheFiles::isPrivateFile(d, "file")); },
         "done",
         {{"file", "held"}, {"link", link}}},
        {"judge a link",
         [](const auto& d) { return said(CacheFiles::isPrivateFile(d, "link")); },
         "not done",
         {{"file", "held"}, {"link", link}}},
        {"size",
         [](const auto& d) { return std::to_string(*CacheFiles::privateFileSize(d, "file")); },
         "4",
         {{"file", "held"}, {"link", link}}},
        {"read",
         [](const auto& d) { return contentOf(d, "file"); },
         "held",
         {{"file", "held"}, {"link", link}}},
        {"read a link",
         [](const auto& d) { return contentOf(d, "link"); },
         "none",
         {{"file", "held"}, {"link", link}}},
        {"lock",
         [](const auto& d) { return said(FileLock(d, "build.lock", 0).held()); },
         "done",
         {{"file", "held"}, {"link", link}, {"build.lock", ""}}},
        {"lock a link",
         [](const auto& d) { return said(FileLock(d, "link", 0).held()); },
         "not done",
         {{"file", "held"}, {"link", link}}},
        {"open a link as a directory",
         [](const auto& d) { return said(CacheFiles::openDirectory(d, "link").isOpen()); },
         "not done",
         {{"file", "held"}, {"link", link}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since several operations change the held directory and the next
        // case expects both directories in their first state.
        const SwappedCache swapped;
        EXPECT_EQ(c.operation(swapped.held), c.gives);
        std::map<std::string, std::string> expected;
        for (const auto& [name, content] : c.heldAfter) {
            // The slash binds tighter than the plus, so this is "-> " before the full path of
            // cache/file, the same form that filesOf gives a link.
            expected[name] = content == link ? "-> " + swapped.root / "cache/file" : content;
        }
        // Looked at after the operation's temporaries are gone. In the lock case the FileLock has
        // been destroyed by now, and build.lock is still expected, empty.
        EXPECT_EQ(filesOf(swapped.root / "moved"), expected);
        // An operation that went by path would show here as a changed "file", a missing one or an
        // additional name.
        EXPECT_EQ(filesOf(swapped.root / "cache"),
                  (std::map<std::string, std::string>{{"file", "other"}}));
    }
}

// A directory goes only while its name still names the one held, and is empty.
TEST(CacheFilesTest, ADirectoryIsRemovedOnlyWhileItsNameNamesTheOneHeld) {
    const TempDir root;
    root.mkdirs("Demo-0badc0de");
    const CacheFiles::Directory parent = CacheFiles::openDirectory(root.path());
    // Opened by name relative to the parent's handle, yet its path() is the full path, as checked
    // below.
    const CacheFiles::Directory held = CacheFiles::openDirectory(parent, "Demo-0badc0de");
    ASSERT_TRUE(held.isOpen());
    EXPECT_EQ(held.path(), root / "Demo-0badc0de");
    EXPECT_TRUE(CacheFiles::isAt(held, root / "Demo-0badc0de"));
    // The rename takes the held directory to another name, and a new empty one gets the old name.
    // The handle and the name now stand for two different directories.
    fs::rename(root / "Demo-0badc0de", root / "moved");
    root.mkdirs("Demo-0badc0de");
    EXPECT_FALSE(CacheFiles::isAt(held, root / "Demo-0badc0de"));
    // The directory at this name is empty and could be removed, so the refusal can come only from
    // its not being the one held.
    EXPECT_FALSE(CacheFiles::removeDirectory(parent, "Demo-0badc0de", held));
    EXPECT_TRUE(fs::exists(root / "Demo-0badc0de"));
    // Now the name "moved" does name the one held, and the file in it is what stands in the way.
    // Once the file is removed through the handle, the same call succeeds.
    root.write("moved/file", "");
    EXPECT_FALSE(CacheFiles::removeDirectory(parent, "moved", held));
    EXPECT_TRUE(CacheFiles::removePrivateFile(held, "file"));
    EXPECT_TRUE(CacheFiles::removeDirectory(parent, "moved", held));
    EXPECT_FALSE(fs::exists(root / "moved"));
}

// The directories that a launch creates below the nearest one judged are made and opened one
// by one with no link followed: a link or a file on the way stops it, named.
TEST(CacheFilesTest, DirectoriesAreMadeBelowTheOneHeldNeverThroughALink) {
    const struct Case {
        const char* name;
        std::function<void(const TempDir&)> before;
        std::string below;
        std::string failure; // "<root>" for the root's path; "" when made
    } cases[] = {
        {"new", [](const TempDir&) {}, "a/b/Demo-0badc0de", ""},
        {"partly there", [](const TempDir& root) { root.mkdirs("a/b"); }, "a/b/Demo-0badc0de", ""},
        {"a link on the way",
         [](const TempDir& root) { root.symlink("a", root.mkdirs("elsewhere")); },
         "a/b/Demo-0badc0de", "\"<root>/a\" is no directory"},
        {"a file on the way", [](const TempDir& root) { root.write("a", ""); }, "a/b/Demo-0badc0de",
         "\"<root>/a\" is no directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir root;
        c.before(root);
        // Failure holds a text when a directory could not be made and nothing when all were, which
        // value_or turns into the table's empty string.
        const UserCache::Failure failure =
            UserCache::makeDirectories(CacheFiles::openDirectory(root.path()), c.below);
        EXPECT_EQ(failure.value_or(""),
                  std::regex_replace(c.failure, std::regex("<root>"), root.path()));
        // symlink_status does not throw for a path that is missing or lies below a plain file, so
        // the failing cases can be asked too. Directories made through the link "a" would be found
        // here and contradict the failure.
        EXPECT_EQ(fs::is_directory(fs::symlink_status(root / c.below)), c.failure.empty());
        // This counts in the link case: even the first directory below the link, b, must not have
        // been made in its target.
        EXPECT_FALSE(fs::exists(root / "elsewhere/b"));
    }
}

} // namespace
