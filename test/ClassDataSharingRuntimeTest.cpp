// Class-data sharing with real runtimes made by jlink: the first start writes an archive, later
// ones map it, and whatever is wrong with the archive or its place, the application behaves as
// it does without the feature: the same status, the same output, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Checksum.h"
#include "ClassDataFiles.h"
#include "FileUtils.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ClassDataSharingRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(TEST_JAVA_RUNTIME).empty()) {
            GTEST_SKIP() << "No JDK found when the build was configured (set JAVA_HOME or put "
                            "javac on the PATH): the class-data tests with a real runtime "
                            "cannot run";
        }
        useRuntime(TEST_JAVA_RUNTIME);
        fs::copy_file(TEST_JAVA_APP_JAR, bundle.appDir + "/hello.jar");
        writeConfig(true);
    }

    void useRuntime(const std::string& runtime) const {
        const std::string home = bundle.root + "/Contents/runtime/Contents/Home";
        fs::create_directories(bundle.root + "/Contents/runtime/Contents");
        fs::remove(home);
        fs::create_directory_symlink(runtime, home);
    }

    // The class-loading log goes to a file, so that standard output stays the application's.
    void writeConfig(bool cds, const std::string& moreOptions = "") const {
        bundle.writeConfig("[Application]\n"
                           "app.classpath=$APPDIR/hello.jar\n"
                           "app.mainclass=Hello\n" +
                           std::string(cds ? "app.cds=auto\n" : "") +
                           "[JavaOptions]\n"
                           "java-options=-Xlog:class+load=info:file=" +
                           classLog() + "::filecount=0\n" + moreOptions +
                           "[ArgOptions]\narguments=exit=3\n");
    }

    std::string classLog() const { return bundle.dir / "classes.log"; }

    // Leak checking at exit stops every thread and trips over the JVM's own use of signals;
    // the launcher's leaks are checked by the stand-in runs.
    static std::map<std::string, std::optional<std::string>>
    withSanitizerOptions(std::map<std::string, std::optional<std::string>> env) {
#ifdef KELVOR_SANITIZE
        env["ASAN_OPTIONS"] = "detect_leaks=0:handle_segv=0";
#endif
        return env;
    }

    ProcessResult run(const std::map<std::string, std::optional<std::string>>& env = {}) const {
        fs::remove(classLog());
        return bundle.run({}, withSanitizerOptions(env));
    }

    // What the application does without the feature: its status and output are the yardstick.
    ProcessResult runWithout() const {
        writeConfig(false);
        const ProcessResult r = run();
        writeConfig(true);
        return r;
    }

    static void expectSame(const ProcessResult& actual, const ProcessResult& expected) {
        EXPECT_EQ(actual.exitStatus, expected.exitStatus) << actual.err;
        EXPECT_EQ(actual.termSignal, 0);
        EXPECT_EQ(actual.out, expected.out);
        EXPECT_EQ(actual.err, expected.err);
    }

    // Whether the last run took the application's class from an archive it mapped.
    bool mappedTheArchive() const {
        return readFile(classLog()).find("Hello source: shared objects file (top)") !=
               std::string::npos;
    }

    std::vector<std::string> archives() const {
        return filesEndingIn(archiveDirectoryOf(bundle), ".jsa");
    }

    // A run that publishes the archive, and its path.
    std::string firstStart(const ProcessResult& expected) const {
        expectSame(run(), expected);
        const std::vector<std::string> published = archives();
        EXPECT_EQ(published.size(), 1u);
        return published.empty() ? "" : archiveDirectoryOf(bundle) + "/" + published[0];
    }

    const Bundle bundle{"Hello"};
};

TEST_F(ClassDataSharingRuntimeTest, FirstStartWritesLaterStartsMap) {
    const ProcessResult without = runWithout();
    EXPECT_EQ(without.exitStatus, 3);
    EXPECT_FALSE(mappedTheArchive());

    const std::string archive = firstStart(without);
    EXPECT_FALSE(mappedTheArchive());
    EXPECT_EQ(filesEndingIn(archiveDirectoryOf(bundle), ".writing"), std::vector<std::string>{});
    struct stat info;
    ASSERT_EQ(lstat(archive.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 022, 0u);
    // Its name records its content.
    EXPECT_EQ(archive.substr(archive.size() - 20, 16),
              Checksum::hex(*Checksum::ofFile(archive), 16));

    for (int later = 0; later < 2; ++later) {
        SCOPED_TRACE(later);
        expectSame(run(), without);
        EXPECT_TRUE(mappedTheArchive());
        EXPECT_EQ(archives(), std::vector<std::string>{FileUtils::basename(archive)});
    }

    // Another configuration is another application version: a new archive replaces the old.
    writeConfig(true, "java-options=-Xss2m\n");
    run();
    const std::vector<std::string> renewed = archives();
    ASSERT_EQ(renewed.size(), 1u);
    EXPECT_NE(renewed[0], FileUtils::basename(archive));
    run();
    EXPECT_TRUE(mappedTheArchive());
}

TEST_F(ClassDataSharingRuntimeTest, DamagedOrStrangeArchivesAreNeverMapped) {
    const ProcessResult without = runWithout();
    const struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
    } cases[] = {
        {"truncated", [](const std::string& a) { fs::resize_file(a, fs::file_size(a) / 2); }},
        {"empty", [](const std::string& a) { fs::resize_file(a, 0); }},
        {"garbage",
         [](const std::string& a) {
             std::string garbage = readFile(a);
             for (size_t i = 4096; i < garbage.size(); ++i) {
                 garbage[i] = static_cast<char>(i * 31);
             }
             fs::permissions(a, fs::perms::owner_write, fs::perm_options::add);
             std::ofstream(a, std::ios::binary) << garbage;
         }},
        {"a link to a whole archive",
         [](const std::string& a) {
             const std::string elsewhere = FileUtils::dirname(FileUtils::dirname(a)) + "/moved";
             fs::rename(a, elsewhere);
             fs::create_symlink(elsewhere, a);
         }},
        {"unreadable", [](const std::string& a) { fs::permissions(a, fs::perms::none); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(archiveDirectoryOf(bundle));
        const std::string archive = firstStart(without);
        c.damage(archive);
        expectSame(run(), without);
        // The start after it repairs the archive; the one after that maps it.
        expectSame(run(), without);
        expectSame(run(), without);
        EXPECT_TRUE(mappedTheArchive());
    }
}

// A whole archive under the right name, but written for another class path: the JVM's own
// checks refuse it, quietly.
TEST_F(ClassDataSharingRuntimeTest, ForeignArchiveIsRefusedQuietly) {
    const ProcessResult without = runWithout();
    const std::string archive = firstStart(without);
    const std::string otherJar = bundle.dir / "other/hello.jar";
    fs::create_directories(FileUtils::dirname(otherJar));
    fs::copy_file(TEST_JAVA_APP_JAR, otherJar);
    const std::string foreign = bundle.dir / "foreign.jsa";
    ChildProcess java;
    java.args = {std::string(TEST_JAVA_RUNTIME) + "/bin/java",
                 "-XX:ArchiveClassesAtExit=" + foreign, "-cp", otherJar, "Hello"};
    ASSERT_EQ(java.run().exitStatus, 0);
    fs::remove(archive);
    const std::string prefix = FileUtils::basename(archive).substr(0, 23);
    fs::rename(foreign, writeArchive(archiveDirectoryOf(bundle), prefix, readFile(foreign)));
    expectSame(run(), without);
    EXPECT_FALSE(mappedTheArchive());
}

TEST_F(ClassDataSharingRuntimeTest, CacheThatCannotTakeAnArchive) {
    const ProcessResult without = runWithout();
    const std::string file = bundle.dir / "a file";
    std::ofstream(file) << "not a directory";
    const std::string readOnly = bundle.dir.mkdirs("read-only");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string missing = bundle.dir / "missing/deeper";
    for (const std::string& cache : {file, readOnly, missing}) {
        SCOPED_TRACE(cache);
        expectSame(run({{"XDG_CACHE_HOME", cache}}), without);
        expectSame(run({{"XDG_CACHE_HOME", cache}}), without);
    }
    // Where the directory could be made, the second start mapped what the first wrote.
    EXPECT_TRUE(mappedTheArchive());
    EXPECT_EQ(readFile(file), "not a directory");
}

// A file system with no room: the JVM would end the application with status 1 while writing.
TEST_F(ClassDataSharingRuntimeTest, FullDisk) {
    const ProcessResult without = runWithout();
    const std::string cache = bundle.dir.mkdirs("small");
    const std::string unshare = "/usr/bin/unshare";
    ChildProcess probe;
    probe.args = {unshare, "-m", "/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", cache};
    if (geteuid() != 0 || !fs::exists(unshare) || probe.run().exitStatus != 0) {
        GTEST_SKIP() << "A small file system cannot be mounted here (needs root and unshare -m)";
    }
    ChildProcess child = bundle.command({}, withSanitizerOptions({{"XDG_CACHE_HOME", cache}}));
    const std::string launcher = child.args[0];
    child.args = {
        unshare, "-m",    "/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\" && exec \"$1\"",
        cache,   launcher};
    fs::remove(classLog());
    expectSame(child.run(), without);
}

TEST_F(ClassDataSharingRuntimeTest, EightFirstStartsAtOnce) {
    const ProcessResult without = runWithout();
    std::vector<ProcessResult> results(8);
    std::vector<std::thread> starts;
    for (ProcessResult& result : results) {
        starts.emplace_back([&] { result = bundle.run({}, withSanitizerOptions({})); });
    }
    for (std::thread& start : starts) {
        start.join();
    }
    for (const ProcessResult& result : results) {
        expectSame(result, without);
    }
    EXPECT_LE(archives().size(), 1u);
    expectSame(run(), without);
    expectSame(run(), without);
    EXPECT_TRUE(mappedTheArchive());
    EXPECT_EQ(filesEndingIn(archiveDirectoryOf(bundle), ".writing"), std::vector<std::string>{});
}

TEST_F(ClassDataSharingRuntimeTest, NoBaseArchiveNoFlags) {
    useRuntime(TEST_JAVA_RUNTIME_WITHOUT_BASE_ARCHIVE);
    const ProcessResult without = runWithout();
    expectSame(run(), without);
    expectSame(run(), without);
    EXPECT_EQ(archives(), std::vector<std::string>{});
}

TEST_F(ClassDataSharingRuntimeTest, ApplicationsOwnLoggingStillWins) {
    writeConfig(true, "java-options=-Xlog:cds=info\n");
    const ProcessResult r = run();
    EXPECT_EQ(r.exitStatus, 3) << r.err;
    EXPECT_NE(r.out.find("[info][cds]"), std::string::npos) << r.out;
}

// Version 19 or later: the JVM creates the archive itself where the launcher says.
TEST_F(ClassDataSharingRuntimeTest, RecentRuntimeCreatesAndMaps) {
    if (std::string(TEST_RECENT_JAVA_RUNTIME).empty()) {
        GTEST_SKIP() << "No JDK of version 19 or later on this machine (none is packaged for "
                        "Debian 12; set KELVOR_RECENT_JDK): the branch of such runtimes is "
                        "tested only with the stand-in";
    }
#ifdef KELVOR_SANITIZE
    GTEST_SKIP() << "The archive writer of that JVM copies past the end of its own heap blocks, "
                    "which AddressSanitizer reports in every process it runs in";
#endif
    useRuntime(TEST_RECENT_JAVA_RUNTIME);
    const ProcessResult without = runWithout();
    const std::string archive = firstStart(without);
    expectSame(run(), without);
    EXPECT_TRUE(mappedTheArchive());
    fs::resize_file(archive, fs::file_size(archive) / 2);
    expectSame(run(), without);
    expectSame(run(), without);
    EXPECT_TRUE(mappedTheArchive());
}

} // namespace
