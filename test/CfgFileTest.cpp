/*
 * Checks how the text of a configuration file becomes a model of sections, properties and value
 * lists, and how macros in those values are expanded. The parse tests write a text into a
 * temporary directory, load it and compare the model flattened to plain strings. The error tests
 * load what must be refused and compare the exception's message. The macro tests need no file:
 * they expand single strings, or models filled by setPropertyValue, and the last tests use such
 * models to check lookup, order and the comparison of names.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "ExpandedValue.h"
#include "TempDir.h"
#include "Texts.h"
#include "applauncher/CfgFile.h"
#include "common/ErrorHandling.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The model as plain strings, so a failure prints every section, name and value.
typedef std::map<std::string, tstring_array> PlainProperties;
typedef std::map<std::string, PlainProperties> PlainModel;

const CfgFile::SectionName noSection("");

// Every section a model can hold, and the empty name that it must never store.
const CfgFile::SectionName* const everySection[] = {
    &SectionName::Application,       &SectionName::JavaOptions,
    &SectionName::AppCDSJavaOptions, &SectionName::AppCDSGenerateCacheJavaOptions,
    &SectionName::ArgOptions,        &noSection,
};

PlainModel toPlain(const CfgFile& cfg) {
    PlainModel plain;
    // The model is asked for known names one by one, and a section that is not there gives no
    // properties. The inner line makes an entry only for a property found, so an absent section
    // and an empty one look the same, and the empty name shows up only if something was stored
    // under it.
    for (const CfgFile::SectionName* section : everySection) {
        for (const auto& property : cfg.getProperties(*section)) {
            plain[section->name()][property.first.name()] = property.second;
        }
    }
    return plain;
}

// Files in a fresh temporary directory, removed with it.
class CfgFileWithFilesTest : public ::testing::Test {
protected:
    // The name is the same for each text, so a later call replaces the file of an earlier one. A
    // test that needs two files at once must write them through dir itself.
    std::string write(const std::string& content) const { return dir.write("Demo.cfg", content); }
    PlainModel loadPlain(const std::string& content) const {
        return toPlain(CfgFile::load(write(content)));
    }

    TempDir dir;
};

// The content is a std::string, not a C string, so that a case can hold NUL bytes by means of the
// s suffix. An empty expected model means that nothing of the text was recorded.
struct ParseCase {
    const char* what;
    std::string content;
    PlainModel expected;
};

class CfgFileParseTest : public CfgFileWithFilesTest {
protected:
    void expectModels(const std::vector<ParseCase>& cases) const {
        for (const ParseCase& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(loadPlain(c.content), c.expected);
        }
    }
};

TEST_F(CfgFileParseTest, TheSixteenLineConfigurationWithEverySection) {
    const std::string content = "; written by the packager\n"
                                "app.version=1.0\n"
                                "[Application]\n"
                                "app.mainjar=demo.jar\n"
                                "app.classpath=$APPDIR/a.jar\n"
                                "app.classpath=$APPDIR/b.jar\n"
                                "app.name=Demo\n"
                                "app.mainclass = demo.Main\n"
                                "\n"
                                "[JavaOptions]\n"
                                "java-options=-Dkey=value\n"
                                "java-options=-Xmx512m\n"
                                "[Launcher]\n"
                                "app.splash=splash.png\n"
                                "[ArgOptions]\n"
                                "arguments\n";
    // Left out are app.version, which stands before the first header, app.name, which is no known
    // property, and app.splash, which is in an unknown section. The name in "app.mainclass =
    // demo.Main" ends in a space and so is unknown too. A line without an equals sign,
    // "arguments", counts as set, with one empty value.
    const PlainModel expected = {
        {"Application",
         {{"app.classpath", {"$APPDIR/a.jar", "$APPDIR/b.jar"}}, {"app.mainjar", {"demo.jar"}}}},
        {"ArgOptions", {{"arguments", {""}}}},
        {"JavaOptions", {{"java-options", {"-Dkey=value", "-Xmx512m"}}}},
    };
    const CfgFile cfg = CfgFile::load(write(content));
    EXPECT_EQ(toPlain(cfg), expected);
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    // Stops the test here if the property is missing, since the iterator is dereferenced next.
    ASSERT_NE(app.find(PropertyName::classpath), app.end());
    EXPECT_EQ(CfgFile::asPathList(*app.find(PropertyName::classpath)),
              "$APPDIR/a.jar:$APPDIR/b.jar");
}

TEST_F(CfgFileParseTest, FilesWithoutKnownSectionsGiveEmptyModel) {
    // The reasons differ: no property at all, no header yet, a header that doesn't match, or a
    // name that isn't known. In the last row the lines of blanks are not empty lines but
    // properties whose names are blanks, dropped like app.name.
    expectModels({
        {"empty file", "", {}},
        {"comments and empty lines", "; one\n\n;two\n\n\n", {}},
        {"properties before any header", "app.mainjar=a.jar\narguments=x\n", {}},
        {"header in other case", "[application]\napp.mainjar=a.jar\n", {}},
        {"misspelled header", "[Aplication]\napp.mainjar=a.jar\n", {}},
        {"only unknown properties", "[Application]\napp.name=Demo\n\t\n   \n", {}},
    });
}

TEST_F(CfgFileParseTest, HeaderNameRunsToTheLastBracketAndMustMatchExactly) {
    // Expected wherever the header's name comes out as exactly "Application". Otherwise the
    // section is unknown and the property below it is dropped without an error.
    const PlainModel appJar = {{"Application", {{"app.mainjar", {"a.jar"}}}}};
    // The name is what lies between the first character and the last closing bracket of the line,
    // so "[Application]x]" names "Application]x". A NUL is a byte like others: it neither ends the
    // name nor hides a bracket behind it, but after the last bracket it is ignored with the rest
    // of the tail.
    expectModels({
        {"text after the bracket", "[Application] trailing text\napp.mainjar=a.jar\n", appJar},
        {"name up to the last bracket", "[Application]x]\napp.mainjar=a.jar\n", {}},
        {"spaces inside brackets", "[ Application ]\napp.mainjar=a.jar\n", {}},
        {"empty name", "[]\napp.mainjar=a.jar\n", {}},
        {"NUL inside the name", "[Appli\0cation]\napp.mainjar=a.jar\n"s, {}},
        {"NUL at the end of the name", "[Application\0]\napp.mainjar=a.jar\n"s, {}},
        {"NUL after the bracket", "[Application]\0]x\napp.mainjar=a.jar\n"s, {}},
        {"NUL in the ignored tail", "[Application]\0x\napp.mainjar=a.jar\n"s, appJar},
        {"unknown section ends a known one",
         "[Application]\napp.mainjar=a.jar\n[Launcher]\napp.mainjar=b.jar\n", appJar},
    });
}

TEST_F(CfgFileParseTest, PropertyLineSplitsAtFirstUnescapedEquals) {
    // Builds the model of one property in the Application section, as most rows below expect
    // either that or nothing.
    auto app = [](const char* name, const tstring_array& values) {
        return PlainModel{{"Application", {{name, values}}}};
    };
    // The name is taken without trimming, so one blank before or after it makes it unknown. An
    // equals sign after a backslash does not split the line: "app.mainjar\=a.jar" is one long
    // unknown name. The value is kept byte for byte, with its blanks, backslashes, further equals
    // signs and NULs. A semicolon makes a comment only at the start of a line.
    expectModels({
        {"space before '='", "[Application]\napp.mainjar =a.jar\n", {}},
        {"space before the name", "[Application]\n app.mainjar=a.jar\n", {}},
        {"space after '=' stays", "[Application]\napp.mainjar= a.jar \n",
         app("app.mainjar", {" a.jar "})},
        {"further '=' in the value", "[Application]\napp.mainjar=a=b=\n",
         app("app.mainjar", {"a=b="})},
        {"escaped '=' stays in the name", "[Application]\napp.mainjar\\=x=a.jar\n", {}},
        {"escaped '=' without another", "[Application]\napp.mainjar\\=a.jar\n", {}},
        {"value is not unescaped", "[Application]\napp.mainjar=a\\=b\\\n",
         app("app.mainjar", {"a\\=b\\"})},
        {"leading '=' is the empty name", "[Application]\n=a.jar\n", {}},
        {"no '=' gives an empty value", "[Application]\napp.classpath\n",
         app("app.classpath", {""})},
        {"nothing after '='", "[Application]\napp.classpath=\n", app("app.classpath", {""})},
        {"';' inside is text", "[Application]\napp.mainjar=a;b\n;app.splash=s.png\n",
         app("app.mainjar", {"a;b"})},
        {"NUL inside the name", "[Application]\napp.main\0jar=a.jar\napp.mainjar\0=b.jar\n"s, {}},
        {"NUL inside the value", "[Application]\napp.mainjar=a\0b\n"s,
         app("app.mainjar", {"a\0b"s})},
    });
}

TEST_F(CfgFileParseTest, LineEndsAndByteOrderMarkAreNotSpecial) {
    // Only the line feed ends a line, so a carriage return stays at the end of a value. It does no
    // harm after a header's bracket, but "arguments" followed by one is an unknown name, which
    // leaves a single value, "x" with its carriage return. With a byte-order mark the first line
    // doesn't start with a bracket: it is no header, and app.mainjar below it belongs to no
    // section.
    expectModels({
        {"carriage return line ends",
         "[Application]\r\napp.mainjar=a.jar\r\n[ArgOptions]\r\narguments\r\narguments=x\r\n",
         {{"Application", {{"app.mainjar", {"a.jar\r"}}}},
          {"ArgOptions", {{"arguments", {"x\r"}}}}}},
        {"last line without line feed",
         "[JavaOptions]\njava-options=-Xss1m",
         {{"JavaOptions", {{"java-options", {"-Xss1m"}}}}}},
        {"byte-order mark spoils the first header",
         "\xEF\xBB\xBF"
         "[Application]\napp.mainjar=a.jar\n[JavaOptions]\njava-options=-Xss1m\n",
         {{"JavaOptions", {{"java-options", {"-Xss1m"}}}}}},
    });
}

TEST_F(CfgFileParseTest, RepeatedSectionReplacesOnlyWhenItRecordedSomething) {
    const std::string first = "[JavaOptions]\njava-options=-A\n[Application]\napp.mainjar=m.jar\n";
    const PlainProperties app = {{"app.mainjar", {"m.jar"}}};
    // A later occurrence takes the place of the whole section, so "arguments=x" alone makes
    // java-options disappear. One that records nothing known leaves the earlier one as it was. In
    // the last row -A gives way to -B, to which -C is added within the same occurrence, and the
    // empty headers around them change nothing.
    expectModels({
        {"second occurrence replaces",
         first + "[JavaOptions]\njava-options=-B\n",
         {{"Application", app}, {"JavaOptions", {{"java-options", {"-B"}}}}}},
        {"no merging of different properties",
         first + "[JavaOptions]\narguments=x\n",
         {{"Application", app}, {"JavaOptions", {{"arguments", {"x"}}}}}},
        {"second occurrence with nothing known",
         first + "[JavaOptions]\nfoo=bar\n",
         {{"Application", app}, {"JavaOptions", {{"java-options", {"-A"}}}}}},
        {"empty occurrences in between",
         "[JavaOptions]\njava-options=-A\n[JavaOptions]\n[JavaOptions]\njava-options=-B\n"
         "java-options=-C\n[JavaOptions]\n",
         {{"JavaOptions", {{"java-options", {"-B", "-C"}}}}}},
    });
}

TEST_F(CfgFileParseTest, RepeatedPropertyAppendsInFileOrder) {
    const CfgFile cfg = CfgFile::load(write("[JavaOptions]\n"
                                            "java-options=-Xmx1g\n"
                                            "java-options=-Da=1\n"
                                            "java-options=-Xmx1g\n"
                                            "java-options=\n"
                                            "java-options=-Xmx2g\n"));
    const CfgFile::Properties& options = cfg.getProperties(SectionName::JavaOptions);
    const auto found = options.find(PropertyName::javaOptions);
    ASSERT_NE(found, options.end());
    // Neither the duplicate -Xmx1g nor the empty value is dropped, and the order is that of the
    // file. Options in which a later one overrides an earlier one depend on this.
    EXPECT_EQ(found->second, (tstring_array{"-Xmx1g", "-Da=1", "-Xmx1g", "", "-Xmx2g"}));
    EXPECT_EQ(CfgFile::asString(*found), "-Xmx2g");
}

TEST_F(CfgFileParseTest, EveryKnownPropertyIsKeptInEveryKnownSection) {
    // Parsing does not tie a property to a section: java-options under [Application] is kept like
    // app.mainjar. With five sections and twelve properties this loads 60 small files.
    for (const CfgFile::SectionName* id : SectionName::all) {
        for (const CfgFile::PropertyName* propertyId : PropertyName::all) {
            const std::string section = id->name();
            const std::string property = propertyId->name();
            SCOPED_TRACE(section + " " + property);
            const std::string content = "[" + section + "]\n" + property + "=v\n";
            EXPECT_EQ(loadPlain(content), (PlainModel{{section, {{property, {"v"}}}}}));
        }
    }
}

// Two views of one exception: raw is the message alone, what is the full text with the source
// position before it.
struct Failure {
    std::string raw;
    std::string what;
};

class CfgFileErrorTest : public CfgFileWithFilesTest {
protected:
    // A load that throws nothing gives a marker text instead of a failure, so tests can compare
    // the result without a case of their own for success. An exception of another kind than
    // runtime_error passes through and fails the test.
    static Failure loadFailure(const std::string& path) {
        try {
            CfgFile::load(path);
        } catch (const std::runtime_error& e) {
            // Asks the caught object itself whether it is also a KelvorErrorBase; for another
            // runtime_error the result is null and a marker takes the place of the raw message.
            const auto* kelvorError = dynamic_cast<const KelvorErrorBase*>(&e);
            return {kelvorError ? kelvorError->rawMessage() : "(not a KelvorError)", e.what()};
        }
        return {"(nothing thrown)", ""};
    }

    // Position first, then the raw message: "CfgFile.cpp(<line>) at load(): <raw>".
    static void expectRaisedInLoad(const Failure& failure) {
        // The source line in the position is left unchecked, so that edits to CfgFile.cpp don't
        // break the tests.
        EXPECT_EQ(failure.what.rfind("CfgFile.cpp(", 0), 0u) << failure.what;
        const std::string tail = ") at load(): " + failure.raw;
        // The sizes are unsigned: for a text shorter than the tail the difference below would wrap
        // round and substr would throw.
        ASSERT_GE(failure.what.size(), tail.size());
        EXPECT_EQ(failure.what.substr(failure.what.size() - tail.size()), tail);
    }
};

TEST_F(CfgFileErrorTest, MissingBracketReportsLineNumberCountedOverEveryLine) {
    struct Case {
        std::string content;
        int line;
    } cases[] = {
        {"[Application\n", 1},
        {"[", 1},
        {"; written by the packager\napp.version=1.0\n[Application\napp.mainjar=demo.jar\n", 3},
        {"; c\n\n;\n\n[JavaOptions]\njava-options=-X\n\n[ArgOptions\n[Application]\n", 8},
        {"\r\n\r\n[Application\r\n", 3},
        {"[Application]\n" + std::string(10, '\n') + "app.mainjar=a\n[JavaOptions", 13},
        {"[Application]\napp.mainjar=a[b]\n[Appl]ication\0\n[Application\0x\n"s, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = write(c.content);
        const Failure failure = loadFailure(path);
        EXPECT_EQ(failure.raw, "Error parsing [" + path + "] file at " + std::to_string(c.line) +
                                   ": Missing ']' character");
        expectRaisedInLoad(failure);
    }
}

// A file of more than 2^31 - 1 lines is out of reach of a test; the counter that numbers the
// lines of every file shows what such a file would be told.
TEST(CfgFileLineNumberTest, CountsFromOneAndNeverWrapsToNegative) {
    EXPECT_EQ(CfgFile::nextLineNumber(0), 1);
    EXPECT_EQ(CfgFile::nextLineNumber(41), 42);
    // The last step that still counts up. From INT32_MAX on the number stays put, since one more
    // would overflow a signed integer, which is undefined.
    EXPECT_EQ(CfgFile::nextLineNumber(INT32_MAX - 1), INT32_MAX);
    EXPECT_EQ(CfgFile::nextLineNumber(INT32_MAX), INT32_MAX);
}

TEST_F(CfgFileErrorTest, UnopenablePathReportsOpenError) {
    // Makes Demo.cfg exist as a plain file, so that a path leading through it fails with ENOTDIR
    // and not with ENOENT.
    write("content");
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {dir / "missing.cfg", ENOENT},
        {dir / "missing/Demo.cfg", ENOENT},
        {dir / "Demo.cfg/Demo.cfg", ENOTDIR},
        {"", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Failure failure = loadFailure(c.path);
        // The system's own text for the error is asked for here as well, so the test holds
        // whatever wording the platform uses.
        EXPECT_EQ(failure.raw, "Error opening \"" + c.path + "\" file: " + std::strerror(c.error));
        expectRaisedInLoad(failure);
    }
}

// Opening a FIFO would block until a writer comes and a device may read without end: such a
// path is refused before it is opened, also behind a link.
TEST_F(CfgFileErrorTest, PathsThatAreNoRegularFileAreNeverOpened) {
    // A link counts as what it leads to, but the message names the path that was passed in, not
    // the link's target. The directory is tried with and without a slash at its end.
    const std::string paths[] = {
        dir.mkdirs("Demo.cfg.d"),
        dir.path() + "/",
        dir.fifo("fifo.cfg"),
        dir.symlink("link-to-fifo.cfg", dir / "fifo.cfg"),
        "/dev/zero",
        dir.symlink("link-to-device.cfg", "/dev/null"),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const Failure failure = loadFailure(path);
        EXPECT_EQ(failure.raw, "Error opening \"" + path + "\" file: Not a regular file");
        expectRaisedInLoad(failure);
    }
}

// The file is read whole up to its bound; one byte more is refused before any is read.
TEST_F(CfgFileErrorTest, FileLargerThanTheBoundIsRefused) {
    const std::string path = write("[Application]\napp.mainjar=a.jar\n");
    // The bound is 67108864 bytes, 64 times 1024 times 1024, and a file of exactly that size still
    // loads. The added NUL bytes follow the last line feed and form a line with no known name, so
    // the model is that of the short text.
    fs::resize_file(path, CfgFile::maxFileSize); // sparse: the rest is one line of NUL bytes
    EXPECT_EQ(toPlain(CfgFile::load(path)),
              (PlainModel{{"Application", {{"app.mainjar", {"a.jar"}}}}}));
    fs::resize_file(path, CfgFile::maxFileSize + 1);
    const Failure failure = loadFailure(path);
    // The message gives the bound, not the size of the file, which is one byte more.
    EXPECT_EQ(failure.raw,
              "Failed to read \"" + path + "\" file up to the end: Larger than 67108864 bytes");
    expectRaisedInLoad(failure);
}

// The file is judged by what was opened, never by an earlier look at its path: a FIFO swapped
// in between the two would block the launch. The path is a link turned between a regular file
// and a FIFO while it is loaded again and again; every load must end at once, parsed or
// refused. A load that blocks all the same is let go by a writer after the deadline.
TEST_F(CfgFileErrorTest, FifoSwappedInForTheFileIsRefusedWithoutBlocking) {
    const std::string regular = dir.write("regular.cfg", "[Application]\napp.mainjar=a.jar\n");
    const std::string fifo = dir.fifo("fifo.cfg");
    const std::string path = dir.symlink("Demo.cfg", regular);
    const std::string refusal = "Error opening \"" + path + "\" file: Not a regular file";
    // Only these two flags are shared while both threads run, hence atomic. The counters and the
    // unexpected text belong to the loader until it is joined, and are read here only after that.
    std::atomic<bool> stop{false}, done{false};
    int parsed = 0, refused = 0;
    std::string unexpected;
    std::thread loader([&] {
        // Both outcomes must come up 2000 times, which shows that the loads really met the link in
        // either state. A first message of another kind ends the loop at once and is kept for the
        // check below.
        while (!stop && (parsed < 2000 || refused < 2000) && unexpected.empty()) {
            const std::string raw = loadFailure(path).raw;
            if (raw == "(nothing thrown)") {
                ++parsed;
            } else if (raw == refusal) {
                ++refused;
            } else {
                unexpected = raw;
            }
        }
        // Set as the loader's last step, so that as long as it is false the thread may still be
        // stuck in a load.
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The link starts out at the regular file, so the first turn is to the FIFO.
    for (bool toFifo = true; !done && std::chrono::steady_clock::now() < deadline;
         toFifo = !toFifo) {
        // The new link is made under another name and renamed over the old one, which replaces it
        // in one step. Removing and making it again would leave moments without a file, and the
        // loader would report those as an unexpected error.
        fs::create_symlink(toFifo ? fifo : regular, dir / "next");
        fs::rename(dir / "next", path);
    }
    // Taken before the loader is told to stop, since afterwards it would finish in any case. It is
    // also true if the loads did not reach their counts within the ten seconds.
    const bool blocked = !done;
    stop = true;
    while (!done) {
        // Opening the FIFO for writing lets a reader that waits in open go on, and closing it
        // gives that reader the end of the file. With O_NONBLOCK the open fails when no reader is
        // there, so this thread can't get stuck in its turn. It is repeated until the loader is
        // done.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            close(writer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    loader.join();
    EXPECT_FALSE(blocked);
    EXPECT_EQ(unexpected, "");
    EXPECT_GE(parsed, 2000);
    EXPECT_GE(refused, 2000);
}

class CfgFileMacroTest : public ::testing::Test {
protected:
    // No value here holds a macro name, so one replacement of each name is enough and the expected
    // texts can be read off directly.
    const CfgFile::Macros bundle = {
        {"$APPDIR", "/Apps/Demo.app/Contents/app"},
        {"$BINDIR", "/Apps/Demo.app/Contents/MacOS"},
        {"$ROOTDIR", "/Apps/Demo.app"},
    };
};

TEST_F(CfgFileMacroTest, ReplacesEveryExactOccurrence) {
    // A name is replaced wherever its exact bytes occur, with no regard to where a word ends:
    // "$APPDIRS" becomes the directory followed by "S". Other dollar signs and names in other case
    // stay, and a NUL before the name does not hide it.
    struct Case {
        std::string value, expected;
    } cases[] = {
        {"$APPDIR/demo.jar", "/Apps/Demo.app/Contents/app/demo.jar"},
        {"$APPDIR/a.jar:$APPDIR/b.jar",
         "/Apps/Demo.app/Contents/app/a.jar:/Apps/Demo.app/Contents/app/b.jar"},
        {"$ROOTDIR|$BINDIR|$APPDIR", "/Apps/Demo.app|/Apps/Demo.app/Contents/MacOS|"
                                     "/Apps/Demo.app/Contents/app"},
        {"$APPDIRS", "/Apps/Demo.app/Contents/appS"},
        {"$$APPDIR$", "$/Apps/Demo.app/Contents/app$"},
        {"$appdir/$APPDIr/APPDIR", "$appdir/$APPDIr/APPDIR"},
        {"plain value  \r", "plain value  \r"},
        {"a\0$ROOTDIR"s, "a\0/Apps/Demo.app"s},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(expandedValue(c.value, bundle), c.expected);
    }
}

TEST_F(CfgFileMacroTest, NestedMacrosSettleInEitherNameOrder) {
    // A pass takes the macros in ascending order of their names and replaces each in the whole
    // string; passes repeat until nothing changes. "$ROOTDIR/x" in the second case becomes
    // "$APPDIR/../../x" only after $APPDIR has had its turn, so a second pass is needed. In the
    // chain, $E turns into $D/e, then $C/d/e, then $B/c/d/e, and reaches a/b/c/d/e in the fifth
    // pass. A string that a pass leaves unchanged has settled, even with a name in it.
    struct Case {
        const char* what;
        CfgFile::Macros macros;
        std::string value, expected;
    } cases[] = {
        {"inner macro sorts later: one pass",
         {{"$APPDIR", "$ROOTDIR/Contents/app"}, {"$ROOTDIR", "/Apps/Demo.app"}},
         "$APPDIR/demo.jar",
         "/Apps/Demo.app/Contents/app/demo.jar"},
        {"inner macro sorts earlier: second pass",
         {{"$APPDIR", "/Apps/Demo.app/Contents/app"}, {"$ROOTDIR", "$APPDIR/../.."}},
         "$ROOTDIR/x",
         "/Apps/Demo.app/Contents/app/../../x"},
        {"chain against name order, one step per pass",
         {{"$A", "a"}, {"$B", "$A/b"}, {"$C", "$B/c"}, {"$D", "$C/d"}, {"$E", "$D/e"}},
         "$E|$C",
         "a/b/c/d/e|a/b/c"},
        {"vanishing helper macros", {{"$A", ""}, {"$B", "$A$A"}, {"$C", "$B-$A"}}, "<$C>", "<->"},
        {"macro standing for itself", {{"$APPDIR", "$APPDIR"}}, "$APPDIR/x", "$APPDIR/x"},
        {"empty macro name changes nothing", {{"", "X"}, {"$A", "a"}}, "$A-", "a-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expandedValue(c.value, c.macros), c.expected);
    }
}

TEST_F(CfgFileMacroTest, NeverSettlingExpansionReplacesEachNameOnce) {
    // When the passes are given up, the result starts again from the original value: each name in
    // it is replaced once, and the text put in is not looked at again. For "$A $B" in the mutual
    // case this gives "[$B] ($A)", where one ordinary pass would already have replaced the $B that
    // came from $A. The cycle is back at "$A-$B" after two passes without growing, so there only
    // the number of passes can end it.
    struct Case {
        const char* what;
        CfgFile::Macros macros;
        std::string value, expected;
    } cases[] = {
        {"install path holding the macro name",
         {{"$APPDIR", "/inst/$APPDIR/x"}},
         "$APPDIR/demo.jar:$APPDIR",
         "/inst/$APPDIR/x/demo.jar:/inst/$APPDIR/x"},
        {"self reference reached through another macro",
         {{"$APPDIR", "$ROOTDIR/$APPDIR"}, {"$BINDIR", "$APPDIR/bin"}, {"$ROOTDIR", "/r"}},
         "$BINDIR",
         "$APPDIR/bin"},
        {"install path holding a later macro's name",
         {{"$APPDIR", "/i/$ROOTDIR/app"}, {"$ROOTDIR", "/i/$ROOTDIR"}},
         "$APPDIR/x:$ROOTDIR",
         "/i/$ROOTDIR/app/x:/i/$ROOTDIR"},
        {"mutual reference", {{"$A", "[$B]"}, {"$B", "($A)"}}, "$A $B", "[$B] ($A)"},
        {"doubling", {{"$A", "$A$A"}}, "<$A>", "<$A$A>"},
        {"cycle without growth", {{"$A", "$D"}, {"$B", "$A"}, {"$D", "$B"}}, "$A-$B", "$D-$A"},
        // A pass would multiply the string by 64 and the next one by 64 again: the bound on
        // its length stops it before that pass is built.
        {"growth within one pass",
         {{"$A", repeat("$B", 8)}, {"$B", repeat("$A", 8)}},
         repeat("$A", 1000),
         repeat("$B", 8000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expandedValue(c.value, c.macros), c.expected);
    }
}

// The bound on the passes is exact: a string that holds no macro name after its 64th changing
// pass has settled; one that still holds a name then is given up, even when a 65th pass would
// change nothing.
TEST_F(CfgFileMacroTest, SixtyFourthPassSettlesOnlyWithoutAName) {
    // $A takes one dollar sign away in each pass, so the number of dollar signs sets the number of
    // passes. $B stands for itself: it changes nothing but leaves a name in the string.
    const CfgFile::Macros macros = {{"$A", "A"}, {"$B", "$B"}};
    // The 64th pass turns the last "$A" into "A" and no name is left. With "$B" behind it a name
    // is left at that point, so the value is given up and only the first replacement shows: 63
    // dollar signs and "A$B".
    EXPECT_EQ(expandedValue(std::string(64, '$') + "A", macros), "A");
    EXPECT_EQ(expandedValue(std::string(64, '$') + "A$B", macros), std::string(63, '$') + "A$B");
}

// A piece that settles holding a name keeps the whole string's passes going for one pass more
// than those of a piece that loses its last name: 63 such passes settle, 64 are given up.
TEST_F(CfgFileMacroTest, PiecesSettlingDifferentlyCountOnePassMore) {
    // The slash occurs in neither name, so it parts the values below into two pieces.
    const CfgFile::Macros macros = {{"$A", "A"}, {"$B", "$B"}};
    // After 63 changing passes $B is still there, and it takes the 64th, which changes nothing, to
    // see that the string has settled. One dollar sign more uses up that pass.
    EXPECT_EQ(expandedValue("$B/" + std::string(63, '$') + "A", macros), "$B/A");
    EXPECT_EQ(expandedValue("$B/" + std::string(64, '$') + "A", macros),
              "$B/" + std::string(63, '$') + "A");
    // Pieces go through their passes side by side, so the longer one decides: 64 passes here, not
    // 74, and no name is left at the end.
    EXPECT_EQ(expandedValue(std::string(64, '$') + "A/" + std::string(10, '$') + "A", macros),
              "A/A");
}

// The bytes of a string that occur in no macro name part it into pieces that expand alone;
// the length bound still holds for the whole string.
TEST_F(CfgFileMacroTest, PiecesOfAStringShareTheLengthBound) {
    // Chosen so that one such piece stays within the length bound and two together do not.
    const std::string x = std::string(600000, 'x');
    const std::string vanishing = repeat("$C", 300000);
    // In the first case each piece would settle as the long text alone, but after one pass the two
    // take 1200005 bytes together, so the value is given up and the "$A" stays in the result. In
    // the second, $B becomes 300000 times "$C" and vanishes in the first pass, while $D does so in
    // the second: the two long forms never coincide and the value settles as one blank. In the
    // third, the piece that keeps doubling makes the whole value be given up.
    struct Case {
        const char* what;
        CfgFile::Macros macros;
        std::string value, expected;
    } cases[] = {
        {"pieces that settle alone outgrow the bound together",
         {{"$A", ""}, {"$B", x + "$A"}},
         "$B $B",
         x + "$A " + x + "$A"},
        {"pieces at their longest in different passes",
         {{"$B", vanishing}, {"$C", ""}, {"$D", "$B"}},
         "$B $D",
         " "},
        {"one piece that never settles", {{"$A", "$A$A"}, {"$B", "b"}}, "$B-$B $A", "b-b $A$A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expandedValue(c.value, c.macros), c.expected);
    }
}

// Long settled pieces are kept for later strings only up to a bound; the others are expanded
// for each string anew, with the same results.
TEST_F(CfgFileMacroTest, LongPiecesExpandAlikeWhetherKeptOrNot) {
    // The length bound applies to each value by itself: the five values here add up to far more
    // than the two pieces that are refused in the test above.
    const std::string x = std::string(600000, 'x');
    const CfgFile::Macros macros = {{"$A", ""}, {"$B", x + "$A"}};
    CfgFile cfg;
    // Three different pieces begin with $B, and the first two come again in reverse order, so a
    // piece is met both for the first time and repeatedly. The hyphen is in no macro name and sets
    // "y" apart as a piece of its own.
    cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments,
                         {"$B", "$B$A", "$B$A$A-y", "$B$A", "$B"});
    const CfgFile expanded = cfg.expandMacros(macros);
    const tstring_array expected = {x, x, x + "-y", x, x};
    EXPECT_EQ(*CfgFile::findValues(expanded.getProperties(SectionName::ArgOptions),
                                   PropertyName::arguments),
              expected);
}

// A bundle whose path holds a macro name makes every "$APPDIR" grow without end: doubled with
// every pass here, or longer by the path in each of the 64 passes. Each line gets each name
// of its own text replaced once, the lines that share their macro names as well as those
// that differ.
TEST_F(CfgFileMacroTest, BundleWhosePathHoldsMacroNamesOnManyLines) {
    // The first root holds $APPDIR twice, so replacing it doubles the names in the string. The
    // second holds $ROOTDIR once, so the string grows by the rest of the path and the number of
    // names stays the same.
    for (const std::string root : {"/x/$APPDIR$APPDIR/M.app", "/x/$ROOTDIR/M.app"}) {
        SCOPED_TRACE(root);
        const std::string appDir = root + "/Contents/app";
        const std::string binDir = root + "/Contents/MacOS";
        tstring_array values, expected;
        for (int i = 0; i != 10000; ++i) {
            const std::string jar = "/a" + std::to_string(i) + ".jar";
            // Four kinds of line take turns: one whose text is the same each time, one that shares
            // its macro name but differs in text, one with two other names, and one with none,
            // which must come out unchanged.
            const std::string lines[][2] = {
                {"$APPDIR", appDir},
                {"$APPDIR" + jar, appDir + jar},
                {"$ROOTDIR/lib:$BINDIR", root + "/lib:" + binDir},
                {"lib" + jar, "lib" + jar},
            };
            values.push_back(lines[i % 4][0]);
            // The directories are expected as they are, with the macro names from the root still
            // in them, since a name that came in with a replacement is not replaced again.
            expected.push_back(lines[i % 4][1]);
        }
        CfgFile cfg;
        cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, values);
        const CfgFile expanded =
            cfg.expandMacros({{"$APPDIR", appDir}, {"$BINDIR", binDir}, {"$ROOTDIR", root}});
        EXPECT_EQ(*CfgFile::findValues(expanded.getProperties(SectionName::Application),
                                       PropertyName::classpath),
                  expected);
    }
}

TEST_F(CfgFileMacroTest, ExpandsEveryStringOfEverySectionIntoACopy) {
    CfgFile cfg;
    // The sections and properties are combined at will, memory and version among them, because
    // expansion must not depend on what a property is used for. The empty string must remain as a
    // value and not be dropped.
    cfg.setPropertyValue(SectionName::Application, PropertyName::classpath,
                         {"$APPDIR/a.jar", "b.jar", "$BINDIR"})
        .setPropertyValue(SectionName::Application, PropertyName::memory, {"$ROOTDIR"})
        .setPropertyValue(SectionName::AppCDSJavaOptions, PropertyName::version, {"$APPDIR"})
        .setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"", "$ROOTDIR$"});
    const PlainModel before = toPlain(cfg);

    const CfgFile expanded = cfg.expandMacros(bundle);

    // The macros go into the returned model only; the one they were asked of still holds its names
    // and could be expanded again with other macros.
    EXPECT_EQ(toPlain(cfg), before);
    const PlainModel expected = {
        {"AppCDSJavaOptions", {{"app.version", {"/Apps/Demo.app/Contents/app"}}}},
        {"Application",
         {{"app.classpath",
           {"/Apps/Demo.app/Contents/app/a.jar", "b.jar", "/Apps/Demo.app/Contents/MacOS"}},
          {"app.memory", {"/Apps/Demo.app"}}}},
        {"ArgOptions", {{"arguments", {"", "/Apps/Demo.app$"}}}},
    };
    EXPECT_EQ(toPlain(expanded), expected);
}

TEST(CfgFileModelTest, AbsentSectionOrPropertyReadsAsNotSet) {
    CfgFile cfg;
    // Asking for a section that isn't there gives an empty map, not an error, so callers can
    // search the result without checking for the section first.
    EXPECT_TRUE(cfg.getProperties(SectionName::Application).empty());
    cfg.setPropertyValue(SectionName::Application, PropertyName::mainjar, {"a.jar"});
    const CfgFile::Properties& app = cfg.getProperties(SectionName::Application);
    EXPECT_EQ(app.find(PropertyName::mainclass), app.end());
    EXPECT_NE(app.find(PropertyName::mainjar), app.end());
    const CfgFile::Properties& args = cfg.getProperties(SectionName::ArgOptions);
    EXPECT_TRUE(args.empty());
    EXPECT_EQ(args.find(PropertyName::mainjar), args.end());
}

TEST(CfgFileModelTest, SetPropertyValueCreatesOrReplacesNeverAppends) {
    CfgFile cfg;
    // The calls return the object itself, so a chain changes cfg and not a copy. The second list
    // for arguments takes the place of "a" and "b", while the properties set in between stay.
    CfgFile& chained =
        cfg.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"a", "b"})
            .setPropertyValue(SectionName::ArgOptions, PropertyName::javaOptions, {"-X"})
            .setPropertyValue(SectionName::ArgOptions, PropertyName::arguments, {"c"})
            .setPropertyValue(SectionName::ArgOptions, PropertyName::classpath, {"x"})
            .setPropertyValue(SectionName::ArgOptions, PropertyName::mainjar, {"m"});
    EXPECT_EQ(&chained, &cfg);
    EXPECT_EQ(toPlain(cfg), (PlainModel{{"ArgOptions",
                                         {{"app.classpath", {"x"}},
                                          {"app.mainjar", {"m"}},
                                          {"arguments", {"c"}},
                                          {"java-options", {"-X"}}}}}));
    // The property map runs in ascending byte order of the names, whatever the insertion order.
    std::string order;
    for (const auto& property : cfg.getProperties(SectionName::ArgOptions)) {
        order += std::string(property.first.name()) + " ";
    }
    // The names starting with "app." come before "arguments", since p sorts before r. The
    // properties were set in another order.
    EXPECT_EQ(order, "app.classpath app.mainjar arguments java-options ");
}

TEST(CfgFileModelTest, TheLastValueCountsAndThePathListJoinsAll) {
    // The path list joins with a colon and keeps empty values: "", "a" and "" give ":a:". Without
    // any value both readings give an empty string.
    struct Case {
        tstring_array values;
        std::string last, pathList;
    } cases[] = {
        {{"first", "second", "third"}, "third", "first:second:third"},
        {{"lib/a.jar", "lib/b.jar"}, "lib/b.jar", "lib/a.jar:lib/b.jar"},
        {{"only"}, "only", "only"},
        {{""}, "", ""},
        {{"", "a", ""}, "", ":a:"},
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tstrings::join(c.values.begin(), c.values.end(), ","));
        const CfgFile::Properties::value_type entry(PropertyName::classpath, c.values);
        EXPECT_EQ(CfgFile::asString(entry), c.last);
        EXPECT_EQ(CfgFile::asPathList(entry), c.pathList);
        const CfgFile::Properties properties = {entry};
        // A property that is present with an empty list gives an empty string and a pointer to
        // that list. This differs from an absent property, which gives nullopt and a null pointer
        // below, so callers can tell the two apart.
        EXPECT_EQ(CfgFile::findLastValue(properties, PropertyName::classpath), c.last);
        ASSERT_NE(CfgFile::findValues(properties, PropertyName::classpath), nullptr);
        EXPECT_EQ(*CfgFile::findValues(properties, PropertyName::classpath), c.values);
        EXPECT_EQ(CfgFile::findLastValue(properties, PropertyName::mainclass), std::nullopt);
        EXPECT_EQ(CfgFile::findValues(properties, PropertyName::mainclass), nullptr);
    }
}

TEST(CfgFileModelTest, IdsCompareByteWiseByTextNotByAddress) {
    // An array of its own, so its address differs from that of the text behind the constant.
    // Comparing pointers would call the two names different.
    static const char applicationCopy[] = "Application";
    // Order is by bytes taken as unsigned: "z" comes before the byte C3, which as a signed char
    // would be negative and come first. Upper case sorts before lower case, so AppCDSJavaOptions
    // precedes Application at its fourth letter, and a name that begins another one precedes it.
    struct Case {
        CfgFile::SectionName a, b;
        bool equal, less;
    } cases[] = {
        {SectionName::Application, CfgFile::SectionName(applicationCopy), true, false},
        {SectionName::Application, CfgFile::SectionName("application"), false, true},
        {SectionName::Application, CfgFile::SectionName("App"), false, false},
        {CfgFile::SectionName("App"), SectionName::Application, false, true},
        {SectionName::AppCDSJavaOptions, SectionName::Application, false, true},
        {SectionName::ArgOptions, SectionName::JavaOptions, false, true},
        {CfgFile::SectionName("z"), CfgFile::SectionName("\xC3\xA9"), false, true},
        {noSection, SectionName::Application, false, true},
        {noSection, CfgFile::SectionName(""), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a.name()) + " vs " + c.b.name());
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.a < c.b, c.less);
        // Together with the check above, equal names are less in neither direction. A map relies
        // on this to treat them as one key.
        EXPECT_FALSE(c.equal && c.b < c.a);
    }
    // A map keyed by one text finds an entry stored under another copy of it.
    CfgFile cfg;
    cfg.setPropertyValue(CfgFile::SectionName(applicationCopy), PropertyName::mainjar, {"a"});
    EXPECT_EQ(cfg.getProperties(SectionName::Application).size(), 1u);
}

TEST(CfgFileModelTest, ConstantsCarryTheirFileTexts) {
    // The texts are written out again here because they are what stands in the files: a constant
    // changed by mistake would otherwise make existing files lose that section without an error.
    struct SectionCase {
        const CfgFile::SectionName& id;
        const char* text;
    } sections[] = {
        {SectionName::Application, "Application"},
        {SectionName::JavaOptions, "JavaOptions"},
        {SectionName::AppCDSJavaOptions, "AppCDSJavaOptions"},
        {SectionName::AppCDSGenerateCacheJavaOptions, "AppCDSGenerateCacheJavaOptions"},
        {SectionName::ArgOptions, "ArgOptions"},
    };
    for (const SectionCase& c : sections) {
        EXPECT_STREQ(c.id.name(), c.text);
    }
    // A section added to the launcher's list but not to this table fails here.
    EXPECT_EQ(std::size(sections), std::size(SectionName::all));
    struct PropertyCase {
        const CfgFile::PropertyName& id;
        const char* text;
    } properties[] = {
        {PropertyName::version, "app.version"},       {PropertyName::mainjar, "app.mainjar"},
        {PropertyName::mainmodule, "app.mainmodule"}, {PropertyName::mainclass, "app.mainclass"},
        {PropertyName::classpath, "app.classpath"},   {PropertyName::modulepath, "app.modulepath"},
        {PropertyName::runtime, "app.runtime"},       {PropertyName::splash, "app.splash"},
        {PropertyName::memory, "app.memory"},         {PropertyName::arguments, "arguments"},
        {PropertyName::javaOptions, "java-options"},  {PropertyName::cds, "app.cds"},
    };
    for (const PropertyCase& c : properties) {
        EXPECT_STREQ(c.id.name(), c.text);
    }
    // Every name the launcher knows is spelled out above.
    EXPECT_EQ(std::size(properties), std::size(PropertyName::all));
}

} // namespace
