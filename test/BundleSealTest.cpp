// The bundle's seal: sealed trees written as signing writes them, changed after sealing in each
// way macOS notices (and in the ways it does not), and seals that cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "HostileBinaries.h"
#include "PlistBytes.h"
#include "SealWriter.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "Texts.h"
#include "checker/signing/BundleSeal.h"
#include "checker/signing/CodeDigest.h"

namespace fs = std::filesystem;

namespace {

// The tests compute the expected SHA-256 from this same text, so the configuration file written
// and the hash named in the reason cannot drift apart.
const std::string cfgText = "[Application]\napp.mainclass=Hello\n";
// Code hashes here are 20 raw bytes, not hex. The two differ from each other, and from the one a
// test puts in their place, so that a hash taken from the wrong piece of nested code shows up as a
// change.
const std::string jliHash(20, '\x22');
const std::string fooHash(20, '\x11');

std::string sha256Hex(const std::string& bytes) {
    return CodeDigest::hex(CodeDigest::sha256(bytes));
}

// The bundle of a Contents directory, inside which the seal reads its files.
std::string parentOf(const std::string& contents) {
    // The path must not end in a slash: ".../Demo.app/Contents" gives ".../Demo.app", but for
    // ".../Demo.app/Contents/" parent_path() would strip just the slash and give Contents itself.
    return fs::path(contents).parent_path().string();
}

// The two answers a test's callback can give when judge() asks about nested code. The callback
// stands in for examining real code, since the nested files of these bundles hold plain text.
const BundleSeal::NestedCode matching{BundleSeal::NestedCode::MATCHES, ""};
const BundleSeal::NestedCode changed{BundleSeal::NestedCode::CHANGED, ""};

// Bounds far past what any test bundle holds, but for the tests of the bounds themselves.
constexpr BundleSeal::WalkBounds unbounded{1000000, 1000};

// Turns a kind into the word that starts each expected problem line. The switch has no default
// label, so a compiler that warns about unhandled enumerators can point here when a kind is added.
std::string kindName(BundleSeal::Problem::Kind kind) {
    switch (kind) {
    case BundleSeal::Problem::CHANGED:
        return "CHANGED";
    case BundleSeal::Problem::MISSING:
        return "MISSING";
    case BundleSeal::Problem::NOT_SEALED:
        return "NOT_SEALED";
    case BundleSeal::Problem::LEAVES_BUNDLE:
        return "LEAVES_BUNDLE";
    case BundleSeal::Problem::NOT_READ:
        return "NOT_READ";
    }
    // Reached just for a value that is none of the enumerators above.
    return "?";
}

// A bundle of a launcher, its configuration, resources, links, nested code (a library and a
// runtime bundle) and a link to a directory inside the nested code, sealed as signing would;
// beside the bundle a directory outside it.
class SealedBundle {
public:
    // The order matters: files and links are put in place first and the seal is written last, over
    // the finished tree. Whatever a test does to the bundle afterwards is thus a change after
    // sealing.
    SealedBundle() : contents(dir.mkdirs("Demo.app/Contents")) {
        // Lies beside Demo.app, so "../../../outside/inside" seen from Contents/Resources leads to
        // a file that exists. A link to it is then reported for leaving the bundle and not for
        // dangling.
        dir.write("outside/inside", "not the bundle's");
        const std::pair<const char*, std::string> files[] = {
            {"Info.plist", "<plist><dict/></plist>"},
            {"PkgInfo", "APPL????"},
            {"MacOS/Demo", "main executable"},
            {"app/Demo.cfg", cfgText},
            {"app/demo.jar", "jar"},
            {"Resources/Demo.icns", "icon"},
            {"Resources/en.lproj/Localizable.strings", "strings"},
            {"Frameworks/libfoo.dylib", "foo"},
            {"runtime/Contents/Home/lib/libjli.dylib", "jli"},
        };
        for (const auto& [path, content] : files) {
            write(path, content);
        }
        // The second link points to a directory inside the runtime. Were the walk to follow it,
        // the runtime's files would turn up a second time below Resources/shared, where the seal
        // has no entry for them.
        link("Resources/current", "Demo.icns");
        link("Resources/shared", "../runtime/Contents");
        // The same hashes are given twice: here under absolute paths, as judge() asks for them,
        // and to the seal under paths relative to Contents. A test changes nested code by altering
        // this map, not the file.
        codes = {{at("Frameworks/libfoo.dylib"), fooHash}, {at("runtime"), jliHash}};
        SealWriter::seal(contents, "MacOS/Demo",
                         {{"Frameworks/libfoo.dylib", fooHash}, {"runtime", jliHash}});
    }

    std::string at(const std::string& relative) const { return contents + "/" + relative; }
    void write(const std::string& relative, const std::string& content) const {
        dir.write("Demo.app/Contents/" + relative, content);
    }
    void link(const std::string& relative, const std::string& target) const {
        // A symbolic link cannot be made where something already exists. The removal takes away a
        // link itself and not its target, and does nothing if the path is free, so this serves
        // both to add a link and to retarget one.
        fs::remove(at(relative));
        dir.symlink("Demo.app/Contents/" + relative, target);
    }
    // Works for a single file as well as for a whole directory; for a symbolic link it removes the
    // link and leaves the target alone.
    void remove(const std::string& relative) const { fs::remove_all(at(relative)); }

    // The problems of the bundle, one "KIND path: reason" each.
    std::vector<std::string> judged() const {
        // The seal is read anew on each call, from the tree as the test has left it, so the test
        // must make its changes before calling this.
        const std::optional<BundleSeal> seal =
            BundleSeal::read(TestFiles(parentOf(contents)), contents).seal;
        EXPECT_TRUE(seal);
        std::vector<std::string> found;
        // Answers for the nested code: it matches if the map holds the sealed hash under exactly
        // this path. An unknown path counts as changed, so asking with a relative path would turn
        // up as a problem instead of passing unnoticed.
        const auto matches = [this](const std::string& path, const std::string& cdhash) {
            const auto code = codes.find(path);
            return code != codes.end() && code->second == cdhash ? matching : changed;
        };
        for (const BundleSeal::Problem& problem :
             seal->judge(TestFiles(parentOf(contents)), parentOf(contents), contents, "MacOS/Demo",
                         unbounded, matches)) {
            // Kind, path and reason are joined into one string, so that one comparison of lists
            // checks all three, and their order too, and a failure prints readable text.
            found.push_back(kindName(problem.kind) + " " + problem.path + ": " + problem.reason);
        }
        return found;
    }

    // Must stay declared before the Contents path, because members are initialised in the order of
    // their declaration and that path is made by this directory.
    TempDir dir;
    const std::string contents;
    std::map<std::string, std::string> codes; // absolute path -> cdhash its code has now
};

struct JudgeCase {
    const char* name;
    // Runs on a freshly sealed bundle, before it is judged. An empty function leaves the tree as
    // sealed.
    std::function<void(SealedBundle&)> change;
    // The complete list in the order reported; empty means that the change must go unnoticed.
    std::vector<std::string> expected;
};

// This table is filled during static initialisation and uses the texts and hashes above. Within
// one source file such objects are initialised in the order of their definition, so those
// constants must stay above it.
const JudgeCase judgeCases[] = {
    {"a sealed tree matches its seal", [](SealedBundle&) {}, {}},
    {"content changed",
     [](SealedBundle& b) { b.write("app/Demo.cfg", "[Application]\n"); },
     {"CHANGED app/Demo.cfg: its content changed after signing (SHA-256 " + sha256Hex(cfgText) +
      " sealed, " + sha256Hex("[Application]\n") + " now)"}},
    {"file missing",
     [](SealedBundle& b) { b.remove("app/demo.jar"); },
     {"MISSING app/demo.jar: it was sealed but is missing"}},
    {"optional file missing",
     [](SealedBundle& b) { b.remove("Resources/en.lproj/Localizable.strings"); },
     {}},
    {"symbolic link retargeted",
     [](SealedBundle& b) { b.link("Resources/current", "Other.icns"); },
     {"CHANGED Resources/current: its link target changed after signing (\"Demo.icns\" sealed, "
      "\"Other.icns\" now)"}},
    {"symbolic link missing",
     [](SealedBundle& b) { b.remove("Resources/current"); },
     {"MISSING Resources/current: it was sealed but is missing"}},
    {"symbolic link replaced by a file",
     [](SealedBundle& b) {
         // The link has to go first: opening the path for writing would follow the link, change
         // Demo.icns and leave the link in place.
         b.remove("Resources/current");
         b.write("Resources/current", "icon");
     },
     {"CHANGED Resources/current: it was sealed as a symbolic link to \"Demo.icns\" but is no "
      "link now"}},
    {"file replaced by a symbolic link",
     [](SealedBundle& b) { b.link("app/demo.jar", "../Resources/Demo.icns"); },
     {"CHANGED app/demo.jar: it was sealed as a file but is a symbolic link now"}},
    {"file replaced by a directory",
     [](SealedBundle& b) {
         // A directory cannot be made where a file stands, so the jar goes first. Two problems
         // follow: the sealed path is no longer a regular file, and the file within the new
         // directory has a path that the seal does not know.
         b.remove("app/demo.jar");
         b.write("app/demo.jar/inner", "jar");
     },
     {"CHANGED app/demo.jar: it was sealed as a file but is no regular file now",
      "NOT_SEALED app/demo.jar/inner: it is not in the seal and no rule omits it"}},
    {"nested code changed",
     [](SealedBundle& b) { b.codes[b.at("runtime")] = std::string(20, '\x33'); },
     {"CHANGED runtime: its code changed after signing (no code directory of it hashes to the "
      "sealed " +
      CodeDigest::hex(jliHash) + ")"}},
    {"nested code missing",
     [](SealedBundle& b) { b.remove("Frameworks/libfoo.dylib"); },
     {"MISSING Frameworks/libfoo.dylib: it was sealed but is missing"}},
    {"nested code's own files are its seal's",
     [](SealedBundle& b) { b.write("runtime/Contents/Home/release", "JAVA_VERSION"); },
     {}},
    {"new file not sealed",
     [](SealedBundle& b) { b.write("app/extra.jar", "jar"); },
     {"NOT_SEALED app/extra.jar: it is not in the seal and no rule omits it"}},
    {"new symbolic link not sealed",
     [](SealedBundle& b) { b.link("app/other.jar", "demo.jar"); },
     {"NOT_SEALED app/other.jar: it is not in the seal and no rule omits it"}},
    {"new .DS_Store files are omitted",
     [](SealedBundle& b) {
         // One at the top of Contents and one further down, because the omission has to hold at
         // both levels.
         b.write(".DS_Store", "finder");
         b.write("Resources/.DS_Store", "finder");
     },
     {}},
    {"Info.plist and PkgInfo are omitted",
     [](SealedBundle& b) {
         // Both files existed when the bundle was sealed and get different content here, so this
         // shows that a change to them goes unreported, not merely that their presence does.
         b.write("Info.plist", "<plist><dict><key>LSUIElement</key><true/></dict></plist>");
         b.write("PkgInfo", "APPLDEMO");
     },
     {}},
    {"the main executable and _CodeSignature are aside",
     [](SealedBundle& b) {
         // The main executable is set aside because judge() is given its path, "MacOS/Demo"; the
         // second file lands beside the seal's own file.
         b.write("MacOS/Demo", "signed again");
         b.write("_CodeSignature/CodeRequirements", "requirements");
     },
     {}},
    {"a link to a directory is not followed",
     [](SealedBundle& b) { b.write("runtime/Contents/Home/new", "the runtime's"); },
     {}},
    {"problems come in path order",
     [](SealedBundle& b) {
         // The changes are made in another order than they are reported in. Paths compare byte by
         // byte, so upper case comes first: "Resources/new" before "app/Demo.cfg", and that before
         // "app/demo.jar". Problems with sealed entries and with unsealed files are therefore
         // merged into one order.
         b.write("app/Demo.cfg", "");
         b.write("Resources/new", "new");
         b.remove("app/demo.jar");
     },
     {"NOT_SEALED Resources/new: it is not in the seal and no rule omits it",
      "CHANGED app/Demo.cfg: its content changed after signing (SHA-256 " + sha256Hex(cfgText) +
          " sealed, " + sha256Hex("") + " now)",
      "MISSING app/demo.jar: it was sealed but is missing"}},
};

// The two endings a LEAVES_BUNDLE reason can have in these cases. A loop leads to no place at all,
// yet it is reported under the same kind.
const std::string leaves = ", which leads out of the bundle";
const std::string loops = ", which loops (more than 32 links on its way)";

// A link added after sealing is expected to be reported as not sealed whether or not it leaves the
// bundle, so the cases with added links need this line in either event.
std::string notSealedLink(const std::string& path) {
    return "NOT_SEALED " + path + ": it is not in the seal and no rule omits it";
}

// For "Resources/up", "../../../outside/inside" and the first ending above, this gives:
// LEAVES_BUNDLE Resources/up: it is a symbolic link to "../../../outside/inside", which leads out
// of the bundle.
std::string leavingLink(const std::string& path, const std::string& target,
                        const std::string& why) {
    return "LEAVES_BUNDLE " + path + ": it is a symbolic link to \"" + target + "\"" + why;
}

// Links added or changed after sealing, each that leaves the bundle beside one that does not.
const JudgeCase linkCases[] = {
    {"an absolute link",
     [](SealedBundle& b) { b.link("Resources/hosts", "/etc/hosts"); },
     {leavingLink("Resources/hosts", "/etc/hosts", leaves), notSealedLink("Resources/hosts")}},
    {"a link climbing out",
     [](SealedBundle& b) { b.link("Resources/up", "../../../outside/inside"); },
     {leavingLink("Resources/up", "../../../outside/inside", leaves),
      notSealedLink("Resources/up")}},
    {"control: a link climbing to the bundle's root and back",
     [](SealedBundle& b) { b.link("Resources/up", "../../Contents/Info.plist"); },
     {notSealedLink("Resources/up")}},
    {"a link out through a second link",
     [](SealedBundle& b) {
         // The first link leads to Demo.app itself, which is still inside. The second goes on from
         // there: ".." of Demo.app is the directory around it, so it ends outside. Shortening
         // "root/.." as text would give Resources/outside/inside and miss this; links have to be
         // resolved one component at a time.
         b.link("Resources/root", "../..");
         b.link("Resources/via", "root/../outside/inside");
     },
     {notSealedLink("Resources/root"),
      leavingLink("Resources/via", "root/../outside/inside", leaves),
      notSealedLink("Resources/via")}},
    {"control: a link inside through a second link",
     [](SealedBundle& b) {
         // The same first link, but the second one stays below Demo.app and ends at
         // Contents/PkgInfo. Passing through the bundle's root is thus not taken for leaving it.
         b.link("Resources/root", "../..");
         b.link("Resources/via", "root/Contents/PkgInfo");
     },
     {notSealedLink("Resources/root"), notSealedLink("Resources/via")}},
    {"a sealed link turned out of the bundle",
     [](SealedBundle& b) { b.link("Resources/current", "/etc/hosts"); },
     {"CHANGED Resources/current: its link target changed after signing (\"Demo.icns\" sealed, "
      "\"/etc/hosts\" now)",
      leavingLink("Resources/current", "/etc/hosts", leaves)}},
    {"links that loop",
     [](SealedBundle& b) {
         // Each link leads to the other without end, so each is reported for itself, once as
         // looping and once as not sealed.
         b.link("Resources/ping", "pong");
         b.link("Resources/pong", "ping");
     },
     {leavingLink("Resources/ping", "pong", loops), notSealedLink("Resources/ping"),
      leavingLink("Resources/pong", "ping", loops), notSealedLink("Resources/pong")}},
    {"control: a chain of links that ends",
     [](SealedBundle& b) {
         // Follows ping, pong and current to Demo.icns: three links, far from the limit of 32, so
         // just the two new ones are reported, as not sealed.
         b.link("Resources/ping", "pong");
         b.link("Resources/pong", "current");
     },
     {notSealedLink("Resources/ping"), notSealedLink("Resources/pong")}},
    {"nested code replaced by a link to it outside",
     [](SealedBundle& b) {
         // The library itself moves out and the link leads to it, so its content is still the
         // sealed one. The map of code hashes is unchanged as well: what is reported is the link,
         // not a different hash.
         fs::rename(b.at("Frameworks/libfoo.dylib"), b.dir / "outside/libfoo.dylib");
         b.link("Frameworks/libfoo.dylib", "../../../outside/libfoo.dylib");
     },
     {"CHANGED Frameworks/libfoo.dylib: it was sealed as code but is a symbolic link now",
      leavingLink("Frameworks/libfoo.dylib", "../../../outside/libfoo.dylib", leaves)}},
    {"nested code replaced by a link inside",
     [](SealedBundle& b) { b.link("Frameworks/libfoo.dylib", "../app/demo.jar"); },
     {"CHANGED Frameworks/libfoo.dylib: it was sealed as code but is a symbolic link now"}},
};

// Takes the table by reference to an array, so its length is deduced and a table can grow without
// a count to keep up to date.
template <size_t N>
void judgeEach(const JudgeCase (&cases)[N]) {
    for (const JudgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bundle for each case, so that no change carries over to the next. The comparison
        // below does not stop the loop either, so one run shows every case that differs.
        SealedBundle bundle;
        c.change(bundle);
        EXPECT_EQ(bundle.judged(), c.expected);
    }
}

TEST(BundleSealJudgeTest, ChangesAfterSealing) {
    judgeEach(judgeCases);
}

TEST(BundleSealJudgeTest, LinksThatLeaveTheBundle) {
    judgeEach(linkCases);
}

TEST(BundleSealJudgeTest, NestedCodeIsJudgedByItsAbsolutePathAndSealedHash) {
    const SealedBundle bundle;
    const std::optional<BundleSeal> seal =
        BundleSeal::read(TestFiles(parentOf(bundle.contents)), bundle.contents).seal;
    ASSERT_TRUE(seal);
    std::map<std::string, std::string> asked;
    // Notes what it is asked and answers that the code matches, so the untouched bundle has to
    // come out without problems.
    const auto record = [&asked](const std::string& path, const std::string& cdhash) {
        asked[path] = cdhash;
        return matching;
    };
    EXPECT_TRUE(seal->judge(TestFiles(parentOf(bundle.contents)), parentOf(bundle.contents),
                            bundle.contents, "MacOS/Demo", unbounded, record)
                    .empty());
    // Equality of the maps checks both directions: each piece of nested code was asked about, with
    // its sealed hash, and no other path was.
    EXPECT_EQ(asked, bundle.codes);
}

TEST(BundleSealJudgeTest, BytesAreTheFileAsItIs) {
    const SealedBundle bundle;
    const std::optional<BundleSeal> seal =
        BundleSeal::read(TestFiles(parentOf(bundle.contents)), bundle.contents).seal;
    ASSERT_TRUE(seal);
    EXPECT_EQ(seal->bytes(), readFile(bundle.at("_CodeSignature/CodeResources")));
    // Guards the comparison above, which two empty strings would pass as well.
    EXPECT_NE(seal->bytes().find("<key>files2</key>"), std::string::npos);
}

// Seals of hand-made entries and rules over a small tree, files added after sealing.
struct RuleCase {
    const char* name;
    // A file is written for each entry, with the same text throughout. An entry whose hash was
    // made from another text therefore stands for a file changed after sealing.
    std::vector<SealWriter::Entry> entries;
    std::vector<SealWriter::Rule> rules;
    std::vector<std::string> added;
    std::vector<std::string> expected;
};

// Makes an entry that holds just a SHA-1. The flag chooses its form in the seal: the bare data
// value if true, a dictionary if false. The content is hashed here and not written, so it may
// differ from what the file holds.
SealWriter::Entry legacyEntry(const std::string& path, const std::string& content, bool data) {
    SealWriter::Entry entry;
    entry.path = path;
    entry.hash = CodeDigest::sha1(content);
    entry.legacyData = data;
    return entry;
}

const std::string sealedText = "sealed";
const std::string notSealed = ": it is not in the seal and no rule omits it";

// A rule reads as expression, weight, omit. In the first case "logs/today" matches both rules and
// weight 5 beats the default of "^.*", so it is omitted, while "other/today" matches "^.*" alone
// and should have been sealed. In the case with the back-reference, it is unknown what the refused
// rule would have omitted, so "new" goes unreported although "^.*" matches it; "b" has an entry,
// needs no rule and is still reported.
const RuleCase ruleCases[] = {
    {"a higher-weight omit rule beats ^.*",
     {},
     {{"^.*"}, {"^logs/", 5, true}},
     {"logs/today", "other/today"},
     {"NOT_SEALED other/today" + notSealed}},
    {"a lower-weight omit rule loses",
     {},
     {{"^.*", 10}, {"^logs/", 5, true}},
     {"logs/today"},
     {"NOT_SEALED logs/today" + notSealed}},
    {"of equal weights the first rule wins (omit first)",
     {},
     {{"^logs/", 5, true}, {"^.*", 5}},
     {"logs/today"},
     {}},
    {"of equal weights the first rule wins (omit second)",
     {},
     {{"^.*", 5}, {"^logs/", 5, true}},
     {"logs/today"},
     {"NOT_SEALED logs/today" + notSealed}},
    {"a file no rule matches lies outside the seal",
     {},
     {{"^Resources/"}},
     {"Resources/new", "app/new"},
     {"NOT_SEALED Resources/new" + notSealed}},
    {"a refused rule leaves files outside the seal unjudged, not those in it",
     {legacyEntry("a", sealedText, true), legacyEntry("b", "other", true)},
     {{"^.*"}, {"^(a)\\1$", 20, true}},
     {"new"},
     {"CHANGED b: its content changed after signing (SHA-1 " +
      CodeDigest::hex(CodeDigest::sha1("other")) + " sealed, " +
      CodeDigest::hex(CodeDigest::sha1(sealedText)) + " now)"}},
    {"legacy data entries hold the SHA-1",
     {legacyEntry("a", sealedText, true), legacyEntry("b", "other", true)},
     {{"^.*"}},
     {},
     {"CHANGED b: its content changed after signing (SHA-1 " +
      CodeDigest::hex(CodeDigest::sha1("other")) + " sealed, " +
      CodeDigest::hex(CodeDigest::sha1(sealedText)) + " now)"}},
    {"legacy dictionary entries hold the SHA-1",
     {legacyEntry("a", sealedText, false), legacyEntry("b", "other", false)},
     {{"^.*"}},
     {},
     {"CHANGED b: its content changed after signing (SHA-1 " +
      CodeDigest::hex(CodeDigest::sha1("other")) + " sealed, " +
      CodeDigest::hex(CodeDigest::sha1(sealedText)) + " now)"}},
};

TEST(BundleSealJudgeTest, RulesAndEntriesOfEverySort) {
    for (const RuleCase& c : ruleCases) {
        SCOPED_TRACE(c.name);
        // The temporary directory itself plays the part of Contents, and its parent that of the
        // bundle.
        const TempDir dir;
        for (const SealWriter::Entry& entry : c.entries) {
            dir.write(entry.path, sealedText);
        }
        // The seal is made from the case's entries and rules alone, not from the tree, which is
        // what lets an entry disagree with its file.
        SealWriter::writeCodeResources(dir.path(), SealWriter::codeResources(c.entries, c.rules));
        for (const std::string& path : c.added) {
            dir.write(path, "added");
        }
        const std::optional<BundleSeal> seal =
            BundleSeal::read(TestFiles(parentOf(dir.path())), dir.path()).seal;
        ASSERT_TRUE(seal);
        std::vector<std::string> found;
        // No entry in these cases is nested code. The callback answers "changed", so that if it
        // were asked after all, an unexpected problem would give it away.
        for (const BundleSeal::Problem& problem : seal->judge(
                 TestFiles(parentOf(dir.path())), parentOf(dir.path()), dir.path(), "", unbounded,
                 [](const std::string&, const std::string&) { return changed; })) {
            found.push_back(kindName(problem.kind) + " " + problem.path + ": " + problem.reason);
        }
        EXPECT_EQ(found, c.expected);
    }
}

// A file as many levels below Contents as the walk looks, and one a level deeper.
TEST(BundleSealJudgeTest, TheWalkStopsAtItsDepth) {
    const TempDir dir;
    constexpr BundleSeal::WalkBounds bounds{1000, 8};
    // With a depth of 8 this is seven directories and a file, eight components in all; the next
    // line makes eight directories and a file, nine in all.
    const std::string deepest = repeat("d/", bounds.maxDepth - 1) + "seen";
    const std::string tooDeep = repeat("e/", bounds.maxDepth) + "unseen";
    // No entries, and a rule that matches every path: any file the walk comes to is reported as
    // not sealed. The problems thus tell what the walk has seen.
    SealWriter::writeCodeResources(dir.path(), SealWriter::codeResources({}, {{"^.*"}}));
    dir.write(deepest, "deep");
    dir.write(tooDeep, "deeper");
    const std::optional<BundleSeal> seal =
        BundleSeal::read(TestFiles(parentOf(dir.path())), dir.path()).seal;
    ASSERT_TRUE(seal);
    const std::vector<BundleSeal::Problem> problems =
        seal->judge(TestFiles(parentOf(dir.path())), parentOf(dir.path()), dir.path(), "", bounds,
                    [](const std::string&, const std::string&) { return matching; });
    // Stops the test here on a mismatch, since the next line reads the first element.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, deepest);
}

// More files than the walk looks at: it stops at its bound, having counted _CodeSignature and
// the directory too, which come before or after the files.
TEST(BundleSealJudgeTest, TheWalkStopsAtItsNumberOfEntries) {
    const TempDir dir;
    SealWriter::writeCodeResources(dir.path(), SealWriter::codeResources({}, {{"^.*"}}));
    const std::string many = dir.mkdirs("many");
    constexpr BundleSeal::WalkBounds bounds{100, 8};
    // Makes 110 files against a bound of 100, so the walk must run into its bound whatever else it
    // counts.
    for (size_t i = 0; i < bounds.maxEntries + 10; ++i) {
        // The unnamed stream creates an empty file and closes it at once.
        std::ofstream(many + "/" + std::to_string(i));
    }
    const std::optional<BundleSeal> seal =
        BundleSeal::read(TestFiles(parentOf(dir.path())), dir.path()).seal;
    ASSERT_TRUE(seal);
    const size_t reported =
        seal->judge(TestFiles(parentOf(dir.path())), parentOf(dir.path()), dir.path(), "", bounds,
                    [](const std::string&, const std::string&) { return matching; })
            .size();
    // Of the 100 entries the directory "many" takes one, which leaves at most 99 files. If
    // _CodeSignature is met first it takes another, which leaves 98. A directory is listed in no
    // fixed order, so both numbers are right.
    EXPECT_LE(reported, bounds.maxEntries - 1);
    EXPECT_GE(reported, bounds.maxEntries - 2);
}

// What read() says of a CodeResources file, written by `write` into Contents.
struct ReadCase {
    const char* name;
    std::function<void(const std::string& contents)> write;
    const char* expected; // null: it is read
};

// The body is inserted as it stands, without escaping or checks, so a case can give a key a value
// of the wrong type.
std::string plistOf(const std::string& dictBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictBody +
           "</dict></plist>\n";
}

// The bytes are captured by value. The returned function is kept in the table and runs much later,
// when the argument it was made from is gone; a captured reference would dangle.
std::function<void(const std::string&)> writing(const std::string& bytes) {
    return
        [bytes](const std::string& contents) { SealWriter::writeCodeResources(contents, bytes); };
}

std::function<void(const std::string&)> withRules(const std::vector<SealWriter::Rule>& rules) {
    return writing(SealWriter::codeResources({}, rules));
}

// Writes one rule as raw XML, because the rules that SealWriter takes have typed fields and could
// not express, say, a weight that is a string.
std::function<void(const std::string&)> withRule(const std::string& key, const std::string& value) {
    return writing(plistOf("<key>rules2</key><dict><key>" + key + "</key>" + value + "</dict>"));
}

// The counterpart for one sealed file: the key is its path, the value whatever the case wants to
// find there.
std::function<void(const std::string&)> withEntry(const std::string& key,
                                                  const std::string& value) {
    return writing(plistOf("<key>files2</key><dict><key>" + key + "</key>" + value + "</dict>"));
}

std::vector<SealWriter::Rule> manyRules(size_t count) {
    std::vector<SealWriter::Rule> rules;
    for (size_t i = 0; i < count; ++i) {
        // The expressions must differ ("^r0$", "^r1$" and so on), since they become keys of one
        // dictionary, where equal ones would not count as separate rules.
        rules.push_back({"^r" + std::to_string(i) + "$"});
    }
    return rules;
}

// Limits are tested in pairs where it is cheap to do so: 256 rules are read and 257 refused, an
// expression of 1024 characters is read and one of 1025 refused. In the case nested too deep the
// arrays alone use up the limit, and the two dictionaries around them go past it.
const ReadCase readCases[] = {
    {"an empty seal", writing(plistOf("")), nullptr},
    {"the default rules", withRules(SealWriter::defaultRules()), nullptr},
    {"not a dictionary", writing("<plist><array/></plist>"),
     "it is no property list of a dictionary"},
    {"no property list", writing("files2"), "it is no property list of a dictionary"},
    {"empty", writing(""), "it is no property list of a dictionary"},
    {"nested too deep",
     withEntry("a", repeat("<array>", BundleSeal::maxNesting) +
                        repeat("</array>", BundleSeal::maxNesting)),
     "it nests arrays and dictionaries more than 512 levels deep"},
    {"too many values", writing(binaryPlistOfArrays(25, 2)),
     "it holds more than 1000000 values, counting each reference to an element"},
    {"too large",
     [](const std::string& contents) {
         // Writes an empty file and then stretches it to one byte past the limit, so that no text
         // of 64 MiB has to be built in memory.
         fs::resize_file(SealWriter::writeCodeResources(contents, ""), BundleSeal::maxFileSize + 1);
     },
     "it is larger than 64 MiB"},
    {"no regular file",
     [](const std::string& contents) {
         // Puts a directory where the seal's file belongs, so that the path exists but cannot be
         // read as a file.
         fs::create_directories(contents + "/_CodeSignature/CodeResources");
     },
     "it cannot be read: Not a regular file"},
    {"files2 of the wrong type", writing(plistOf("<key>files2</key><array/>")),
     "it has a value of the wrong type for \"files2\""},
    {"rules2 of the wrong type", writing(plistOf("<key>rules2</key><true/>")),
     "it has a value of the wrong type for \"rules2\""},
    {"as many rules as allowed", withRules(manyRules(BundleSeal::maxRules)), nullptr},
    {"too many rules", withRules(manyRules(BundleSeal::maxRules + 1)),
     "it has more than 256 rules"},
    {"a rule as long as allowed", withRules({{repeat("a", BundleSeal::maxRuleLength)}}), nullptr},
    {"a rule too long", withRules({{repeat("a", BundleSeal::maxRuleLength + 1)}}),
     "a rule is longer than 1024 characters"},
    {"a rule of false", withRule("^a", "<false/>"),
     "its rule \"^a\" is neither true nor a dictionary"},
    {"an integer weight", withRule("^a", "<dict><key>weight</key><integer>20</integer></dict>"),
     nullptr},
    {"a weight of the wrong type",
     withRule("^a", "<dict><key>weight</key><string>20</string></dict>"),
     "its rule \"^a\" has a value of the wrong type for \"weight\""},
    {"an omit of the wrong type",
     withRule("^a", "<dict><key>omit</key><integer>1</integer></dict>"),
     "its rule \"^a\" has a value of the wrong type for \"omit\""},
    {"an entry neither data nor a dictionary", withEntry("a", "<string>x</string>"),
     "its entry \"a\" is neither data nor a dictionary"},
    {"an entry of no hash", withEntry("a", "<dict><key>optional</key><true/></dict>"),
     "its entry \"a\" holds no hash, code hash or link target"},
    {"a hash2 of the wrong type", withEntry("a", "<dict><key>hash2</key><string>x</string></dict>"),
     "its entry \"a\" has a value of the wrong type for \"hash2\""},
    {"a link target of the wrong type",
     withEntry("a", "<dict><key>symlink</key><data>eA==</data></dict>"),
     "its entry \"a\" has a value of the wrong type for \"symlink\""},
    {"an entry leaving Contents", withEntry("../MacOS/Demo", "<data>eA==</data>"),
     "its entry \"../MacOS/Demo\" is no path inside Contents"},
    {"an absolute entry", withEntry("/etc/hosts", "<data>eA==</data>"),
     "its entry \"/etc/hosts\" is no path inside Contents"},
    {"an entry of an empty component", withEntry("app//x", "<data>eA==</data>"),
     "its entry \"app//x\" is no path inside Contents"},
};

TEST(BundleSealReadTest, SealsThatCannotBeRead) {
    for (const ReadCase& c : readCases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        c.write(dir.path());
        const BundleSeal::Found found =
            BundleSeal::read(TestFiles(parentOf(dir.path())), dir.path());
        // For a seal that is present, exactly one of the two is set: the seal or the problem.
        EXPECT_EQ(found.seal.has_value(), !found.problem);
        if (c.expected) {
            // Has to stop the test, because the lines below look into the problem.
            ASSERT_TRUE(found.problem) << "read, not refused";
            EXPECT_EQ(found.problem->kind, BundleSeal::ReadProblem::UNREADABLE);
            EXPECT_EQ(found.problem->reason, c.expected);
        } else {
            // The reason is evaluated just when the check fails, and then there is a problem to
            // take it from.
            EXPECT_FALSE(found.problem) << found.problem->reason;
        }
    }
}

// Rules whose expressions are refused make the seal no less readable: they are listed, with
// the reason, in the seal's order, and left out of its rules.
TEST(BundleSealReadTest, RefusedRulesAreListed) {
    // Four of the nine are accepted. In "^[\1]$" and "^[[:alpha:]\1]$" the backslash stands inside
    // a bracket expression, where it is an ordinary character, and in "^\\1$" it is itself
    // escaped. In "^([]\1])\1" a "]" that comes first does not close the bracket, so the second \1
    // is the back-reference. Three nested {20} already make 8000 repetitions, past the limit of
    // 1000.
    const std::vector<SealWriter::Rule> rules = {
        {"^(Resources"}, {"^(a)\\1$"},          {"^([]\\1])\\1"},
        {"^[\\1]$"},     {"^\\\\1$"},           {"^[[:alpha:]\\1]$"},
        {"^.*"},         {"^a{,2}$", 20, true}, {"((((((a{20}){20}){20}){20}){20}){20})"},
    };
    const TempDir dir;
    SealWriter::writeCodeResources(dir.path(), SealWriter::codeResources({}, rules));
    const std::optional<BundleSeal> seal =
        BundleSeal::read(TestFiles(parentOf(dir.path())), dir.path()).seal;
    ASSERT_TRUE(seal);
    std::vector<std::string> refused;
    for (const BundleSeal::RefusedRule& rule : seal->refusedRules()) {
        refused.push_back(rule.expression + ": " + rule.reason);
    }
    // The whole list is compared, so an accepted rule that was refused by mistake would fail the
    // test too. The parentheses around the vector are needed: the preprocessor would otherwise
    // split the macro's arguments at the commas between the braces.
    EXPECT_EQ(
        refused,
        (std::vector<std::string>{
            "^(Resources: it is no valid extended regular expression",
            "^(a)\\1$: it holds a back-reference (\\1)",
            "^([]\\1])\\1: it holds a back-reference (\\1)",
            "^a{,2}$: it holds {,2}, which POSIX leaves undefined and engines read "
            "differently",
            "((((((a{20}){20}){20}){20}){20}){20}): it repeats more than 1000 times, counting "
            "repetitions inside repetitions"}));
}

// The library would abort on a binary dictionary's key that holds a NUL: a binary seal, which
// signing never writes, is not handed to it, and says so apart from a damaged one.
TEST(BundleSealReadTest, ABinarySealIsNotRead) {
    const TempDir dir;
    const std::unique_ptr<void, void (*)(plist_t)> seal(plist_new_dict(), plist_free);
    // The outer dictionary takes ownership of the new one, so freeing the outer one frees both.
    // With files2 of the right type, the binary format is left as the sole reason to refuse this
    // seal.
    plist_dict_set_item(seal.get(), "files2", plist_new_dict());
    SealWriter::writeCodeResources(dir.path(), binaryOf(seal.get()));
    const BundleSeal::Found found = BundleSeal::read(TestFiles(parentOf(dir.path())), dir.path());
    EXPECT_FALSE(found.seal);
    ASSERT_TRUE(found.problem);
    // A kind of its own, unlike the UNREADABLE that the damaged seals above give, so a caller can
    // tell the two apart without reading the text.
    EXPECT_EQ(found.problem->kind, BundleSeal::ReadProblem::NOT_LOOKED_AT);
    EXPECT_EQ(found.problem->reason, "it is a binary property list, which signing never writes "
                                     "and the check does not read");
}

TEST(BundleSealReadTest, NoSealIsNone) {
    const TempDir dir;
    // Both rounds use the same directory, so the order matters: first without the folder, then
    // with it.
    for (const bool withFolder : {false, true}) {
        SCOPED_TRACE(withFolder ? "an empty _CodeSignature" : "no _CodeSignature");
        if (withFolder) {
            dir.mkdirs("_CodeSignature");
        }
        const BundleSeal::Found found =
            BundleSeal::read(TestFiles(parentOf(dir.path())), dir.path());
        // The third outcome of read(): neither a seal nor a problem. A caller must not conclude
        // from a missing problem that there is a seal.
        EXPECT_FALSE(found.seal);
        EXPECT_FALSE(found.problem);
    }
}

} // namespace
