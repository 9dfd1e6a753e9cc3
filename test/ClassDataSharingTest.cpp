// Class-data sharing ("app.cds=auto"): the rules on their own, then the real launcher in a real
// bundle with the stand-in runtime library, whose `release` file and base archive the tests
// write, so that every version rule is seen on the command line the runtime receives.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "AppLauncher.h"
#include "Checksum.h"
#include "ClassDataFiles.h"
#include "ClassDataSharing.h"
#include "FileUtils.h"
#include "ImageLayout.h"
#include "SavedEnvironment.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(ClassDataSharingRulesTest, FeatureVersionOfTheReleaseFile) {
    const struct Case {
        const char* release;
        int version;
    } cases[] = {
        {"JAVA_VERSION=\"17.0.15\"\nMODULES=\"java.base\"\n", 17},
        {"IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"25.0.3\"\n", 25},
        {"JAVA_VERSION=\"21\"", 21},
        {"JAVA_VERSION=\"19-ea\"\n", 19},
        {"JAVA_VERSION=\"1.8.0_402\"\n", 8},
        {"JAVA_VERSION=\"13.0.2\"\n", 13},
        {"JAVA_VERSION=17\n", 0},
        {"MY_JAVA_VERSION=\"17\"\n", 0},
        {"JAVA_VERSION=\"\"\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(ClassDataSharing::javaFeatureVersion(c.release), c.version);
    }
}

TEST(ClassDataSharingRulesTest, OptionsThatLeaveSharingToTheApplication) {
    const char* const conflicting[] = {
        "-Xshare:off",
        "-Xshare:auto",
        "-XX:SharedArchiveFile=/a.jsa",
        "-XX:ArchiveClassesAtExit=/a.jsa",
        "-XX:+AutoCreateSharedArchive",
        "-XX:-AutoCreateSharedArchive",
        "-XX:SharedClassListFile=/list",
        "-XX:+UseSharedSpaces",
        "-XX:-UseSharedSpaces",
        "-XX:AOTCache=app.aot",
        "--patch-module",
        "--patch-module=java.base=x.jar",
        "-XX:-UseCompressedOops",
        "-XX:-UseCompressedClassPointers",
    };
    for (const char* option : conflicting) {
        SCOPED_TRACE(option);
        EXPECT_EQ(ClassDataSharing::conflictingOption({"-Xmx1g", option, "-Xshare:on"}), option);
    }
    EXPECT_EQ(ClassDataSharing::conflictingOption(
                  {"-Xmx1g", "-XX:+UseCompressedOops", "-Xlog:cds", "-Dx=-Xshare:off", "-Xshare"}),
              "");
}

TEST(ClassDataSharingRulesTest, OnlyAnExactAutoAsTheLastValueTurnsItOn) {
    const struct Case {
        tstring_array values;
        bool requested;
    } cases[] = {
        {{"auto"}, true},    {{"off", "auto"}, true}, {{"auto", "off"}, false},
        {{"auto\r"}, false}, {{"auto "}, false},      {{" auto"}, false},
        {{"AUTO"}, false},   {{"on"}, false},         {{""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        CfgFile cfg;
        cfg.setPropertyValue(SectionName::Application, PropertyName::cds, c.values);
        EXPECT_EQ(ClassDataSharing::isRequested(cfg), c.requested);
        CfgFile elsewhere;
        elsewhere.setPropertyValue(SectionName::JavaOptions, PropertyName::cds, c.values);
        EXPECT_FALSE(ClassDataSharing::isRequested(elsewhere));
    }
    EXPECT_FALSE(ClassDataSharing::isRequested(CfgFile()));
}

TEST(ClassDataSharingRulesTest, DirectoryNameIsTheBundleNameAndAHashOfItsPath) {
    const struct Case {
        const char* root;
        const char* launcher;
        const char* name;
    } cases[] = {
        {"/Apps/Demo.app", "/Apps/Demo.app/Contents/MacOS/Demo", "Demo"},
        {"/Apps/My App:2.app", "/Apps/My App:2.app/Contents/MacOS/x", "My_App_2"},
        {"/Apps/D\xc3\xa9mo.app/", "/x", "D__mo"},
        {"/opt/tool", "/opt/tool/Contents/MacOS/tool", "tool"},
        {"/", "/bin/launch", "launch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const std::string name = ClassDataSharing::directoryName(c.root, c.launcher);
        EXPECT_TRUE(std::regex_match(name, std::regex(std::string(c.name) + "-[0-9a-f]{8}")))
            << name;
    }
    EXPECT_NE(ClassDataSharing::directoryName("/a/Demo.app", "/x"),
              ClassDataSharing::directoryName("/b/Demo.app", "/x"));
    EXPECT_EQ(ClassDataSharing::directoryName("/a/Demo.app", "/x"),
              ClassDataSharing::directoryName("/a/Demo.app", "/y"));
}

TEST(ClassDataSharingRulesTest, RuntimeHomeHoldsTheLibraryDirectory) {
    EXPECT_EQ(ClassDataSharing::runtimeHome("/r/Contents/Home/lib/libjli.dylib"),
              "/r/Contents/Home");
    EXPECT_EQ(ClassDataSharing::runtimeHome("/r/Contents/Home/lib/jli/libjli.dylib"),
              "/r/Contents/Home");
}

TEST(ChecksumTest, FnvOfKnownTexts) {
    EXPECT_EQ(Checksum::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(Checksum::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(Checksum::fnv1a("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(Checksum::hex(0xaf63dc4c8601ec8cULL, 16), "af63dc4c8601ec8c");
    EXPECT_EQ(Checksum::hex(0xabcULL, 8), "00000abc");
}

// Every change a damaged file shows: a flipped bit anywhere, a cut, a byte more.
TEST(ChecksumTest, FileChecksumSeesEveryDamage) {
    const TempDir dir;
    std::string content;
    for (uint32_t i = 0; i < (3u << 20) + 77; ++i) {
        content += static_cast<char>((i * 7919u) >> 3);
    }
    const std::optional<uint64_t> whole = Checksum::ofFile(dir.write("whole", content));
    ASSERT_TRUE(whole);
    EXPECT_EQ(Checksum::ofFile(dir.write("copy", content)), whole);
    for (size_t at : {size_t(0), size_t(31), size_t(1 << 20), content.size() - 1}) {
        SCOPED_TRACE(at);
        std::string flipped = content;
        flipped[at] ^= 0x10;
        EXPECT_NE(Checksum::ofFile(dir.write("flipped", flipped)), whole);
    }
    EXPECT_NE(Checksum::ofFile(dir.write("cut", content.substr(0, content.size() - 1))), whole);
    EXPECT_NE(Checksum::ofFile(dir.write("longer", content + '\0')), whole);
    EXPECT_NE(Checksum::ofFile(dir.write("empty", "")),
              Checksum::ofFile(dir.write("nul", std::string(1, '\0'))));
    EXPECT_FALSE(Checksum::ofFile(dir / "missing"));
}

// The launcher in a bundle whose runtime is the stand-in, with a release file and, unless a
// case says otherwise, a base archive.
class ClassDataSharingStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        bundle.installRuntime(STAND_IN_JLI);
        setRuntime("JAVA_VERSION=\"17.0.15\"\n", true);
    }

    std::string runtimeHome() const { return bundle.root + "/Contents/runtime/Contents/Home"; }

    void setRuntime(const std::optional<std::string>& release, bool baseArchive) const {
        fs::remove(runtimeHome() + "/release");
        fs::remove_all(runtimeHome() + "/lib/server");
        if (release) {
            std::ofstream(runtimeHome() + "/release") << *release;
        }
        if (baseArchive) {
            fs::create_directories(runtimeHome() + "/lib/server");
            std::ofstream(runtimeHome() + "/lib/server/classes.jsa") << "base";
        }
    }

    void writeConfig(const std::string& cds, const std::string& javaOptions = "") const {
        bundle.writeConfig("[Application]\napp.mainclass=demo.Main\n" + cds + "[JavaOptions]\n" +
                           javaOptions + "[ArgOptions]\narguments=x\n");
    }

    // The arguments of the one call of JLI_Launch.
    std::vector<std::string> launch(std::map<std::string, std::optional<std::string>> env = {}) {
        fs::remove(bundle.recordPath);
        const ProcessResult r = bundle.run({}, env);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const JliRecord record = bundle.record();
        return record.calls.size() == 1 ? record.calls[0].args : std::vector<std::string>();
    }

    // The command line without class-data options, with `options` as the JVM options.
    std::vector<std::string> plainArgs(const std::vector<std::string>& options = {}) const {
        std::vector<std::string> args = {bundle.executable};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-Dkelvor.app-path=" + bundle.executable, "demo.Main", "x"});
        return args;
    }

    const Bundle bundle;
};

TEST_F(ClassDataSharingStandInTest, WithoutAutoNothingChangesAndNothingIsCreated) {
    const char* const values[] = {"",
                                  "app.cds=off\n",
                                  "app.cds=auto\r\n",
                                  "app.cds=auto \n",
                                  "app.cds=AUTO\n",
                                  "app.cds=auto\napp.cds=off\n",
                                  "app.cds = auto\n"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        writeConfig(value, "java-options=-Xmx64m\n");
        EXPECT_EQ(launch(), plainArgs({"-Xmx64m"}));
        EXPECT_FALSE(fs::exists(bundle.home));
    }
}

TEST_F(ClassDataSharingStandInTest, VersionRules) {
    const std::string dir = archiveDirectoryOf(bundle);
    const std::string written =
        std::regex_replace(dir, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        "/Demo-[0-9a-f]{16}-[0-9]+\\.writing";
    const std::string atExit = "-XX:ArchiveClassesAtExit=" + written;
    const std::string autoCreate = "-XX:SharedArchiveFile=" + written;
    const struct Case {
        const char* name;
        std::optional<std::string> release;
        bool baseArchive;
        std::vector<std::string> expectedFlags; // regular expressions; empty: no flag at all
    } cases[] = {
        {"17 with base archive", "JAVA_VERSION=\"17.0.15\"\n", true, {atExit}},
        {"13", "JAVA_VERSION=\"13\"\n", true, {atExit}},
        {"18", "JAVA_VERSION=\"18.0.2\"\n", true, {atExit}},
        {"17 without base archive", "JAVA_VERSION=\"17.0.15\"\n", false, {}},
        {"19", "JAVA_VERSION=\"19\"\n", true, {"-XX:\\+AutoCreateSharedArchive", autoCreate}},
        {"25 without base archive",
         "JAVA_VERSION=\"25.0.3\"\n",
         false,
         {"-XX:\\+AutoCreateSharedArchive", autoCreate}},
        {"12", "JAVA_VERSION=\"12.0.2\"\n", true, {}},
        {"8", "JAVA_VERSION=\"1.8.0_402\"\n", true, {}},
        {"no version", "IMPLEMENTOR=\"x\"\n", true, {}},
        {"no release file", std::nullopt, true, {}},
    };
    writeConfig("app.cds=auto\n", "java-options=-Xmx64m\njava-options=-Dk=v\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setRuntime(c.release, c.baseArchive);
        const std::vector<std::string> args = launch();
        if (c.expectedFlags.empty()) {
            EXPECT_EQ(args, plainArgs({"-Xmx64m", "-Dk=v"}));
            continue;
        }
        // The silencing option before the application's options, the flags right after them.
        ASSERT_EQ(args.size(), 7 + c.expectedFlags.size()) << ::testing::PrintToString(args);
        EXPECT_EQ(
            std::vector<std::string>(args.begin(), args.begin() + 4),
            (std::vector<std::string>{bundle.executable, "-Xlog:cds*=off", "-Xmx64m", "-Dk=v"}));
        for (size_t i = 0; i < c.expectedFlags.size(); ++i) {
            EXPECT_TRUE(std::regex_match(args[4 + i], std::regex(c.expectedFlags[i])))
                << args[4 + i];
        }
        EXPECT_EQ(
            std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"-Dkelvor.app-path=" + bundle.executable, "demo.Main", "x"}));
    }
    // The directory is the user's alone.
    struct stat info;
    ASSERT_EQ(lstat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ClassDataSharingStandInTest, AnOptionAboutSharingAnywhereMeansNoFlag) {
    writeConfig("app.cds=auto\n", "java-options=-Xshare:off\n");
    EXPECT_EQ(launch(), plainArgs({"-Xshare:off"}));
    writeConfig("app.cds=auto\n");
    for (const char* variable : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}) {
        SCOPED_TRACE(variable);
        EXPECT_EQ(launch({{variable, "-Xmx1g  --patch-module=java.base=p.jar"}}), plainArgs());
    }
}

TEST_F(ClassDataSharingStandInTest, AWholeArchiveOfItsOwnIsMappedAnyOtherIsWrittenAgain) {
    writeConfig("app.cds=auto\n");
    const std::vector<std::string> first = launch();
    ASSERT_EQ(first.size(), 6u);
    const std::string dir = archiveDirectoryOf(bundle);
    const std::smatch prefix = [&] {
        std::smatch m;
        std::regex_search(first[2], m, std::regex("(Demo-[0-9a-f]{16}-)[0-9]+\\.writing$"));
        return m;
    }();
    ASSERT_FALSE(prefix.empty()) << first[2];
    const std::string archive = writeArchive(dir, prefix.str(1), std::string(5000, 'a'));
    EXPECT_EQ(launch()[2], "-XX:SharedArchiveFile=" + archive);

    // Cut short, bent into a link, or writable by others: each counts as absent.
    const std::function<void()> damages[] = {
        [&] { fs::resize_file(archive, 4000); },
        [&] {
            const std::string elsewhere = bundle.dir / "elsewhere.jsa";
            fs::rename(archive, elsewhere);
            fs::create_symlink(elsewhere, archive);
        },
        [&] { fs::permissions(archive, fs::perms::group_write, fs::perm_options::add); },
    };
    for (size_t i = 0; i < std::size(damages); ++i) {
        SCOPED_TRACE(i);
        fs::remove(archive);
        writeArchive(dir, prefix.str(1), std::string(5000, 'a'));
        damages[i]();
        const std::vector<std::string> args = launch();
        ASSERT_EQ(args.size(), 6u);
        EXPECT_TRUE(std::regex_match(args[2], std::regex("-XX:ArchiveClassesAtExit=.*\\.writing")))
            << args[2];
    }
}

// A JVM that writes an archive with a directory of classes on its paths ends the application
// with status 1, so such paths get no flag; a directory of modular JARs is fine.
TEST_F(ClassDataSharingStandInTest, DirectoriesOfClassesMeanNoFlag) {
    bundle.dir.write("classes/demo/Main.class", "classes");
    bundle.dir.write("mods/demo.jar", "jar");
    bundle.dir.write("exploded/module-info.class", "module");
    bundle.dir.write("holding/demo/module-info.class", "module");
    const struct Case {
        std::string paths;
        bool flags;
    } cases[] = {
        {"app.classpath=" + bundle.dir / "mods/demo.jar" + "\n", true},
        {"app.modulepath=" + bundle.dir / "mods" + "\n", true},
        {"app.classpath=" + bundle.dir / "mods/demo.jar:" + bundle.dir / "classes" + "\n", false},
        {"app.classpath=" + bundle.dir / "mods/demo.jar" +
             "\napp.classpath=" + bundle.dir / "classes" + "\n",
         false},
        {"app.modulepath=" + bundle.dir / "exploded" + "\n", false},
        {"app.modulepath=" + bundle.dir / "mods:" + bundle.dir / "holding" + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths);
        writeConfig("app.cds=auto\n" + c.paths);
        const std::vector<std::string> args = launch();
        EXPECT_EQ(std::find(args.begin(), args.end(), "-Xlog:cds*=off") != args.end(), c.flags)
            << ::testing::PrintToString(args);
    }
}

// The stand-in writes the archive as the JVM would, so that what happens at exit shows.
TEST_F(ClassDataSharingStandInTest, PublishedAtExitWhenWholeAndOlderOnesGo) {
    writeConfig("app.cds=auto\n");
    const std::string dir = archiveDirectoryOf(bundle);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    const std::string older = writeArchive(dir, "Demo-0123456789abcdef-", "older version");
    const std::string gone = dir + "/Demo-0123456789abcdef-999999999.writing";
    std::ofstream(gone) << "left by a writer that is gone";
    const std::string others = writeArchive(dir, "Other-0123456789abcdef-", "another app");
    fs::create_symlink(older, dir + "/Demo-1111111111111111-2222222222222222.jsa");

    const std::string archive = std::string("\xa8\xab\x0b\xf0") + "the classes";
    const std::vector<std::string> writing = launch({{"STAND_IN_JLI_ARCHIVE", archive}});
    ASSERT_EQ(writing.size(), 6u);
    std::vector<std::string> published = filesEndingIn(dir, ".jsa");
    const std::string link = "Demo-1111111111111111-2222222222222222.jsa";
    for (const std::string& kept : {link, FileUtils::basename(others)}) {
        const auto at = std::find(published.begin(), published.end(), kept);
        ASSERT_NE(at, published.end()) << kept; // a link and another application's: left alone
        published.erase(at);
    }
    ASSERT_EQ(published.size(), 1u) << ::testing::PrintToString(published);
    const std::string path = dir + "/" + published[0];
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), archive);
    EXPECT_EQ(published[0].substr(published[0].size() - 20, 16),
              Checksum::hex(*Checksum::ofFile(path), 16));
    EXPECT_EQ(published[0].substr(0, 22), FileUtils::basename(writing[2]).substr(0, 22));
    EXPECT_EQ(filesEndingIn(dir, ".writing"), std::vector<std::string>{});
    EXPECT_EQ(launch()[2], "-XX:SharedArchiveFile=" + path);

    // Without the header that the JVM writes last, the file was not written to its end.
    fs::remove(path);
    EXPECT_EQ(launch({{"STAND_IN_JLI_ARCHIVE", "cut short"}}).size(), 6u);
    EXPECT_EQ(filesEndingIn(dir, ".jsa").size(), 2u);
    EXPECT_EQ(filesEndingIn(dir, ".writing"), std::vector<std::string>{});
}

TEST_F(ClassDataSharingStandInTest, CacheLocation) {
    writeConfig("app.cds=auto\n");
    const std::string xdg = bundle.dir / "xdg cache";
    const std::vector<std::string> configured = launch({{"XDG_CACHE_HOME", xdg}});
    ASSERT_EQ(configured.size(), 6u);
    EXPECT_EQ(configured[2].find("-XX:ArchiveClassesAtExit=" + xdg + "/Demo-"), 0u)
        << configured[2];
    // A relative one is no place of its own.
    const std::vector<std::string> relative = launch({{"XDG_CACHE_HOME", "cache"}});
    ASSERT_EQ(relative.size(), 6u);
    EXPECT_EQ(relative[2].find("-XX:ArchiveClassesAtExit=" + archiveDirectoryOf(bundle) + "/"), 0u)
        << relative[2];
}

// A user id that no password entry names, so that a process running as it has no home
// directory unless $HOME gives one.
uid_t userWithoutPasswordEntry() {
    for (uid_t uid = 64000; uid > 1000; --uid) {
        if (!getpwuid(uid)) {
            return uid;
        }
    }
    return 0;
}

TEST_F(ClassDataSharingStandInTest, WithoutAHomeDirectoryTheApplicationStartsWithoutAnArchive) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "Needs root, to run the launcher as a user without a password entry";
    }
    const uid_t homeless = userWithoutPasswordEntry();
    ASSERT_NE(homeless, 0u);
    // That user must reach the bundle and write the stand-in's record beside it.
    fs::permissions(bundle.dir.path(), fs::perms::all);
    writeConfig("app.cds=auto\n", "java-options=-Xmx64m\n");
    const std::optional<std::string> homes[] = {std::nullopt, "", "relative/home"};
    for (const std::optional<std::string>& home : homes) {
        SCOPED_TRACE(home.value_or("unset"));
        fs::remove(bundle.recordPath);
        ChildProcess child = bundle.command({}, {{"HOME", home}, {"KELVOR_DEBUG", "true"}});
        child.userId = homeless;
        const ProcessResult r = child.run();
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_NE(r.err.find("Class-data sharing: no archive: no home directory ($HOME is not an "
                             "absolute path and the user's password entry names none)"),
                  std::string::npos)
            << r.err;
        const JliRecord record = bundle.record();
        ASSERT_EQ(record.calls.size(), 1u);
        EXPECT_EQ(record.calls[0].args, plainArgs({"-Xmx64m"}));
    }
    EXPECT_FALSE(fs::exists(bundle.home));
}

TEST_F(ClassDataSharingStandInTest, PlacesOthersMayWriteToAreNotUsed) {
    writeConfig("app.cds=auto\n");
    const std::string dir = archiveDirectoryOf(bundle);
    const std::function<void()> cases[] = {
        [&] { fs::permissions(dir, fs::perms::group_write, fs::perm_options::add); },
        [&] { fs::permissions(dir, fs::perms::others_write, fs::perm_options::add); },
        [&] {
            fs::remove_all(dir);
            fs::create_directory_symlink(bundle.dir.mkdirs("private"), dir);
        },
        [&] {
            fs::remove_all(dir);
            std::ofstream(dir) << "a file";
        },
        [&] { ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0); },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);
        cases[i]();
        EXPECT_EQ(launch(), plainArgs());
    }
}

TEST_F(ClassDataSharingStandInTest, TraceSaysWhatAndWhy) {
    writeConfig("app.cds=auto\n");
    const ProcessResult traced = bundle.run({}, {{"KELVOR_DEBUG", "true"}});
    EXPECT_EQ(traced.exitStatus, 0);
    const std::string dir = archiveDirectoryOf(bundle);
    for (const std::string& expected : {
             R"(\[TRACE\] ClassDataSharing\.cpp:\d+: Class-data sharing: archive directory ")" +
                 std::regex_replace(dir, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                 R"(", archives Demo-[0-9a-f]{16}-<checksum>\.jsa)",
             std::string(R"(\[TRACE\] ClassDataSharing\.cpp:\d+: Class-data sharing: runtime )"
                         R"(version 17 \(13 to 18\) with a base archive writes a new archive )"
                         R"(at exit)"),
             std::string(R"(\[TRACE\] ClassDataSharing\.cpp:\d+: Class-data sharing: options )"
                         R"("-Xlog:cds\*=off" before the JVM options, )"
                         R"("-XX:ArchiveClassesAtExit=.*\.writing" after them)"),
         }) {
        EXPECT_TRUE(std::regex_search(traced.err, std::regex(expected))) << expected;
    }
    writeConfig("app.cds=auto\n", "java-options=-XX:SharedArchiveFile=/mine.jsa\n");
    EXPECT_NE(bundle.run({}, {{"KELVOR_DEBUG", "true"}})
                  .err.find("Class-data sharing: no flags: the JVM options hold "
                            "\"-XX:SharedArchiveFile=/mine.jsa\", which decides about sharing "
                            "itself"),
              std::string::npos);
    setRuntime("JAVA_VERSION=\"17\"\n", false);
    writeConfig("app.cds=auto\n");
    EXPECT_NE(bundle.run({}, {{"KELVOR_DEBUG", "true"}})
                  .err.find("Class-data sharing: no flags: runtime version 17 has no base archive "
                            "(lib/server/classes.jsa)"),
              std::string::npos);
}

// What the check tool reports, from the function it calls.
TEST_F(ClassDataSharingStandInTest, DescribeTellsTheStateWithoutChangingIt) {
    writeConfig("app.cds=auto\n");
    AppLauncher appLauncher(bundle.executable, {});
    ImageLayout::configure(appLauncher, bundle.executable);
    const SavedEnvironment saved({"HOME", "XDG_CACHE_HOME"});
    SavedEnvironment::set("HOME", bundle.home);
    SavedEnvironment::set("XDG_CACHE_HOME", std::nullopt);
    const CfgFile cfg = appLauncher.loadCfgFile();
    const ClassDataSharing::Application app =
        appLauncher.classDataApplication(cfg, bundle.defaultRuntimeLibrary());
    const std::string dir = archiveDirectoryOf(bundle);

    const ClassDataSharing::State before = ClassDataSharing::describe(app);
    EXPECT_TRUE(before.requested);
    EXPECT_TRUE(
        std::regex_match(before.archivePath, std::regex(".*/Demo-[0-9a-f]{16}-<checksum>\\.jsa")))
        << before.archivePath;
    EXPECT_EQ(before.archivePath.find(dir + "/"), 0u);
    EXPECT_FALSE(before.archiveExists);
    EXPECT_FALSE(before.archiveMatches);
    EXPECT_TRUE(before.runtimeHasBaseArchive);
    ASSERT_EQ(before.options.size(), 2u);
    EXPECT_EQ(before.options[0], "-Xlog:cds*=off");
    EXPECT_FALSE(fs::exists(bundle.home)); // looked only

    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    const std::string prefix = FileUtils::basename(before.archivePath).substr(0, 22);
    const std::string archive = writeArchive(dir, prefix, "whole");
    const ClassDataSharing::State whole = ClassDataSharing::describe(app);
    EXPECT_EQ(whole.archivePath, archive);
    EXPECT_TRUE(whole.archiveExists);
    EXPECT_TRUE(whole.archiveMatches);
    EXPECT_EQ(whole.options[1], "-XX:SharedArchiveFile=" + archive);

    fs::resize_file(archive, 2);
    const ClassDataSharing::State cut = ClassDataSharing::describe(app);
    EXPECT_EQ(cut.archivePath, archive);
    EXPECT_TRUE(cut.archiveExists);
    EXPECT_FALSE(cut.archiveMatches);

    setRuntime("JAVA_VERSION=\"17\"\n", false);
    const ClassDataSharing::State withoutBase = ClassDataSharing::describe(app);
    EXPECT_FALSE(withoutBase.runtimeHasBaseArchive);
    EXPECT_TRUE(withoutBase.options.empty());
}

} // namespace
