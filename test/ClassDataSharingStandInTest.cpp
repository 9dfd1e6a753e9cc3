// Class-data sharing with the real launcher in a real bundle whose runtime is the stand-in
// library: its release file tells the version, and it records a class list and "dumps" an
// archive as a JVM would, so that the whole cycle (record, build after the run, map) and every
// rule that keeps it from hurting the application show on the command lines the runtime gets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "ClassDataFiles.h"
#include "ErrorWrites.h"
#include "SavedEnvironment.h"
#include "SmallFileSystem.h"
#include "TempDir.h"
#include "applauncher/cds/ClassDataSharing.h"
#include "common/Checksum.h"
#include "common/FileUtils.h"

namespace fs = std::filesystem;

namespace {

// Puts a backslash before each character that has a meaning in a regular expression, so that a
// path can stand inside a pattern and match only itself: /a.b/.cache becomes /a\.b/\.cache.
std::string escaped(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class ClassDataSharingStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A main class without a class path has the JVM read the current directory, a
        // directory of classes: the starts of these tests read a JAR.
        SavedEnvironment::set("CLASSPATH", bundle.appDir + "/demo.jar");
        bundle.installRuntime(STAND_IN_JLI);
        setRelease("JAVA_VERSION=\"17.0.15\"\n");
        writeConfig("app.cds=auto\n");
    }

    // A builder outlives the start that made it. One left by a test that stopped at a failed
    // ASSERT is ended here, while the bundle still exists.
    void TearDown() override { killProcessesOf(bundle.executable); }

    std::string runtimeHome() const { return bundle.root + "/Contents/runtime/Contents/Home"; }
    std::string dir() const { return archiveDirectoryOf(bundle); }

    void setRelease(const std::optional<std::string>& release) const {
        // The old file or link goes first, so nullopt leaves the runtime without a release file.
        fs::remove(runtimeHome() + "/release");
        if (release) {
            std::ofstream(runtimeHome() + "/release") << *release;
        }
    }

    void writeConfig(const std::string& application, const std::string& javaOptions = "") const {
        // The parts are joined as they are, so `application` and `javaOptions` must be empty or
        // end in a newline; otherwise the next section header would become part of the last value.
        bundle.writeConfig("[Application]\napp.mainclass=demo.Main\n" + application +
                           "[JavaOptions]\n" + javaOptions + "[ArgOptions]\narguments=x\n");
    }

    // The arguments of the application's one call of JLI_Launch; the builder started after it
    // has ended before this returns.
    std::vector<std::string> launch(std::map<std::string, std::optional<std::string>> env = {}) {
        // Without this, a start that never reached the runtime could be judged by the record of
        // the start before it.
        fs::remove(bundle.recordPath);
        const ProcessResult r = bundle.run({}, env);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The tests look at the archive directory right after this call, so the builder must be
        // done with it.
        EXPECT_TRUE(waitForBuilder(bundle.executable));
        const JliRecord record = bundle.record();
        // Any other number of calls gives an empty list, which no expected command line equals.
        // Callers that index into the result check its size first.
        return record.calls.size() == 1 ? record.calls[0].args : std::vector<std::string>();
    }

    // The builder's calls since the dump record was last removed, so they add up over several
    // starts. copy_file throws when there is no such record: call this only after a build.
    std::vector<JliCall> dumps() const {
        JliRecord record;
        // bundle.record() reads recordPath alone, so the dump record takes its place for a moment
        // and the application's record is put back afterwards.
        const std::string saved = readFile(bundle.recordPath);
        fs::copy_file(bundle.recordPath + ".dump", bundle.recordPath,
                      fs::copy_options::overwrite_existing);
        record = bundle.record();
        std::ofstream(bundle.recordPath, std::ios::binary) << saved;
        return record.calls;
    }

    // The command line without class-data options, with `options` as the JVM options.
    std::vector<std::string> plainArgs(const std::vector<std::string>& options = {}) const {
        // For {"-Xmx64m"} this gives the executable, -Xmx64m, the app-path property, demo.Main and
        // x. A start that neither records nor maps must match it exactly, with no trace of the
        // feature.
        std::vector<std::string> args = {bundle.executable};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-Dkelvor.app-path=" + bundle.executable, "demo.Main", "x"});
        return args;
    }

    // The command line of a start that records, or maps (`trailing`), with `options`.
    std::vector<std::string> sharingArgs(const std::vector<std::string>& leading,
                                         const std::vector<std::string>& options,
                                         const std::string& trailing) const {
        // The log options stand before the application's own options and the sharing option after
        // them. With one leading option and no others that makes 6 strings, with the sharing
        // option at index 2, which is where several tests look for it.
        std::vector<std::string> args = {bundle.executable};
        args.insert(args.end(), leading.begin(), leading.end());
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(),
                    {trailing, "-Dkelvor.app-path=" + bundle.executable, "demo.Main", "x"});
        return args;
    }

    // The recording option of a first start, as a pattern.
    std::string listOption() const {
        // Only the directory is escaped, as the rest is meant as a pattern. The 16 hex digits come
        // back in the name of the archive built from the list; the decimal number after them is
        // left open because a test cannot foretell it.
        return "-XX:DumpLoadedClassList=" + escaped(dir()) +
               "/Demo-[0-9a-f]{16}-[0-9]+\\.classlist";
    }

    std::vector<std::string> archives() const { return filesEndingIn(dir(), ".jsa"); }

    const SavedEnvironment savedClassPath{{"CLASSPATH"}};
    const Bundle bundle;
};

TEST_F(ClassDataSharingStandInTest, WithoutAutoNothingChangesAndNothingIsCreated) {
    // Only the exact value counts: a carriage return, a trailing space, capitals or spaces around
    // the equals sign all leave the feature off, and so does an `off` that follows an `auto`.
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
        // The fixture does not make the home directory, so its mere existence would show that the
        // launcher had created something.
        EXPECT_FALSE(fs::exists(bundle.home));
    }
}

// A first start records; the builder started at its exit dumps an archive with the
// application's own options but no arguments, splash screen or file-writing options, and
// publishes it; later starts map it.
TEST_F(ClassDataSharingStandInTest, FirstStartRecordsTheBuilderDumpsLaterStartsMap) {
    bundle.dir.write("splash.png", "png");
    writeConfig("app.cds=auto\napp.splash=" + bundle.dir / "splash.png" + "\n",
                "java-options=-Xmx64m\njava-options=-Xlog:gc:file=/nowhere/gc.log\n");
    const std::vector<std::string> first = launch();
    // The nine are the executable, the splash option, the log option, the two Java options, the
    // class list option at index 5, the app-path property, the main class and x.
    ASSERT_EQ(first.size(), 9u) << ::testing::PrintToString(first);
    EXPECT_EQ(first[1], "-splash:" + bundle.dir / "splash.png");
    EXPECT_EQ(first[2], "-Xlog:cds*=off");
    EXPECT_TRUE(std::regex_match(first[5], std::regex(listOption()))) << first[5];
    // The first equals sign ends the option's name; the rest is the path, even if it contains
    // another one.
    const std::string list = first[5].substr(first[5].find('=') + 1);

    const std::vector<JliCall> built = dumps();
    ASSERT_EQ(built.size(), 1u);
    const std::vector<std::string>& dump = built[0].args;
    // Eight remain: the executable, -Xmx64m, four options of the build, the app-path property and
    // the main class. The splash option, the gc log and x have gone, since a build must not show a
    // window or overwrite the application's files.
    ASSERT_EQ(dump.size(), 8u) << ::testing::PrintToString(dump);
    EXPECT_EQ(std::vector<std::string>(dump.begin(), dump.begin() + 4),
              (std::vector<std::string>{bundle.executable, "-Xmx64m", "-Xshare:dump",
                                        "-XX:SharedClassListFile=" + list}));
    // The JVM writes under a .writing name, and the file gets its .jsa name only once it is
    // complete, so that a start at the same moment cannot pick up half an archive.
    EXPECT_TRUE(std::regex_match(dump[4], std::regex("-XX:SharedArchiveFile=" + escaped(dir()) +
                                                     "/Demo-[0-9a-f]{16}-[0-9]+\\.writing")))
        << dump[4];
    EXPECT_EQ(std::vector<std::string>(dump.begin() + 5, dump.end()),
              (std::vector<std::string>{"-XX:-UsePerfData",
                                        "-Dkelvor.app-path=" + bundle.executable, "demo.Main"}));
    // This variable turns the launcher into a builder, so it must be gone before the JVM runs, or
    // a launcher started from there would inherit it.
    EXPECT_FALSE(built[0].envValue("KELVOR_CDS_BUILD"));

    ASSERT_EQ(archives().size(), 1u);
    const std::string archive = dir() + "/" + archives()[0];
    // "Demo-" (5 characters), 16 hex digits and a dash make the first 22 characters, which list
    // and archive share. The next 16 are the checksum of the archive's own content.
    EXPECT_EQ(archives()[0].substr(0, 22), FileUtils::basename(list).substr(0, 22));
    EXPECT_EQ(archives()[0].substr(22, 16), Checksum::hex(*Checksum::ofFile(archive), 16));
    EXPECT_FALSE(fs::exists(list));
    EXPECT_EQ(filesEndingIn(dir(), ".writing"), std::vector<std::string>{});
    // The clean-up of directories whose bundle is gone reads the bundle's path from this file.
    EXPECT_EQ(readFile(dir() + "/bundle"), bundle.root);
    struct stat info;
    // lstat looks at the entry itself, so a link to a private directory would not pass for one.
    ASSERT_EQ(lstat(dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The second round shows that mapping an archive does not use it up. The gc log option is back
    // in these command lines: only the build leaves it out.
    for (int later = 0; later < 2; ++later) {
        SCOPED_TRACE(later);
        EXPECT_EQ(launch(), sharingArgs({"-splash:" + bundle.dir / "splash.png", "-Xlog:cds*=off"},
                                        {"-Xmx64m", "-Xlog:gc:file=/nowhere/gc.log"},
                                        "-XX:SharedArchiveFile=" + archive));
    }
}

// Recording starts at version 11. The build adds -XX:+AOTClassLinking from 24 on, and 25 also
// needs the aot log silenced. The limits matter because a JVM refuses to start on a -XX option
// that it does not know. In each case `leading` is what stands before the application's options,
// and `dumpExtra` what follows -XX:-UsePerfData in the build.
TEST_F(ClassDataSharingStandInTest, VersionRules) {
    const struct Case {
        const char* name;
        std::optional<std::string> release;
        bool records;
        std::vector<std::string> leading;
        std::vector<std::string> dumpExtra;
    } cases[] = {
        {"11", "JAVA_VERSION=\"11.0.2\"\n", true, {"-Xlog:cds*=off"}, {}},
        {"17", "JAVA_VERSION=\"17.0.15\"\n", true, {"-Xlog:cds*=off"}, {}},
        {"24", "JAVA_VERSION=\"24\"\n", true, {"-Xlog:cds*=off"}, {"-XX:+AOTClassLinking"}},
        {"25",
         "IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"25.0.3\"\n",
         true,
         {"-Xlog:cds*=off", "-Xlog:aot*=off"},
         {"-XX:+AOTClassLinking"}},
        {"10", "JAVA_VERSION=\"10.0.2\"\n", false, {}, {}},
        {"8", "JAVA_VERSION=\"1.8.0_402\"\n", false, {}, {}},
        {"no version", "IMPLEMENTOR=\"x\"\n", false, {}, {}},
        {"no release file", std::nullopt, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has to be a first start, so nothing that an earlier case built may be left.
        fs::remove_all(bundle.home);
        setRelease(c.release);
        const std::vector<std::string> args = launch();
        if (!c.records) {
            EXPECT_EQ(args, plainArgs());
            EXPECT_FALSE(fs::exists(bundle.home));
            continue;
        }
        // Five strings are there in any recording start: the executable, the class list option,
        // the app-path property, demo.Main and x. The class list option follows the leading ones,
        // at index 2 for version 17 and 3 for version 25.
        ASSERT_EQ(args.size(), 5 + c.leading.size()) << ::testing::PrintToString(args);
        EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 1 + c.leading.size()),
                  c.leading);
        EXPECT_TRUE(std::regex_match(args[1 + c.leading.size()], std::regex(listOption())));
        const std::vector<JliCall> built = dumps();
        ASSERT_EQ(built.size(), 1u);
        // Indexes 0 to 3 hold the executable, -Xshare:dump, the class list and the archive. For
        // version 24 the range is therefore indexes 4 and 5: -XX:-UsePerfData and
        // -XX:+AOTClassLinking.
        EXPECT_EQ(std::vector<std::string>(built[0].args.begin() + 4,
                                           built[0].args.begin() + 5 + c.dumpExtra.size()),
                  [&] {
                      std::vector<std::string> expected = {"-XX:-UsePerfData"};
                      expected.insert(expected.end(), c.dumpExtra.begin(), c.dumpExtra.end());
                      return expected;
                  }());
        // The dump record grows with each build; if it stayed, the next case would find two calls
        // instead of one.
        fs::remove(bundle.recordPath + ".dump");
    }
}

// What the user controls, what the archive cannot serve and agents, wherever the JVM finds
// them: no recording, no mapping, nothing created.
TEST_F(ClassDataSharingStandInTest, OptionsAndPathsThatKeepItOff) {
    bundle.dir.write("classes/demo/Main.class", "classes");
    bundle.dir.write("mods/demo.jar", "jar");
    bundle.dir.write("exploded/module-info.class", "module");
    // The JVM strips quotes in an options file and in JAVA_TOOL_OPTIONS, so a quoted -Xshare:off
    // works like a plain one and has to be recognised too.
    const std::string optionsFile = bundle.dir.write("jvm.options", "-Xmx1g\n'-Xshare:off'\n");
    const struct Case {
        const char* name;
        std::string application;
        std::string javaOptions;
        std::map<std::string, std::optional<std::string>> env;
    } cases[] = {
        {"-Xshare:off", "", "java-options=-Xshare:off\n", {}},
        {"agent", "", "java-options=-javaagent:/a.jar\n", {}},
        {"quoted tool options", "", "", {{"JAVA_TOOL_OPTIONS", "-Xmx1g \"-Xshare:off\""}}},
        {"_JAVA_OPTIONS", "", "", {{"_JAVA_OPTIONS", "-agentlib:jdwp=server=y"}}},
        {"JDK_JAVA_OPTIONS", "", "", {{"JDK_JAVA_OPTIONS", "--patch-module=java.base=p.jar"}}},
        {"options file", "", "java-options=-XX:VMOptionsFile=" + optionsFile + "\n", {}},
        {"directory in -cp", "", "java-options=-cp\njava-options=" + bundle.dir / "classes\n", {}},
        {"directory in -Djava.class.path",
         "",
         "java-options=-Djava.class.path=" + bundle.dir / "classes\n",
         {}},
        {"directory in -Xbootclasspath/a:",
         "",
         "java-options=-Xbootclasspath/a:" + bundle.dir / "classes\n",
         {}},
        {"directory in app.classpath",
         "app.classpath=" + bundle.dir / "mods/demo.jar:" + bundle.dir / "classes\n",
         "",
         {}},
        {"exploded module", "app.modulepath=" + bundle.dir / "exploded\n", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig("app.cds=auto\n" + c.application, c.javaOptions);
        const std::vector<std::string> args = launch(c.env);
        // Recording and mapping starts both carry this log option, so its absence rules out both
        // at once.
        EXPECT_EQ(std::find(args.begin(), args.end(), "-Xlog:cds*=off"), args.end())
            << ::testing::PrintToString(args);
        EXPECT_FALSE(fs::exists(bundle.home));
    }
    // A directory of modular JARs is fine.
    writeConfig("app.cds=auto\napp.modulepath=" + bundle.dir / "mods\n");
    // This is the counter-check: the same fixture does share once the module path holds a JAR, so
    // the cases above were off because of their own settings.
    const std::vector<std::string> args = launch();
    EXPECT_NE(std::find(args.begin(), args.end(), "-Xlog:cds*=off"), args.end());
}

// The runtime's variables reach the dump without the options that write files or attach tools,
// each of them in each variable and in a file that -XX:VMOptionsFile names there; the
// application runs with the values as given, and so does the builder's fingerprint: the next
// start maps.
TEST_F(ClassDataSharingStandInTest, TheDumpsVariablesCarryNothingThatWrites) {
    const std::string leftOut =
        "-splash:/l/s.png -Xlog:gc*:file=/l/gc.log::filecount=0 -Xloggc:/l/gc.log "
        "-XX:ErrorFile=/l/e.log -XX:HeapDumpPath=/l/h -XX:+HeapDumpOnOutOfMemoryError "
        "-XX:StartFlightRecording=filename=/l/r.jfr -XX:FlightRecorderOptions=repository=/l";
    const std::string optionsFile = bundle.dir.write("jvm.options", leftOut + "\n-Xss2m\n");
    const std::string kept = "-Xmx64m \"-Dk=a \"'\"'\"b\"'\"'";
    const struct Case {
        const char* variable;
        const char* other;
        std::string value;
        std::optional<std::string> forBuild;
    } cases[] = {
        {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "-Xmx64m " + leftOut + " '-Dk=a \"b\"'", kept},
        {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "-Xmx64m " + leftOut + " '-Dk=a \"b\"'", kept},
        {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", leftOut, std::nullopt},
        {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", leftOut, std::nullopt},
        {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "-XX:VMOptionsFile=" + optionsFile, "-Xss2m"},
        {"_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "-XX:VMOptionsFile=" + optionsFile, "-Xss2m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        fs::remove_all(bundle.home);
        fs::remove(bundle.recordPath + ".dump");
        const std::map<std::string, std::optional<std::string>> env = {{c.variable, c.value},
                                                                       {c.other, std::nullopt}};
        const std::vector<std::string> first = launch(env);
        ASSERT_EQ(first.size(), 6u) << ::testing::PrintToString(first);
        EXPECT_TRUE(std::regex_match(first[2], std::regex(listOption()))) << first[2];
        EXPECT_EQ(bundle.record().calls[0].envValue(c.variable), c.value);

        const std::vector<JliCall> built = dumps();
        ASSERT_EQ(built.size(), 1u);
        EXPECT_EQ(built[0].envValue(c.variable), c.forBuild);
        EXPECT_EQ(built[0].envValue(c.other), std::nullopt);
        ASSERT_EQ(archives().size(), 1u);
        const std::vector<std::string> later = launch(env);
        ASSERT_EQ(later.size(), 6u) << ::testing::PrintToString(later);
        EXPECT_EQ(later[2], "-XX:SharedArchiveFile=" + dir() + "/" + archives()[0]);
    }
}

// A build that fails leaves its status and first error line; for 7 days the start after it
// neither records nor maps, and the check reports the marker.
TEST_F(ClassDataSharingStandInTest, AFailedBuildLeavesAMarker) {
    launch({{"STAND_IN_JLI_DUMP_STATUS", "3"}});
    EXPECT_EQ(archives(), std::vector<std::string>{});
    const std::vector<std::string> markers = filesEndingIn(dir(), ".failed");
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(readFile(dir() + "/" + markers[0]),
              "status 3\nError occurred during initialization of VM\n");
    EXPECT_EQ(filesEndingIn(dir(), ".writing"), std::vector<std::string>{});
    EXPECT_EQ(launch(), plainArgs());
    // launch() cannot be used here, as it expects an empty error output and KELVOR_DEBUG writes
    // the trace there.
    const ProcessResult traced = bundle.run({}, {{"KELVOR_DEBUG", "true"}});
    EXPECT_NE(traced.err.find("Class-data sharing: none: the last build failed with status 3 "
                              "(Error occurred during initialization of VM); no new try for 7 "
                              "days"),
              std::string::npos)
        << traced.err;

    // An older marker no longer counts: the next start records again, and its build succeeds.
    const fs::file_time_type eightDaysAgo =
        fs::last_write_time(dir() + "/" + markers[0]) - std::chrono::hours(24 * 8);
    // A marker's age is taken from its modification time, so setting that back by 8 days puts it
    // past the limit of 7 without any waiting.
    fs::last_write_time(dir() + "/" + markers[0], eightDaysAgo);
    const std::vector<std::string> again = launch();
    ASSERT_EQ(again.size(), 6u);
    EXPECT_TRUE(std::regex_match(again[2], std::regex(listOption())));
    EXPECT_EQ(archives().size(), 1u);
    // A build that succeeds also clears the marker of the failed one.
    EXPECT_EQ(filesEndingIn(dir(), ".failed"), std::vector<std::string>{});
}

// A marker or bundle record that says nothing, as a full disk used to leave them (0 bytes), is
// none: the next start records, and its build replaces both.
TEST_F(ClassDataSharingStandInTest, AnEmptyMarkerOrBundleRecordIsNone) {
    launch();
    ASSERT_EQ(archives().size(), 1u);
    const std::string prefix = archives()[0].substr(0, 22); // Demo-<fingerprint>-
    const std::string marker = dir() + "/" + prefix.substr(0, 21) + ".failed";
    const std::string cacheRoot = bundle.home + "/.cache";
    // Another directory of the bundle's name whose record says nothing: not one of a bundle
    // that has gone.
    const std::string unknown = cacheRoot + "/Demo-0badc0de";
    fs::create_directories(unknown);
    fs::permissions(unknown, fs::perms::owner_all);
    std::ofstream(unknown + "/bundle");
    for (const char* text : {"", "status 3", "garbage\n"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(archives().size(), 1u);
        fs::remove(dir() + "/" + archives()[0]);
        std::ofstream(marker, std::ios::binary) << text;
        std::ofstream(dir() + "/bundle", std::ios::trunc);
        const ProcessResult traced = bundle.run({}, {{"KELVOR_DEBUG", "true"}});
        EXPECT_EQ(traced.exitStatus, 0);
        EXPECT_NE(traced.err.find("Class-data build marker \"" + marker + "\" ignored"),
                  std::string::npos)
            << traced.err;
        EXPECT_NE(traced.err.find("Class-data sharing: record: "), std::string::npos) << traced.err;
        ASSERT_TRUE(waitForBuilder(bundle.executable));
        EXPECT_EQ(archives().size(), 1u);
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(readFile(dir() + "/bundle"), bundle.root);
        EXPECT_TRUE(fs::exists(unknown + "/bundle"));
        EXPECT_EQ(filesEndingIn(dir(), ".new"), std::vector<std::string>{});
    }
}

// A dump that says that the file system is full, read-only or over quota, as the C library or
// the JVM words it, failed for want of room: it leaves no marker, and the next start records
// again. Any other failure leaves one.
TEST_F(ClassDataSharingStandInTest, ADumpThatFailsForWantOfRoomLeavesNoMarker) {
    const struct Case {
        const char* name;
        std::string error;
        bool marker;
    } cases[] = {
        {"full", "Unable to create shared archive file x.writing: (No space left on device).",
         false},
        {"read-only", "Unable to create shared archive file x.writing: (Read-only file system).",
         false},
        {"over quota", "open failed: Disk quota exceeded", false},
        {"over quota on macOS", "open failed: Disc quota exceeded", false},
        {"a write of the archive (JDK 17)", "Unable to write to shared archive file.", false},
        {"a write of the archive (JDK 25)", "Unable to write to shared archive.", false},
        {"in other case", "NO SPACE LEFT ON DEVICE", false},
        {"another failure", "Unrecognized VM option 'Foo'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bundle.home);
        const std::vector<std::string> first = launch({{"STAND_IN_JLI_DUMP_STATUS", "1"},
                                                       {"STAND_IN_JLI_DUMP_ERROR", c.error},
                                                       {"KELVOR_DEBUG", std::nullopt}});
        ASSERT_EQ(first.size(), 6u);
        EXPECT_EQ(archives(), std::vector<std::string>{});
        EXPECT_EQ(filesEndingIn(dir(), ".writing"), std::vector<std::string>{});
        if (c.marker) {
            ASSERT_EQ(filesEndingIn(dir(), ".failed").size(), 1u);
            EXPECT_EQ(launch(), plainArgs());
            continue;
        }
        EXPECT_EQ(filesEndingIn(dir(), ".failed"), std::vector<std::string>{});
        const std::vector<std::string> again = launch();
        ASSERT_EQ(again.size(), 6u);
        EXPECT_TRUE(std::regex_match(again[2], std::regex(listOption()))) << again[2];
        EXPECT_EQ(archives().size(), 1u);
    }
    // The builder says why it left none.
    fs::remove_all(bundle.home);
    EXPECT_EQ(bundle
                  .run({}, {{"STAND_IN_JLI_DUMP_STATUS", "1"},
                            {"STAND_IN_JLI_DUMP_ERROR", "(No space left on device)"},
                            {"KELVOR_DEBUG", "true"}})
                  .exitStatus,
              0);
    ASSERT_TRUE(waitForBuilder(bundle.executable));
    const std::string log = readFile(dir() + "/build.log");
    EXPECT_NE(log.find("Class-data builder: no marker: the build failed for want of room (the "
                       "dump says \"(No space left on device)\"); the next start that finds "
                       "room records again"),
              std::string::npos)
        << log;
}

// A cache on a file system that the application fills while it runs: the build after it
// cannot write its archive, its bundle record or a marker, and leaves none of them empty; once
// the space has come back, the next start records again and the build after it publishes.
TEST_F(ClassDataSharingStandInTest, AFileSystemThatFillsDuringTheRunLeavesNoMarker) {
    const std::string cache = bundle.dir.mkdirs("small");
    // Room for a start to record (256 MiB free) until the application fills it.
    const SmallFileSystem small(cache, 300);
    if (!small.unavailable().empty()) {
        GTEST_SKIP() << "No small file system to fill: " << small.unavailable();
    }
    const std::string inside = cache + "/" + FileUtils::basename(dir());
    const std::string outside = small.outside(inside);
    const std::string fill = cache + "/fill";
    const auto start = [&](std::map<std::string, std::optional<std::string>> env) {
        fs::remove(bundle.recordPath);
        env["XDG_CACHE_HOME"] = cache;
        const ProcessResult r = small.inside(bundle.command({}, env)).run();
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(waitForBuilder(bundle.executable));
        const JliRecord record = bundle.record();
        return record.calls.size() == 1 ? record.calls[0].args : std::vector<std::string>();
    };
    const std::string list =
        "-XX:DumpLoadedClassList=" + escaped(inside) + "/Demo-[0-9a-f]{16}-[0-9]+\\.classlist";
    const std::vector<std::string> filling = start({{"STAND_IN_JLI_FILL", fill}});
    ASSERT_EQ(filling.size(), 6u);
    EXPECT_TRUE(std::regex_match(filling[2], std::regex(list))) << filling[2];
    ASSERT_TRUE(fs::exists(small.outside(fill)));
    EXPECT_GT(fs::file_size(small.outside(fill)), uintmax_t(250) << 20);
    EXPECT_EQ(filesEndingIn(outside, ".failed"), std::vector<std::string>{});
    EXPECT_EQ(filesEndingIn(outside, ".jsa"), std::vector<std::string>{});
    for (const fs::directory_entry& entry : fs::directory_iterator(outside)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "build.lock" || fs::file_size(entry.path()) > 0) << name;
        EXPECT_FALSE(FileUtils::basename(name).find(".new") != std::string::npos) << name;
    }

    ASSERT_TRUE(fs::remove(small.outside(fill)));
    const std::vector<std::string> again = start({});
    ASSERT_EQ(again.size(), 6u);
    EXPECT_TRUE(std::regex_match(again[2], std::regex(list))) << again[2];
    const std::vector<std::string> published = filesEndingIn(outside, ".jsa");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(readFile(outside + "/bundle"), bundle.root);
    const std::vector<std::string> mapped = start({});
    ASSERT_EQ(mapped.size(), 6u);
    EXPECT_EQ(mapped[2], "-XX:SharedArchiveFile=" + inside + "/" + published[0]);
}

TEST_F(ClassDataSharingStandInTest, WhileABuilderWorksStartsNeitherRecordNorMap) {
    fs::remove(bundle.recordPath);
    // run() is used instead of launch(), which would wait for the builder to end. The dump takes 3
    // seconds, which leaves time for a second start while it is under way.
    ASSERT_EQ(bundle.run({}, {{"STAND_IN_JLI_DUMP_SECONDS", "3"}}).exitStatus, 0);
    // The builder takes its lock right after the application's exit.
    for (int i = 0; i < 100 && !fs::exists(dir() + "/build.lock"); ++i) {
        // At most 100 waits of 20 ms, 2 seconds in all. If the lock never appears, the test goes
        // on and the check of the trace fails.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The first start's call is dropped, so that the record below holds the second start alone.
    fs::remove(bundle.recordPath);
    const ProcessResult traced = bundle.run({}, {{"KELVOR_DEBUG", "true"}});
    EXPECT_NE(traced.err.find("Class-data sharing: build pending: a builder is making the archive"),
              std::string::npos)
        << traced.err;
    ASSERT_EQ(bundle.record().calls.size(), 1u);
    EXPECT_EQ(bundle.record().calls[0].args, plainArgs());
    ASSERT_TRUE(waitForBuilder(bundle.executable));
    EXPECT_EQ(archives().size(), 1u);
}

// However many first starts there are at once, one archive is built, and the later starts map it.
TEST_F(ClassDataSharingStandInTest, SixteenFirstStartsBuildOnce) {
    // The vector has its full size before the threads start, so the references they hold stay
    // valid. Each thread writes to an element of its own and needs no lock.
    std::vector<ProcessResult> results(16);
    std::vector<std::thread> starts;
    for (ProcessResult& result : results) {
        // launch() would not do here: each call removes the common record and waits for the
        // builders, which would disturb the other starts.
        starts.emplace_back([&] { result = bundle.run({}, {}); });
    }
    for (std::thread& start : starts) {
        start.join();
    }
    for (const ProcessResult& result : results) {
        EXPECT_EQ(result.exitStatus, 0) << result.err;
    }
    ASSERT_TRUE(waitForBuilder(bundle.executable));
    EXPECT_EQ(archives().size(), 1u);
    // More than one start may have started a builder; a single dump shows that the others ended
    // without doing the work again.
    EXPECT_EQ(dumps().size(), 1u);
    EXPECT_EQ(filesEndingIn(dir(), ".classlist"), std::vector<std::string>{});
    EXPECT_EQ(filesEndingIn(dir(), ".writing"), std::vector<std::string>{});
    const std::vector<std::string> later = launch();
    ASSERT_EQ(later.size(), 6u);
    EXPECT_EQ(later[2], "-XX:SharedArchiveFile=" + dir() + "/" + archives()[0]);
}

// Cut short, bent into a link, writable by others: each counts as absent and is built again.
TEST_F(ClassDataSharingStandInTest, AnArchiveThatIsNotWholeAndItsOwnIsNeverMapped) {
    launch();
    ASSERT_EQ(archives().size(), 1u);
    const std::string archive = dir() + "/" + archives()[0];
    const std::string whole = readFile(archive);
    const std::function<void()> damages[] = {
        [&] {
            // Published read-only: its owner makes it writable to cut it, and read-only again.
            fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);
            fs::resize_file(archive, 4);
            fs::permissions(archive, fs::perms::owner_read);
        },
        [&] {
            const std::string elsewhere = bundle.dir / "elsewhere.jsa";
            fs::copy_file(archive, elsewhere);
            fs::remove(archive);
            fs::create_symlink(elsewhere, archive);
        },
        [&] { fs::permissions(archive, fs::perms::group_write, fs::perm_options::add); },
    };
    for (size_t i = 0; i < std::size(damages); ++i) {
        SCOPED_TRACE(i);
        damages[i]();
        const std::vector<std::string> args = launch();
        ASSERT_EQ(args.size(), 6u);
        EXPECT_TRUE(std::regex_match(args[2], std::regex(listOption()))) << args[2];
        // The build after it replaced the damaged file.
        EXPECT_EQ(readFile(archive), whole);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(archive)));
    }
}

// The archive directory is used only when nobody but the user and root can change any
// directory on its way.
TEST_F(ClassDataSharingStandInTest, PlacesOthersCanChangeAreNotUsed) {
    const std::string cacheRoot = bundle.home + "/.cache";
    const std::function<void()> cases[] = {
        [&] { fs::permissions(dir(), fs::perms::group_write, fs::perm_options::add); },
        [&] { fs::permissions(dir(), fs::perms::others_write, fs::perm_options::add); },
        [&] { fs::permissions(cacheRoot, fs::perms::others_write, fs::perm_options::add); },
        [&] { fs::permissions(bundle.home, fs::perms::group_write, fs::perm_options::add); },
        [&] {
            fs::remove_all(dir());
            const std::string open = bundle.dir.mkdirs("open");
            // The target of the link is the user's own, but its parent is open to all and not
            // sticky, so anybody could rename it and put another directory in its place.
            fs::permissions(open, fs::perms::all);
            fs::create_directory_symlink(bundle.dir.mkdirs("open/private"), dir());
        },
        [&] {
            fs::remove_all(dir());
            std::ofstream(dir()) << "a file";
        },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        fs::remove_all(bundle.home);
        fs::create_directories(dir());
        // The three directories start out private whatever the umask is. With a umask that lets
        // the group write, each case would be refused for that alone and prove nothing about its
        // own change.
        fs::permissions(bundle.home, fs::perms::owner_all);
        fs::permissions(cacheRoot, fs::perms::owner_all);
        fs::permissions(dir(), fs::perms::owner_all);
        cases[i]();
        EXPECT_EQ(launch(), plainArgs());
        // The listing is also empty when dir() is a plain file, as in the last case; for the link
        // it shows the directory behind it.
        EXPECT_EQ(filesEndingIn(dir(), ".classlist"), std::vector<std::string>{});
    }
}

// A sticky directory of root's, as /tmp is, may stand right above one of the user's own.
TEST_F(ClassDataSharingStandInTest, AStickyDirectoryOfRootsMayStandAboveTheUsersOwn) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "Needs root, to own the sticky directory as /tmp's owner does";
    }
    const std::string sticky = bundle.dir.mkdirs("sticky");
    // The sticky bit makes the difference to the open directory in the test above: others may add
    // entries here, but cannot rename or remove one that belongs to the user.
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    const std::vector<std::string> args = launch({{"XDG_CACHE_HOME", sticky + "/mine"}});
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[2].find("-XX:DumpLoadedClassList=" + sticky + "/mine/Demo-"), 0u);
}

TEST_F(ClassDataSharingStandInTest, ADirectoryOfAnotherUserIsNotUsed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "Needs root, to give the archive directory to another user";
    }
    fs::create_directories(dir());
    fs::permissions(dir(), fs::perms::owner_all);
    ASSERT_EQ(chown(dir().c_str(), 65534, 65534), 0);
    EXPECT_EQ(launch(), plainArgs());
    // The archive directory gets its owner back, so the second start can only be refused because
    // of the directory above it.
    ASSERT_EQ(chown(dir().c_str(), 0, 0), 0);
    ASSERT_EQ(chown((bundle.home + "/.cache").c_str(), 65534, 65534), 0);
    EXPECT_EQ(launch(), plainArgs());
}

TEST_F(ClassDataSharingStandInTest, PlacesThatMacOSOrTheJvmCannotServe) {
    // macOS runs a quarantined application from a random path below AppTranslocation. The path
    // changes from run to run, so an archive kept for it would not be found again.
    const Bundle translocated("Demo", "AppTranslocation/1234");
    translocated.installRuntime(STAND_IN_JLI);
    // The fixture's helpers work on its own bundle, so this second one gets its release file and
    // configuration by hand.
    std::ofstream(translocated.root + "/Contents/runtime/Contents/Home/release")
        << "JAVA_VERSION=\"17\"\n";
    translocated.writeConfig("[Application]\napp.mainclass=demo.Main\napp.cds=auto\n");
    const ProcessResult r = translocated.run({}, {{"KELVOR_DEBUG", "true"}});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.err.find("Class-data sharing: none: the bundle runs translocated"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(translocated.home));

    // The JVM takes a colon in -XX:SharedArchiveFile as the separator between two archives, so a
    // path that contains one cannot be passed.
    const std::string colon = bundle.dir / "a:b";
    EXPECT_EQ(launch({{"XDG_CACHE_HOME", colon}}), plainArgs());
    EXPECT_FALSE(fs::exists(colon));
    // A path that the JVM would refuse, or a name longer than the file system takes.
    std::string deep = bundle.dir.path();
    // Names of 200 characters are valid one by one, so only the total length is at fault. Cut to
    // 4080, the path itself is still below Linux's limit of 4096 bytes, but the directory and file
    // names added to it go beyond.
    while (deep.size() < 4080) {
        deep += "/" + std::string(200, 'd');
    }
    EXPECT_EQ(launch({{"XDG_CACHE_HOME", deep.substr(0, 4080)}}), plainArgs());
}

TEST_F(ClassDataSharingStandInTest, AReleaseFileThatIsNoFileStopsNothing) {
    fs::remove(runtimeHome() + "/release");
    // Opening a FIFO for reading blocks until somebody writes to it, so a launcher that simply
    // opened the release file would hang here.
    ASSERT_EQ(mkfifo((runtimeHome() + "/release").c_str(), 0600), 0);
    EXPECT_EQ(launch(), plainArgs());
    fs::remove(runtimeHome() + "/release");
    // /dev/zero never ends and has no line break: reading it whole, or even one line of it, would
    // not finish.
    fs::create_symlink("/dev/zero", runtimeHome() + "/release");
    EXPECT_EQ(launch(), plainArgs());
}

// Builder mode comes from its variable alone; no JVM of the application ever sees it.
TEST_F(ClassDataSharingStandInTest, BuilderModeIsTheLaunchersOwn) {
    launch();
    fs::remove(bundle.recordPath);
    ASSERT_EQ(bundle.run({"KELVOR_CDS_BUILD=x"}, {}).exitStatus, 0);
    const JliRecord record = bundle.record();
    ASSERT_EQ(record.calls.size(), 1u);
    EXPECT_FALSE(record.calls[0].envValue("KELVOR_CDS_BUILD"));
    EXPECT_EQ(record.calls[0].args.back(), "KELVOR_CDS_BUILD=x");

    // A list of the application's own directory that another version of it recorded (the
    // application was updated as it exited): the builder builds nothing, and never starts the
    // application in the background.
    fs::remove(bundle.recordPath);
    const std::string stale =
        dir() + "/Demo-0123456789abcdef-" + std::to_string(getpid()) + ".classlist";
    std::ofstream(stale) << "java/lang/Object\n";
    fs::permissions(stale, fs::perms::owner_read | fs::perms::owner_write);
    const ProcessResult r = bundle.run({}, {{"KELVOR_CDS_BUILD", stale}});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(bundle.recordPath));
    EXPECT_EQ(dumps().size(), 1u); // the first start's build only
}

// The names of the files called build.log below `root`, sorted.
std::vector<std::string> logsBelow(const std::string& root) {
    std::vector<std::string> logs;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == "build.log") {
            logs.push_back(entry.path().string());
        }
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

// Any value of the variable that names no class list of the application's own archive
// directory is set aside: the start is the application's, with the status and the command
// line it has without the variable, and no build.log is written anywhere.
TEST_F(ClassDataSharingStandInTest, AVariableThatNamesNoClassListOfTheBundleStartsTheApplication) {
    launch();
    ASSERT_EQ(archives().size(), 1u);
    const std::string pid = std::to_string(getpid());
    const std::string listName = "Demo-0123456789abcdef-" + pid + ".classlist";
    const std::string cacheRoot = bundle.home + "/.cache";
    // Where a value points, a build.log that must stay as it is.
    const auto plantedDir = [&](const std::string& d) {
        fs::create_directories(d);
        fs::permissions(d, fs::perms::owner_all);
        std::ofstream(d + "/build.log") << "keep";
        return d;
    };
    plantedDir(bundle.dir.path());
    const std::string elsewhere = plantedDir(bundle.dir / "elsewhere");
    std::ofstream(elsewhere + "/" + listName) << "java/lang/Object\n";
    const std::string other = plantedDir(
        cacheRoot + "/" + ClassDataSharing::directoryName(bundle.dir / "Other.app", "Other"));
    std::ofstream(other + "/Other-0123456789abcdef-" + pid + ".classlist") << "x\n";
    const std::string sameName = plantedDir(
        cacheRoot + "/" + ClassDataSharing::directoryName(bundle.dir / "moved/Demo.app", "Demo"));
    std::ofstream(sameName + "/" + listName) << "x\n";
    const std::string link = bundle.dir.symlink("link", dir());
    const std::vector<std::string> planted = logsBelow(bundle.dir.path());

    const struct Case {
        const char* name;
        std::string value;
    } cases[] = {
        {"empty", ""},
        {"a word", "x"},
        {"a relative list name", listName},
        {"a file elsewhere", bundle.dir.write("foreign.classlist", "java/lang/Object\n")},
        {"a list name elsewhere", elsewhere + "/" + listName},
        {"a list of another bundle", other + "/Other-0123456789abcdef-" + pid + ".classlist"},
        {"a list of a bundle of the same name elsewhere", sameName + "/" + listName},
        {"the directory by another spelling",
         dir() + "/../" + FileUtils::basename(dir()) + "/" + listName},
        {"the directory through a link", link + "/" + listName},
        {"no list name", dir() + "/Demo-0123456789abcdef.failed"},
        {"a list name without a process", dir() + "/Demo-0123456789abcdef-.classlist"},
        {"a list name of another application",
         dir() + "/Other-0123456789abcdef-" + pid + ".classlist"},
        {"the directory itself", dir()},
    };
    const std::map<std::string, std::optional<std::string>> status = {{"STAND_IN_JLI_STATUS", "7"}};
    const auto start = [&](std::map<std::string, std::optional<std::string>> env) {
        fs::remove(bundle.recordPath);
        env.insert(status.begin(), status.end());
        const ProcessResult r = bundle.run({}, env);
        EXPECT_TRUE(waitForBuilder(bundle.executable));
        return std::make_pair(r, bundle.record());
    };
    for (const bool withCds : {true, false}) {
        SCOPED_TRACE(withCds ? "app.cds=auto" : "no app.cds");
        writeConfig(withCds ? "app.cds=auto\n" : "");
        const auto [without, withoutRecord] = start({});
        // A runtime that fails: the launcher's status and error line to compare.
        ASSERT_EQ(without.exitStatus, 1) << without.err;
        ASSERT_EQ(without.err, "Failed to launch JVM\n");
        ASSERT_EQ(withoutRecord.calls.size(), 1u);
        std::vector<Case> all(std::begin(cases), std::end(cases));
        if (!withCds) {
            // A list of the bundle's own directory, but the bundle has no app.cds.
            all.push_back({"the bundle's own directory", dir() + "/" + listName});
        }
        for (const Case& c : all) {
            SCOPED_TRACE(c.name);
            const auto [r, record] = start({{"KELVOR_CDS_BUILD", c.value}});
            EXPECT_EQ(r.exitStatus, without.exitStatus) << r.err;
            EXPECT_EQ(r.out, without.out);
            EXPECT_EQ(r.err, without.err);
            ASSERT_EQ(record.calls.size(), 1u);
            EXPECT_EQ(record.calls[0].args, withoutRecord.calls[0].args);
            EXPECT_FALSE(record.calls[0].envValue("KELVOR_CDS_BUILD"));

            const auto [traced, tracedRecord] =
                start({{"KELVOR_CDS_BUILD", c.value}, {"KELVOR_DEBUG", "true"}});
            EXPECT_EQ(traced.exitStatus, without.exitStatus);
            EXPECT_EQ(tracedRecord.calls.size(), 1u);
            EXPECT_NE(traced.err.find("Class-data builder: KELVOR_CDS_BUILD=\"" + c.value +
                                      "\" set aside: "),
                      std::string::npos)
                << traced.err;
            EXPECT_EQ(logsBelow(bundle.dir.path()), planted);
            for (const std::string& log : planted) {
                EXPECT_EQ(readFile(log), "keep") << log;
            }
        }
    }
    EXPECT_EQ(dumps().size(), 1u); // the first start's build only
}

// A bundle that moved leaves its old directory; the next build of the same name removes it.
TEST_F(ClassDataSharingStandInTest, DirectoriesOfBundlesThatAreGoneAreRemoved) {
    // Of the three directories only `gone` may be removed: it has this bundle's name and its
    // recorded path no longer exists. `there` has the name but a path that exists, and `other` has
    // a missing path but another name.
    const std::string cacheRoot = bundle.home + "/.cache";
    const std::string gone = cacheRoot + "/Demo-0badc0de";
    const std::string there = cacheRoot + "/Demo-00c0ffee";
    const std::string other = cacheRoot + "/Other-0badc0de";
    for (const std::string& d : {gone, there, other}) {
        fs::create_directories(d);
        fs::permissions(d, fs::perms::owner_all);
        std::ofstream(d + "/Demo-0123456789abcdef-0123456789abcdef.jsa") << "old";
    }
    std::ofstream(gone + "/bundle") << bundle.dir / "moved away/Demo.app";
    std::ofstream(there + "/bundle") << bundle.dir.path();
    std::ofstream(other + "/bundle") << bundle.dir / "moved away/Other.app";
    // The launcher would not use a cache directory that others can write to, and then no build
    // would run to do the clean-up.
    fs::permissions(cacheRoot, fs::perms::owner_all);
    launch();
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(there + "/Demo-0123456789abcdef-0123456789abcdef.jsa"));
    EXPECT_TRUE(fs::exists(other + "/Demo-0123456789abcdef-0123456789abcdef.jsa"));
}

// Files of other versions of the application, and of the scheme before this one, go when an
// archive is published; other applications' files stay.
TEST_F(ClassDataSharingStandInTest, PublishingRemovesWhatNoStartWillUse) {
    fs::create_directories(dir());
    fs::permissions(dir(), fs::perms::owner_all);
    // writeArchive gives the file a name that fits its content, so it goes because its 16 digits
    // are not the current ones, not because it looks damaged.
    const std::string older = writeArchive(dir(), "Demo-0123456789abcdef-", "older version");
    std::ofstream(dir() + "/Demo-0123456789abcdef-999999999.writing") << "left by a writer";
    std::ofstream(dir() + "/Demo-0123456789abcdef-999999998.classlist") << "left by a run";
    std::ofstream(dir() + "/Demo-0123456789abcdef.failed") << "status 1\nx\n";
    const std::string others = writeArchive(dir(), "Other-0123456789abcdef-", "another app");
    launch();
    // The two are the archive just built and the one of the other application.
    EXPECT_EQ(archives().size(), 2u) << ::testing::PrintToString(archives());
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::exists(others));
    EXPECT_EQ(filesEndingIn(dir(), ".writing"), std::vector<std::string>{});
    EXPECT_EQ(filesEndingIn(dir(), ".classlist"), std::vector<std::string>{});
    EXPECT_EQ(filesEndingIn(dir(), ".failed"), std::vector<std::string>{});
}

TEST_F(ClassDataSharingStandInTest, TheBuilderTracesIntoItsLog) {
    // The builder takes KELVOR_DEBUG over from the start's environment. It writes its log after
    // the application has ended, so the test has to wait before reading it.
    EXPECT_EQ(bundle.run({}, {{"KELVOR_DEBUG", "true"}}).exitStatus, 0);
    ASSERT_TRUE(waitForBuilder(bundle.executable));
    struct stat info;
    ASSERT_EQ(lstat((dir() + "/build.log").c_str(), &info), 0);
    // Like the directory, the log is for the user alone: 0600 gives nobody else access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string log = readFile(dir() + "/build.log");
    EXPECT_NE(log.find("Class-data builder: dumping"), std::string::npos) << log;
    EXPECT_NE(log.find("Class-data archive \""), std::string::npos) << log;
}

// A release file that cannot be read leaves the version unknown, and the trace says why before
// it tells the decision that follows.
TEST_F(ClassDataSharingStandInTest, AReleaseFileThatCannotBeReadIsTraced) {
    const std::string release = runtimeHome() + "/release";
    const struct Case {
        const char* name;
        bool directory;
        std::string failure;
    } cases[] = {
        {"missing", false, "open(" + release + ") failed. Error: No such file or directory"},
        {"a directory", true, "Not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setRelease(std::nullopt);
        if (c.directory) {
            fs::create_directory(release);
        }
        const ProcessResult traced = bundle.run({}, {{"KELVOR_DEBUG", "true"}});
        EXPECT_EQ(traced.exitStatus, 0);
        const size_t failure = traced.err.find(
            "Class-data sharing: the runtime's release file cannot be read: " + c.failure + "\n");
        const size_t decision = traced.err.find("Class-data sharing: none: the runtime in \"");
        EXPECT_NE(failure, std::string::npos) << traced.err;
        EXPECT_LT(failure, decision) << traced.err;
        fs::remove(release);
    }
}

// What a directory holds, below it: each path with its inode and, for a file, its content.
std::map<std::string, std::string> contentsOf(const std::string& dir) {
    std::map<std::string, std::string> contents;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        struct stat info;
        EXPECT_EQ(lstat(entry.path().c_str(), &info), 0);
        contents[entry.path().string()] =
            std::to_string(info.st_ino) + " " +
            (entry.is_regular_file() ? readFile(entry.path().string()) : "(directory)");
    }
    return contents;
}

// XDG_CACHE_HOME names another user's link in a shared directory to the user's cache. While
// the builder a start left works, a path component changes under it at one of its steps (the
// builder stops at the trace line that begins the step until the change is made): the link is
// made to name a directory of the user's own beside it, or the archive directory is renamed and
// one of the user's directories put in its place. The files of the user's there, named as the
// cache names its own, stay as they are, and the starts before and after give what the bundle
// gives without app.cds.
TEST_F(ClassDataSharingStandInTest, APathComponentSwappedDuringABuildChangesNothingElse) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "Needs root, to give the link to the cache to another user";
    }
    if (!ErrorWrites::unavailable().empty()) {
        GTEST_SKIP() << ErrorWrites::unavailable();
    }
    const std::string shared = bundle.dir / "shared";
    const std::string link = shared + "/cache";
    const std::string cacheRoot = bundle.home + "/.cache";
    const std::string victims = shared + "/mine";
    const std::string archiveName = FileUtils::basename(dir());
    const std::string otherVersion = "Demo-0123456789abcdef-0123456789abcdef.jsa";
    const std::map<std::string, std::optional<std::string>> env = {{"XDG_CACHE_HOME", link}};
    const auto pointLink = [&](const std::string& target) {
        fs::remove(link);
        fs::create_directory_symlink(target, link);
        ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    };
    // A directory of the user's own: the files that an archive directory holds.
    const auto plant = [&](const std::string& d, const std::string& recorded) {
        fs::create_directories(d);
        fs::permissions(d, fs::perms::owner_all);
        std::ofstream(d + "/bundle") << recorded;
        std::ofstream(d + "/" + otherVersion) << "an archive of another version";
    };
    const auto plantVictim = [&](const std::string& d, const std::string& recorded) {
        plant(d, recorded);
        std::ofstream(d + "/build.log") << "the user's log";
        std::ofstream(d + "/build.lock") << "the user's lock";
    };
    const std::function<void()> linkToTheUsersOwn = [&] { pointLink(victims); };
    const std::function<void()> archiveDirectoryReplaced = [&] {
        fs::rename(dir(), dir() + ".moved");
        fs::rename(victims + "/kept", dir());
    };
    const struct Case {
        const char* name;
        const char* step; // the beginning of the builder's trace line
        const std::function<void()>& swap;
    } cases[] = {
        {"the link, as the dump begins", "Class-data builder: dumping \"", linkToTheUsersOwn},
        {"the directory, as the dump begins", "Class-data builder: dumping \"",
         archiveDirectoryReplaced},
        {"the link, after the dump", "Class-data builder: the dump ended", linkToTheUsersOwn},
        {"the directory, after the dump", "Class-data builder: the dump ended",
         archiveDirectoryReplaced},
        {"the link, after publishing", "\" published", linkToTheUsersOwn},
        {"the directory, after publishing", "\" published", archiveDirectoryReplaced},
        {"the link, after a first directory pruned", "\" of a bundle that is gone removed",
         linkToTheUsersOwn},
    };
    writeConfig("");
    const ProcessResult plain = bundle.run({}, env);
    // What launch() expects of every start.
    ASSERT_EQ(plain.exitStatus, 0);
    ASSERT_EQ(plain.err, "");
    writeConfig("app.cds=auto\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bundle.home);
        fs::remove_all(shared);
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directories(cacheRoot);
        pointLink(cacheRoot);
        const std::vector<std::string> first = launch(env);
        ASSERT_EQ(first.size(), 6u) << ::testing::PrintToString(first);
        const std::string list = first[2].substr(first[2].find('=') + 1);
        // The build again, from the list that the first start left, with directories of bundles
        // that are gone beside it and the user's own directories in the shared one.
        for (const std::string& archive : archives()) {
            fs::remove(dir() + "/" + archive);
        }
        std::ofstream(list) << "java/lang/Object id: 0\n";
        fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write);
        const std::string gone = bundle.dir / "gone/Demo.app";
        for (const char* abandoned : {"/Demo-0badc0de", "/Demo-0badc0d2"}) {
            plant(cacheRoot + abandoned, gone);
            plantVictim(victims + abandoned, gone);
        }
        plantVictim(victims + "/kept", bundle.root);
        fs::permissions(victims, fs::perms::owner_all);
        const std::map<std::string, std::string> before = contentsOf(victims);

        ChildProcess builder = bundle.command(
            {}, {{"XDG_CACHE_HOME", link}, {"KELVOR_CDS_BUILD", list}, {"KELVOR_DEBUG", "true"}});
        bool swapped = false;
        builder.atErrorWrite = [&](const std::string& written) {
            swapped = written.find(c.step) != std::string::npos;
            if (swapped) {
                c.swap();
            }
            return !swapped;
        };
        EXPECT_EQ(builder.run().exitStatus, 0);
        EXPECT_TRUE(swapped);
        if (fs::exists(dir() + ".moved")) {
            fs::rename(dir(), victims + "/kept");
        }
        EXPECT_EQ(contentsOf(victims), before);
        const ProcessResult later = bundle.run({}, env);
        EXPECT_EQ(later.exitStatus, plain.exitStatus);
        EXPECT_EQ(later.out, plain.out);
        EXPECT_EQ(later.err, plain.err);
        EXPECT_TRUE(waitForBuilder(bundle.executable));
    }
}

} // namespace
