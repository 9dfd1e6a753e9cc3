// Class-data sharing with real runtimes made by jlink (of the JDK that built the tests, with and
// without its base archive, and of a recent JDK when the machine has one): the first start
// records, the builder after it makes an archive, later starts map it; and whatever the
// options, the cache or the archive, every start behaves as the same bundle without the
// feature: the same status and the same output, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "ClassDataFiles.h"
#include "JavaFixtures.h"
#include "SmallFileSystem.h"
#include "TempDir.h"
#include "common/FileUtils.h"

namespace fs = std::filesystem;

namespace {

struct Runtime {
    const char* name;
    std::string home;
};

void PrintTo(const Runtime& runtime, std::ostream* out) {
    *out << runtime.name << " (" << runtime.home << ")";
}

std::vector<Runtime> runtimes() {
    std::vector<Runtime> found;
    for (const Runtime& runtime :
         {Runtime{"base archive", TEST_JAVA_RUNTIME},
          Runtime{"no base archive", TEST_JAVA_RUNTIME_WITHOUT_BASE_ARCHIVE},
          Runtime{"recent", TEST_RECENT_JAVA_RUNTIME}}) {
        if (!runtime.home.empty()) {
            found.push_back(runtime);
        }
    }
    return found;
}

class ClassDataSharingRuntimeTest : public ::testing::TestWithParam<Runtime> {
protected:
    void SetUp() override {
        if (GetParam().home.empty()) {
            GTEST_SKIP() << "No JDK found when the build was configured";
        }
#ifdef KELVOR_SANITIZE
        if (std::string(GetParam().name) == "recent") {
            GTEST_SKIP() << "The archive code of that JVM copies past the end of its own heap "
                            "blocks, which AddressSanitizer reports in every process it runs in";
        }
#endif
        const std::string home = bundle.root + "/Contents/runtime/Contents/Home";
        fs::create_directories(bundle.root + "/Contents/runtime/Contents");
        fs::create_directory_symlink(GetParam().home, home);
        fs::copy_file(TEST_JAVA_APP_JAR, bundle.appDir + "/hello.jar");
    }

    void TearDown() override {
        killProcessesOf(bundle.executable);
    }

    // The class-loading log goes to a file, so that standard output stays the application's.
    void writeConfig(bool cds, const std::string& moreOptions = "") const {
        bundle.writeConfig("[Application]\n" + application +
                           std::string(cds ? "app.cds=auto\n" : "") +
                           "[JavaOptions]\njava-options=-Xlog:class+load=info:file=" + classLog() +
                           "::filecount=0\n" + moreOptions + "[ArgOptions]\narguments=exit=3\n");
    }

    std::string classLog() const {
        return bundle.dir / "classes.log";
    }
    std::string dir() const {
        return archiveDirectoryOf(bundle);
    }

    // One start, and the builder it started ended.
    ProcessResult run(const std::map<std::string, std::optional<std::string>>& env = {}) const {
        fs::remove(classLog());
        std::map<std::string, std::optional<std::string>> all = Bundle::realJvmEnvironment();
        all.insert(env.begin(), env.end());
        const ProcessResult r = bundle.run({}, all);
        EXPECT_TRUE(waitForBuilder(bundle.executable));
        return r;
    }

    // What the application does without the feature: its status and output are the yardstick.
    ProcessResult runWithout(const std::string& moreOptions = "",
                             const std::map<std::string, std::optional<std::string>>& env = {}) {
        writeConfig(false, moreOptions);
        const ProcessResult r = run(env);
        writeConfig(true, moreOptions);
        return r;
    }

    static void expectSame(const ProcessResult& actual, const ProcessResult& expected) {
        EXPECT_EQ(actual.exitStatus, expected.exitStatus) << actual.err;
        EXPECT_EQ(actual.termSignal, 0);
        EXPECT_EQ(actual.out, expected.out);
        EXPECT_EQ(actual.err, expected.err);
    }

    // Whether the last run took the application's class from an archive.
    bool mappedTheArchive() const {
        return readFile(classLog()).find("Hello source: shared objects file") != std::string::npos;
    }

    std::vector<std::string> archives() const {
        return filesEndingIn(dir(), ".jsa");
    }

    // The names in the archive directory but the archives', sorted.
    std::vector<std::string> filesBesideArchives() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir())) {
            const std::string name = entry.path().filename();
            if (entry.path().extension() != ".jsa") {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Three starts, each the same as without the feature; whether the last one mapped.
    bool threeStartsAsWithout(const ProcessResult& without,
                              const std::map<std::string, std::optional<std::string>>& env = {}) {
        for (int start = 0; start < 3; ++start) {
            SCOPED_TRACE(start);
            expectSame(run(env), without);
        }
        return mappedTheArchive();
    }

    // Hello.class of the tests' application JAR.
    std::string helloClass() const {
        ChildProcess unzip;
        unzip.args = {JAR_TOOL, "--extract", "--file", TEST_JAVA_APP_JAR, "Hello.class"};
        unzip.workingDir = bundle.dir.mkdirs("extract");
        EXPECT_EQ(unzip.run().exitStatus, 0);
        return readFile(bundle.dir / "extract/Hello.class");
    }

    // Writes at `jar` the application of `classBytes` whose line "app-path: ..." begins with
    // `label` instead, as long, in a JAR whose entry is stored: every such JAR has one size.
    static void writeHello(const std::string& jar, const std::string& classBytes,
                           const std::string& label) {
        std::string bytes = classBytes;
        const size_t at = bytes.find("app-path: ");
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, label.size(), label);
        writeJar(jar, {{"Hello.class", bytes}}, JarCompression::STORED);
    }

    // The [Application] lines but app.cds.
    std::string application = "app.classpath=$APPDIR/hello.jar\napp.mainclass=Hello\n";
    const Bundle bundle{"Hello"};
};

TEST_P(ClassDataSharingRuntimeTest, FirstStartRecordsLaterStartsMap) {
    const ProcessResult without = runWithout();
    EXPECT_EQ(without.exitStatus, 3);
    EXPECT_FALSE(mappedTheArchive());
    expectSame(run(), without);
    EXPECT_FALSE(mappedTheArchive());
    ASSERT_EQ(archives().size(), 1u) << readFile(dir() + "/build.log");
    EXPECT_EQ(filesEndingIn(dir(), ".classlist"), std::vector<std::string>{});
    for (int later = 0; later < 2; ++later) {
        expectSame(run(), without);
        EXPECT_TRUE(mappedTheArchive());
    }
    // Nothing but the launcher's own directory in the cache.
    std::vector<std::string> made;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(bundle.home)) {
        made.push_back(entry.path().string());
    }
    for (const std::string& path : made) {
        EXPECT_EQ(path.rfind(bundle.home + "/.cache", 0), 0u) << path;
        EXPECT_TRUE(path == bundle.home + "/.cache" || path.rfind(dir(), 0) == 0) << path;
    }
}

// Options that made the JVM's own archive writing end the application with status 1.
TEST_P(ClassDataSharingRuntimeTest, OrdinaryOptionsNeverChangeTheOutcome) {
    const std::string classes = bundle.dir.mkdirs("classes");
    const std::string optionsFile = bundle.dir.write("jvm.options", "-Xmx64m \"-Xshare:off\"\n");
    const struct Case {
        const char* name;
        std::string options;
        std::map<std::string, std::optional<std::string>> env;
    } cases[] = {
        {"--limit-modules", "java-options=--limit-modules=java.base\n", {}},
        {"--upgrade-module-path", "java-options=--upgrade-module-path=" + classes + "\n", {}},
        {"object alignment", "java-options=-XX:ObjectAlignmentInBytes=16\n", {}},
        {"large heap", "java-options=-Xmx40g\n", {}},
        {"another collector", "java-options=-XX:+UseSerialGC\n", {}},
        {"directory in -Xbootclasspath/a:", "java-options=-Xbootclasspath/a:" + classes + "\n", {}},
        {"directory in -Djava.class.path",
         "java-options=-Djava.class.path=" + classes + ":" + bundle.appDir + "/hello.jar\n",
         {}},
        {"quoted -Xshare:off", "", {{"JAVA_TOOL_OPTIONS", "'-Xshare:off'"}}},
        {"options file", "java-options=-XX:VMOptionsFile=" + optionsFile + "\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bundle.home);
        const ProcessResult without = runWithout(c.options, c.env);
        threeStartsAsWithout(without, c.env);
    }
}

// The application's log named in the runtime's variables, directly or through an options file:
// the build after the run leaves it as the application wrote it, and the next start maps. A
// dump collects its heap in full, which the application of the test never does, so the log
// taken right after the run is surely the application's.
TEST_P(ClassDataSharingRuntimeTest, TheBuildLeavesTheApplicationsLogAsItWasWritten) {
    const std::string log = bundle.dir.write("logs/gc.log", "");
    const std::string logging = "-Xlog:gc*:file=" + log + "::filecount=0";
    const std::string optionsFile = bundle.dir.write("jvm.options", logging + "\n");
    const struct Case {
        const char* variable;
        std::string value;
    } cases[] = {
        {"JAVA_TOOL_OPTIONS", logging},
        {"_JAVA_OPTIONS", logging},
        {"JAVA_TOOL_OPTIONS", "-XX:VMOptionsFile=" + optionsFile},
        {"_JAVA_OPTIONS", "-XX:VMOptionsFile=" + optionsFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        fs::remove_all(bundle.home);
        const std::map<std::string, std::optional<std::string>> env = {{c.variable, c.value}};
        const ProcessResult without = runWithout("", env);
        std::map<std::string, std::optional<std::string>> all = Bundle::realJvmEnvironment();
        all.insert(env.begin(), env.end());
        expectSame(bundle.run({}, all), without);
        const std::string written = readFile(log);
        EXPECT_NE(written.find("Using "), std::string::npos) << written;
        EXPECT_EQ(written.find("Pause Full"), std::string::npos) << written;
        ASSERT_TRUE(waitForBuilder(bundle.executable));
        ASSERT_EQ(archives().size(), 1u) << readFile(dir() + "/build.log");
        EXPECT_EQ(readFile(log), written);
        expectSame(run(env), without);
        EXPECT_TRUE(mappedTheArchive());
    }
}

// Whatever is wrong with the archive, it is not mapped, and the start after it builds anew.
TEST_P(ClassDataSharingRuntimeTest, DamagedOrForeignArchivesAreNeverMapped) {
    const ProcessResult without = runWithout();
    const struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
    } cases[] = {
        {"truncated", [](const std::string& a) { fs::resize_file(a, fs::file_size(a) / 2); }},
        {"garbage",
         [](const std::string& a) {
             std::string garbage = readFile(a);
             for (size_t i = 4096; i < garbage.size(); ++i) {
                 garbage[i] = static_cast<char>(i * 31);
             }
             std::ofstream(a, std::ios::binary) << garbage;
         }},
        {"a link to a whole archive",
         [this](const std::string& a) {
             fs::rename(a, bundle.dir / "moved.jsa");
             fs::create_symlink(bundle.dir / "moved.jsa", a);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bundle.home);
        expectSame(run(), without);
        ASSERT_EQ(archives().size(), 1u);
        // Published read-only: only root writes to it unasked.
        const std::string archive = dir() + "/" + archives()[0];
        fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);
        c.damage(archive);
        EXPECT_TRUE(threeStartsAsWithout(without));
    }
}

// A JAR replaced by one of the same size and time, as installers and reproducible builds
// make them: the new classes run, never those of the old archive.
TEST_P(ClassDataSharingRuntimeTest, AnUpdatedJarOfTheSameSizeAndTimeRunsItsNewCode) {
    const std::string jar = bundle.appDir + "/hello.jar";
    const std::string classBytes = helloClass();
    const auto writeVersion = [&](const std::string& text) {
        writeHello(jar, classBytes, text);
        fs::last_write_time(jar, fs::file_time_type(std::chrono::hours(400000)));
    };
    writeVersion("app-path: ");
    writeConfig(true);
    run();
    ASSERT_EQ(archives().size(), 1u);
    const uintmax_t size = fs::file_size(jar);
    writeVersion("APP-PATH: ");
    ASSERT_EQ(fs::file_size(jar), size);
    const ProcessResult updated = runWithout();
    EXPECT_NE(updated.out.find("APP-PATH: "), std::string::npos) << updated.out;
    threeStartsAsWithout(updated);
}

// Gives `jar` the bytes of `replacement` (a file as long) and its own modification time back,
// as `touch -r` does: as a new file renamed over it, or written into the file itself, which
// keeps its inode (as a file system that hands a removed file's inode to the next one would).
void replaceKeepingSizeAndTime(const std::string& jar, const std::string& replacement,
                               bool inPlace) {
    const fs::file_time_type modified = fs::last_write_time(jar);
    if (inPlace) {
        std::fstream(jar, std::ios::in | std::ios::out | std::ios::binary) << readFile(replacement);
        fs::last_write_time(jar, modified);
    } else {
        fs::last_write_time(replacement, modified);
        fs::rename(replacement, jar);
    }
}

struct stat statOf(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

// What lies under a directory: each file's and directory's identity (device, inode, size,
// modification and status-change times to the nanosecond), the directory's own among them, and
// each file's bytes, by path.
struct Left {
    std::map<std::string, std::string> identities;
    std::map<std::string, std::string> contents;
};

std::string identityOf(const std::string& path) {
    const struct stat info = statOf(path);
    std::ostringstream text;
    text << info.st_dev << " " << info.st_ino << " " << info.st_size << " " << info.st_mtim.tv_sec
         << "." << info.st_mtim.tv_nsec << " " << info.st_ctim.tv_sec << "."
         << info.st_ctim.tv_nsec;
    return text.str();
}

Left leftIn(const std::string& root) {
    Left left;
    left.identities[root] = identityOf(root);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path();
        left.identities[path] = identityOf(path);
        if (entry.is_regular_file()) {
            left.contents[path] = readFile(path);
        }
    }
    return left;
}

// A socket listening on a port of every interface while it lives: `port`, or one the system
// picks.
class Listener {
public:
    explicit Listener(int port = 0) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << port;
        EXPECT_EQ(listen(fd, 1), 0);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { close(fd); }

    int port() const {
        sockaddr_in address = {};
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

private:
    int fd;
};

// Options in the runtime's variables that write files or bind a port, each in both variables:
// the application's run writes what they name; the build after it leaves every file and
// directory there as the run left it (bytes and identity, a recording the run wrote at its exit
// too), writes nothing of its own beside the launcher's files in the archive directory (the
// dump's working directory), and builds while another process holds the port; every start as
// without the feature. (A recording without a file to write at exit ends the launcher's process
// with SIGSEGV, as it does the bundle without the feature.) (A recording without a file to write at
// exit ends the launcher's process with SIGSEGV, as the bundle without the feature.)
TEST_P(ClassDataSharingRuntimeTest, TheBuildLeavesWhatTheApplicationsOptionsName) {
    const std::string named = bundle.dir / "named";
    const int port = Listener().port();
    const std::string management = "-Dcom.sun.management.jmxremote.port=" + std::to_string(port) +
                                   " -Dcom.sun.management.jmxremote.authenticate=false"
                                   " -Dcom.sun.management.jmxremote.ssl=false";
    // The recording's start is told on standard output with the time.
    const std::string recording = "-Xlog:jfr+startup=off -XX:StartFlightRecording";
    const std::string diagnostic = "-XX:+UnlockDiagnosticVMOptions ";
    const struct Case {
        const char* option;
        std::string value;
        bool holdsPort;
    } cases[] = {
        {"-Xlog", "-Xlog:gc*:file=" + named + "/gc.log::filecount=0", false},
        // Its warning that it is deprecated is told on standard output with the time.
        {"-Xloggc:", "-Xlog:gc=error -Xloggc:" + named + "/gc.log", false},
        {"-XX:StartFlightRecording", recording + "=filename=" + named + "/app.jfr", false},
        {"-XX:FlightRecorderOptions",
         recording + "=filename=" + named +
             "/app.jfr -XX:FlightRecorderOptions=repository=" + named + "/repository",
         false},
        {"-XX:+LogVMOutput", diagnostic + "-XX:+LogVMOutput -XX:LogFile=" + named + "/vm.log",
         false},
        {"-XX:+LogCompilation",
         diagnostic + "-XX:+LogCompilation -XX:LogFile=" + named + "/jit.log", false},
        {"-XX:+HeapDumpBeforeFullGC", "-XX:+HeapDumpBeforeFullGC -XX:HeapDumpPath=" + named, false},
        {"-XX:+HeapDumpAfterFullGC", "-XX:+HeapDumpAfterFullGC -XX:HeapDumpPath=" + named, false},
        // In _JAVA_OPTIONS these come after the builder's -XX:-UsePerfData.
        {"-XX:+PerfDataSaveToFile",
         "-XX:+UsePerfData -XX:+PerfDataSaveToFile -XX:PerfDataSaveFile=" + named + "/perf", false},
        {"-Dcom.sun.management", management, true},
    };
    writeConfig(true);
    run();
    const std::vector<std::string> launchersFiles = filesBesideArchives();
    for (const Case& c : cases) {
        for (const char* variable : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"}) {
            SCOPED_TRACE(std::string(variable) + "=" + c.value);
            fs::remove_all(bundle.home);
            const std::map<std::string, std::optional<std::string>> env = {{variable, c.value}};
            fs::create_directories(named);
            const ProcessResult without = runWithout("", env);
            fs::remove_all(named);
            fs::create_directories(named);
            std::map<std::string, std::optional<std::string>> all = Bundle::realJvmEnvironment();
            all.insert(env.begin(), env.end());
            expectSame(bundle.run({}, all), without);
            std::optional<Listener> taken;
            if (c.holdsPort) {
                taken.emplace(port);
            }
            const Left left = leftIn(named);
            ASSERT_TRUE(waitForBuilder(bundle.executable));
            taken.reset();
            ASSERT_EQ(archives().size(), 1u) << readFile(dir() + "/build.log");
            const Left after = leftIn(named);
            EXPECT_EQ(after.identities, left.identities);
            EXPECT_TRUE(after.contents == left.contents) << "a file under " << named << " changed";
            EXPECT_EQ(filesBesideArchives(), launchersFiles);
            expectSame(run(env), without);
        }
    }
}

// A JAR of the class path replaced by one of the same size and modification time that prints
// another line, after a start has mapped the archive on the identities the builder recorded:
// the start after it runs the new code, the same output byte for byte as the bundle without the
// feature, whether the file is new (another inode) or the same one written again (its status
// change time tells), and whether a wildcard of the configuration or $CLASSPATH names it.
TEST_P(ClassDataSharingRuntimeTest, AJarReplacedAtTheSameSizeAndTimeRunsItsNewCode) {
    const std::string lib = bundle.appDir + "/lib";
    const std::string jar = lib + "/app.jar";
    const std::string classBytes = helloClass();
    const struct Case {
        const char* name;
        std::string application;
        std::map<std::string, std::optional<std::string>> env;
        bool inPlace;
    } cases[] = {
        {"wildcard, a new file", "app.classpath=$APPDIR/lib/*\napp.mainclass=Hello\n", {}, false},
        {"$CLASSPATH, a new file", "app.mainclass=Hello\n", {{"CLASSPATH", jar}}, false},
        {"wildcard, the same inode",
         "app.classpath=$APPDIR/lib/*\napp.mainclass=Hello\n",
         {},
         true},
        {"$CLASSPATH, the same inode", "app.mainclass=Hello\n", {{"CLASSPATH", jar}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bundle.home);
        fs::remove_all(lib);
        fs::create_directories(lib);
        application = c.application;
        writeHello(jar, classBytes, "app-path: ");
        const ProcessResult original = runWithout("", c.env);
        expectSame(run(c.env), original);
        ASSERT_EQ(archives().size(), 1u) << readFile(dir() + "/build.log");
        expectSame(run(c.env), original);
        ASSERT_TRUE(mappedTheArchive());

        const struct stat before = statOf(jar);
        const fs::file_time_type modified = fs::last_write_time(jar);
        const std::string replacement = bundle.dir / "replacement.jar";
        writeHello(replacement, classBytes, "APP-PATH: ");
        replaceKeepingSizeAndTime(jar, replacement, c.inPlace);
        const struct stat after = statOf(jar);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(fs::last_write_time(jar), modified);
        ASSERT_EQ(after.st_ino == before.st_ino, c.inPlace);
        const ProcessResult updated = runWithout("", c.env);
        EXPECT_NE(updated.out.find("APP-PATH: "), std::string::npos) << updated.out;
        EXPECT_TRUE(threeStartsAsWithout(updated, c.env));
    }
}

// The class path the launcher fingerprints is the one the JVM ends up with, whatever sets it:
// the traced view and java.class.path as the application prints it, of the same start.
TEST_P(ClassDataSharingRuntimeTest, TheClassPathIsTheJvms) {
    const std::string jar = bundle.appDir + "/hello.jar";
    const std::string lib = bundle.appDir + "/lib";
    for (const char* name : {"a.jar", "B.JAR", "c.Jar", ".hidden.jar", "notes.txt"}) {
        fs::create_directories(lib);
        fs::copy_file(jar, lib + "/" + name);
    }
    fs::create_directory(lib + "/sub.jar");
    const struct Case {
        const char* name;
        std::string application;
        std::string javaOptions;
        std::map<std::string, std::optional<std::string>> env;
    } cases[] = {
        {"wildcard", "app.classpath=$APPDIR/lib/*\napp.mainclass=Hello\n", "", {}},
        {"$CLASSPATH", "app.mainclass=Hello\n", "", {{"CLASSPATH", jar + ":/x"}}},
        {"wildcard in $CLASSPATH", "app.mainclass=Hello\n", "", {{"CLASSPATH", lib + "/*"}}},
        {"*.jar",
         "app.classpath=$APPDIR/lib/*.jar:$APPDIR/hello.jar\napp.mainclass=Hello\n",
         "",
         {}},
        {"-Djava.class.path=",
         "app.classpath=/x\napp.mainclass=Hello\n",
         "java-options=-Djava.class.path=$APPDIR/lib/*:$APPDIR/hello.jar\n",
         {}},
        {"-cp after -Djava.class.path=",
         "app.mainclass=Hello\n",
         "java-options=-Djava.class.path=/x\njava-options=-cp\njava-options=$APPDIR/lib/*\n",
         {}},
        {"JAVA_TOOL_OPTIONS",
         "app.classpath=$APPDIR/hello.jar\napp.mainclass=Hello\n",
         "",
         {{"JAVA_TOOL_OPTIONS", "-Djava.class.path=/x"}}},
        {"_JAVA_OPTIONS",
         "app.classpath=/x\napp.mainclass=Hello\n",
         "",
         {{"_JAVA_OPTIONS", "-Djava.class.path=" + jar + ":/y"}, {"CLASSPATH", "/z"}}},
        {"JDK_JAVA_OPTIONS",
         "app.classpath=$APPDIR/hello.jar\napp.mainclass=Hello\n",
         "",
         {{"JDK_JAVA_OPTIONS", "-cp /x"}}},
        {"-jar",
         "app.mainjar=$APPDIR/hello.jar\napp.classpath=/x\n",
         "",
         {{"CLASSPATH", "/y"}, {"JAVA_TOOL_OPTIONS", "-Djava.class.path=/z"}}},
    };
    const std::regex traced("the JVM's class path \"([^\"]*)\"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bundle.writeConfig("[Application]\napp.cds=auto\n" + c.application + "[JavaOptions]\n" +
                           c.javaOptions);
        std::map<std::string, std::optional<std::string>> env = c.env;
        env["KELVOR_DEBUG"] = "true";
        const ProcessResult r = run(env);
        std::smatch view;
        ASSERT_TRUE(std::regex_search(r.err, view, traced)) << r.err;
        EXPECT_NE(r.out.find("class-path: " + view[1].str() + "\n"), std::string::npos)
            << r.out << " / " << view[1];
    }
}

TEST_P(ClassDataSharingRuntimeTest, SixteenFirstStartsAtOnce) {
    const ProcessResult without = runWithout();
    std::vector<ProcessResult> results(16);
    std::vector<std::thread> starts;
    for (ProcessResult& result : results) {
        starts.emplace_back([&] { result = bundle.run({}, Bundle::realJvmEnvironment()); });
    }
    for (std::thread& start : starts) {
        start.join();
    }
    for (const ProcessResult& result : results) {
        expectSame(result, without);
    }
    ASSERT_TRUE(waitForBuilder(bundle.executable));
    EXPECT_EQ(archives().size(), 1u);
    expectSame(run(), without);
    EXPECT_TRUE(mappedTheArchive());
}

// A cache that cannot take a class list or an archive: the application starts as without.
TEST_P(ClassDataSharingRuntimeTest, CacheThatCannotBeWritten) {
    const ProcessResult without = runWithout();
    const std::string file = bundle.dir.write("a file", "not a directory");
    const std::string readOnly = bundle.dir.mkdirs("read-only");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    std::string deep = bundle.dir.path();
    while (deep.size() < 4000) {
        deep += "/" + std::string(100, 'd');
    }
    for (const std::string& cache : {file, readOnly, deep}) {
        SCOPED_TRACE(cache.substr(0, 80));
        expectSame(run({{"XDG_CACHE_HOME", cache}}), without);
        expectSame(run({{"XDG_CACHE_HOME", cache}}), without);
    }
    EXPECT_EQ(readFile(file), "not a directory");
    // A bundle name of 225 bytes leaves no room for the names of its files.
    const Bundle longName(std::string(225, 'n'));
    fs::create_directories(longName.root + "/Contents/runtime/Contents");
    fs::create_directory_symlink(GetParam().home,
                                 longName.root + "/Contents/runtime/Contents/Home");
    fs::copy_file(TEST_JAVA_APP_JAR, longName.appDir + "/hello.jar");
    longName.writeConfig("[Application]\napp.classpath=$APPDIR/hello.jar\napp.mainclass=Hello\n"
                         "app.cds=auto\n[ArgOptions]\narguments=exit=3\n");
    const ProcessResult named = longName.run({}, Bundle::realJvmEnvironment());
    EXPECT_EQ(named.exitStatus, 3) << named.err;
    EXPECT_EQ(named.err, "");
}

// Small file systems, mounted for the launcher alone: read-only, and one that is full.
TEST_P(ClassDataSharingRuntimeTest, ReadOnlyOrFullFileSystem) {
    const std::string unshare = "/usr/bin/unshare";
    ChildProcess probe;
    probe.args = {unshare, "-m", "/bin/true"};
    if (geteuid() != 0 || !fs::exists(unshare) || probe.run().exitStatus != 0) {
        GTEST_SKIP() << "A small file system cannot be mounted here (needs root and unshare -m)";
    }
    const ProcessResult without = runWithout();
    const std::string cache = bundle.dir.mkdirs("small");
    for (const char* mount :
         {"mount -t tmpfs -o size=64k tmpfs \"$0\"", "mount -t tmpfs -o size=1m,ro tmpfs \"$0\""}) {
        SCOPED_TRACE(mount);
        std::map<std::string, std::optional<std::string>> env = Bundle::realJvmEnvironment();
        env["XDG_CACHE_HOME"] = cache;
        ChildProcess child = bundle.command({}, env);
        const std::string launcher = child.args[0];
        child.args = {unshare, "-m",    "/bin/sh", "-c", std::string(mount) + " && exec \"$1\"",
                      cache,   launcher};
        fs::remove(classLog());
        expectSame(child.run(), without);
    }
}

// Writes to `path` until the file system takes no more, then gives `room` bytes back.
void fillUp(const std::string& path, uintmax_t room) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    const std::string block(65536, 'f');
    for (size_t size = block.size(); size > 0;) {
        if (write(fd, block.data(), size) < 0) {
            size /= 2;
        }
    }
    close(fd);
    fs::resize_file(path, fs::file_size(path) - room);
}

// A cache on a file system that fills while the application runs or its archive is built
// (their JVMs paused at their start while the test fills it): the real dump cannot write its
// archive, and the builder leaves no marker; once the space has come back, the next start
// records again, the build after it publishes and the start after that maps. Every start as
// without the feature.
TEST_P(ClassDataSharingRuntimeTest, AFileSystemThatFillsDuringTheRunLeavesNoMarker) {
    const std::string cache = bundle.dir.mkdirs("small");
    // Room for a start to record (256 MiB free) until the test fills it.
    const SmallFileSystem small(cache, 300);
    if (!small.unavailable().empty()) {
        GTEST_SKIP() << "No small file system to fill: " << small.unavailable();
    }
    const std::string archiveDir = small.outside(cache + "/" + FileUtils::basename(dir()));
    const std::string fill = small.outside(cache + "/fill");
    const std::string paused = bundle.dir / "paused";
    const std::string pausing = "java-options=-XX:+UnlockDiagnosticVMOptions\n"
                                "java-options=-XX:+PauseAtStartup\n"
                                "java-options=-XX:PauseAtStartupFile=" +
                                paused + "\n";
    // One start in the file system's namespace, until the builder after it has ended too; at
    // each JVM's pause (the application's, then the dump's) `atPause` runs with the number of
    // the pause, and the JVM goes on. The number of pauses beside what the start gave.
    const auto start = [&](const std::function<void(int)>& atPause) {
        fs::remove(classLog());
        std::map<std::string, std::optional<std::string>> env = Bundle::realJvmEnvironment();
        env["XDG_CACHE_HOME"] = cache;
        const ChildProcess child = small.inside(bundle.command({}, env));
        ProcessResult result;
        std::atomic<bool> done(false);
        std::thread run([&] {
            result = child.run();
            done = true;
        });
        int pauses = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((!done || isRunning(bundle.executable)) &&
               std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(paused)) {
                atPause(pauses++);
                fs::remove(paused);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        run.join();
        EXPECT_FALSE(isRunning(bundle.executable));
        return std::make_pair(result, pauses);
    };
    const auto goOn = [](int) {};

    writeConfig(false, pausing);
    const auto [without, withoutPauses] = start(goOn);
    EXPECT_EQ(without.exitStatus, 3) << without.err;
    EXPECT_EQ(withoutPauses, 1);
    writeConfig(true, pausing);

    const struct Case {
        const char* name;
        int pause;      // at which the file system fills
        uintmax_t room; // what it leaves
    } cases[] = {
        // The class list still fits, and the bundle record, but no archive.
        {"while the application runs", 0, uintmax_t(1) << 20},
        {"while the archive is built", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(archiveDir);
        const auto [filled, filledPauses] = start([&](int pause) {
            if (pause == c.pause) {
                fillUp(fill, c.room);
            }
        });
        expectSame(filled, without);
        EXPECT_EQ(filledPauses, 2); // the application's JVM and the dump's
        EXPECT_GT(fs::file_size(fill), uintmax_t(250) << 20);
        EXPECT_EQ(filesEndingIn(archiveDir, ".failed"), std::vector<std::string>{});
        EXPECT_EQ(filesEndingIn(archiveDir, ".jsa"), std::vector<std::string>{});

        ASSERT_TRUE(fs::remove(fill));
        const auto [again, againPauses] = start(goOn);
        expectSame(again, without);
        EXPECT_EQ(againPauses, 2) << "the start recorded nothing";
        EXPECT_EQ(filesEndingIn(archiveDir, ".jsa").size(), 1u);
        const auto [mapped, mappedPauses] = start(goOn);
        expectSame(mapped, without);
        EXPECT_EQ(mappedPauses, 1);
        EXPECT_TRUE(mappedTheArchive());
    }
}

// Another user who may write above the cache: nothing is recorded, mapped or written there.
TEST_P(ClassDataSharingRuntimeTest, ACacheAnotherUserCanChangeIsNotUsed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "Needs root, to give a directory to another user";
    }
    const ProcessResult without = runWithout();
    const std::string shared = bundle.dir.mkdirs("shared");
    fs::permissions(shared, fs::perms::all);
    ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    const std::string cache = shared + "/cache";
    threeStartsAsWithout(without, {{"XDG_CACHE_HOME", cache}});
    EXPECT_FALSE(fs::exists(cache));

    // The user's own directory swapped for a link to one of the other user's.
    fs::remove_all(bundle.home);
    expectSame(run(), without);
    const std::string theirs = shared + "/theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    fs::remove_all(dir());
    fs::create_directory_symlink(theirs, dir());
    EXPECT_FALSE(threeStartsAsWithout(without));
    EXPECT_TRUE(fs::is_empty(theirs));
}

INSTANTIATE_TEST_SUITE_P(Runtimes, ClassDataSharingRuntimeTest, ::testing::ValuesIn(runtimes()),
                         [](const ::testing::TestParamInfo<Runtime>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = c == ' ' ? '_' : c;
                             }
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ClassDataSharingRuntimeTest);

} // namespace
