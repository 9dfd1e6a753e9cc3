// applauncher-check as a command: its options, the targets it takes, and how it ends when its
// surroundings fail it (special files, a closed or full output, its own failure).
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CheckTool.h"
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

const std::string startingCfg = "[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n";

void writeInfoPlist(const Bundle& bundle, const std::string& executable) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string(executable.c_str()));
    char* bin = nullptr;
    uint32_t size = 0;
    plist_to_bin(dict, &bin, &size);
    plist_free(dict);
    std::ofstream(bundle.root + "/Contents/Info.plist", std::ios::binary).write(bin, size);
    std::free(bin);
}

// Gives the bundle a launcher named `name` with its configuration, in place of Demo.
void renameLauncher(const Bundle& bundle, const std::string& name) {
    fs::rename(bundle.executable, bundle.root + "/Contents/MacOS/" + name);
    fs::rename(bundle.cfgPath, bundle.appDir + "/" + name + ".cfg");
}

TEST(CheckCommandLineTest, HelpAndVersion) {
    ProcessResult r = runCheck({"--help"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.rfind("Usage: applauncher-check [--json] [--load] ", 0), 0u);
    EXPECT_NE(r.out.find("--load"), std::string::npos);
    EXPECT_EQ(r.err, "");
    r = runCheck({"--version"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "applauncher-check " APPLAUNCHER_VERSION "\n");
    r = runCheck({"--bogus", "x"});
    EXPECT_EQ(r.exitStatus, 64);
    EXPECT_EQ(r.err.rfind("applauncher-check: unknown option --bogus\nUsage: ", 0), 0u);
}

// Whatever names the application, the launcher and configuration found are the same that
// macOS would start and the launcher would read.
TEST(CheckCommandLineTest, TargetsNameTheLauncherMacOSWouldStart) {
    struct Case {
        const char* name;
        std::function<void(const Bundle&)> prepare;
        std::function<std::string(const Bundle&)> target;
        std::string launcher; // relative to the bundle root
        int status;
    } cases[] = {
        {"the bundle", nullptr, [](const Bundle& b) { return b.root + "/"; }, "Contents/MacOS/Demo",
         0},
        {"the launcher", nullptr, [](const Bundle& b) { return b.executable; },
         "Contents/MacOS/Demo", 0},
        {"the configuration", nullptr, [](const Bundle& b) { return b.cfgPath; },
         "Contents/MacOS/Demo", 0},
        {"the bundle through ..", nullptr, [](const Bundle& b) { return b.root + "/Contents/.."; },
         "Contents/MacOS/Demo", 0},
        {"a link to the bundle", nullptr,
         [](const Bundle& b) {
             const std::string link = b.dir / "link.app";
             fs::create_directory_symlink(b.root, link);
             return link;
         },
         "Contents/MacOS/Demo", 0},
        {"CFBundleExecutable",
         [](const Bundle& b) {
             renameLauncher(b, "Real");
             writeInfoPlist(b, "Real");
             fs::copy_file(b.root + "/Contents/MacOS/Real", b.root + "/Contents/MacOS/Other");
         },
         [](const Bundle& b) { return b.root; }, "Contents/MacOS/Real", 0},
        {"the only executable", [](const Bundle& b) { renameLauncher(b, "Only"); },
         [](const Bundle& b) { return b.root; }, "Contents/MacOS/Only", 0},
        {"no launcher at all", [](const Bundle& b) { fs::remove(b.executable); },
         [](const Bundle& b) { return b.root; }, "Contents/MacOS/Demo", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bundle bundle;
        prepareStartingBundle(bundle);
        bundle.writeConfig(startingCfg);
        if (c.prepare) {
            c.prepare(bundle);
        }
        const ProcessResult r = runCheck({"--json", c.target(bundle)});
        EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
        const nlohmann::json report = nlohmann::json::parse(r.out);
        const std::string launcher = bundle.root + "/" + c.launcher;
        EXPECT_EQ(report["launcher"].get<std::string>(), launcher);
        EXPECT_EQ(report["configuration"].get<std::string>(),
                  bundle.appDir + "/" + fs::path(launcher).filename().string() + ".cfg");
        // The configuration is checked, with or without a launcher.
        EXPECT_EQ(report["jvmCommandLine"].get<std::vector<std::string>>().size(), 5u);
    }
}

// A target that does not exist, or cannot be looked up, is a mistake on the command line: one
// line on standard error with the system's reason, and no report about a made-up bundle.
TEST(CheckCommandLineTest, TargetThatCannotBeLookedUpIsAUsageError) {
    const TempDir dir;
    dir.symlink("loop.app", "loop.app");
    for (const std::string target : {"Nope.app", "loop.app", "Nope.app/"}) {
        SCOPED_TRACE(target);
        ChildProcess child;
        child.args = {APPLAUNCHER_CHECK, target};
        child.workingDir = dir.path();
        const ProcessResult r = child.run();
        EXPECT_EQ(r.exitStatus, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "applauncher-check: " + target + ": " +
                             (target == "loop.app" ? "Too many levels of symbolic links"
                                                   : "No such file or directory") +
                             "\n");
    }
}

// "/" is no bundle and no launcher: the report is about "/" itself, not about the current
// directory.
TEST(CheckCommandLineTest, RootIsReportedAsRoot) {
    const TempDir dir;
    ChildProcess child;
    child.args = {APPLAUNCHER_CHECK, "--json", "/"};
    child.workingDir = dir.path();
    const ProcessResult r = child.run();
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["launcher"].get<std::string>(), "/");
    EXPECT_EQ(report["warnings"].at(0)["message"].get<std::string>(),
              "the launcher \"/\" is no executable file, so the app cannot start; make it "
              "executable (chmod +x)");
}

TEST(CheckCommandLineTest, MissingLauncherIsAnErrorAndTheConfigurationIsStillChecked) {
    const Bundle bundle;
    prepareStartingBundle(bundle);
    bundle.writeConfig(startingCfg + "app.mainclas=x\n");
    fs::remove(bundle.executable);
    const ProcessResult r = runCheck({bundle.root});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.out.find("warning: line 4: dropped, unknown property name: \"app.mainclas\"; did "
                         "you mean \"app.mainclass\"?\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("error: the launcher \"" + bundle.executable +
                         "\" does not exist; its configuration is checked all the same\n"),
              std::string::npos);
    // The library is still judged, on its own.
    EXPECT_NE(r.out.find("  loads: yes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Result: will not start (1 error, 1 warning, 0 notes)\n"),
              std::string::npos)
        << r.out;
}

// A FIFO would block whoever opens it: the configuration, launcher and library are read only
// when they are regular files.
TEST(CheckCommandLineTest, SpecialFilesAreNeverOpened) {
    const Bundle bundle;
    prepareStartingBundle(bundle);
    fs::remove(bundle.executable);
    bundle.dir.fifo("Demo.app/Contents/MacOS/Demo");
    bundle.dir.fifo("Demo.app/Contents/app/Demo.cfg");
    const ProcessResult r = runCheck({"--json", bundle.root});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 1);
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["error"].get<std::string>(),
              "Error opening \"" + bundle.cfgPath + "\" file: Not a regular file");
    EXPECT_EQ(report["warnings"].at(0)["kind"].get<std::string>(), "launcher-not-executable");
}

TEST(CheckCommandLineTest, ArgumentsWithInvisibleBoundsAreQuoted) {
    const Bundle bundle;
    prepareStartingBundle(bundle);
    bundle.writeConfig(startingCfg);
    const ProcessResult r = runCheck({bundle.root, "--", "", " lead", "trail ", "in side"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("  demo.Main\n  \"\"\n  \" lead\"\n  \"trail \"\n  in side\nResult: "),
              std::string::npos)
        << r.out;
}

// The exit status of the tool with its standard output made by `redirect` (a shell word).
int statusWithOutput(const Bundle& bundle, const std::string& redirect) {
    ChildProcess child;
    child.args = {"/bin/sh", "-c", "exec \"$0\" \"$1\" " + redirect, APPLAUNCHER_CHECK,
                  bundle.root};
    const ProcessResult r = child.run();
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_NE(r.err.find("applauncher-check: cannot write the report: "), std::string::npos)
        << r.err;
    return r.exitStatus;
}

// A reader that has gone away (| head) and a full disk are failed writes, status 74; the
// tool is never killed by SIGPIPE.
TEST(CheckCommandLineTest, FailedWritesEndWithStatus74) {
    const Bundle bundle;
    prepareStartingBundle(bundle);
    bundle.writeConfig(startingCfg);
    EXPECT_EQ(statusWithOutput(bundle, ">/dev/full"), 74);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]); // no reader: every write fails with EPIPE, or kills the writer by SIGPIPE
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        execl(APPLAUNCHER_CHECK, APPLAUNCHER_CHECK, bundle.root.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status));
    EXPECT_EQ(WEXITSTATUS(status), 74);
}

// The exit status of the tool with `launcherArgs` when its reader takes the first line of the
// report and goes away, as `| head -1` does.
int statusWhenTheReaderLeavesAfterOneLine(const Bundle& bundle,
                                          const std::vector<std::string>& launcherArgs) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::vector<std::string> args = {APPLAUNCHER_CHECK, bundle.root, "--"};
    args.insert(args.end(), launcherArgs.begin(), launcherArgs.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        execv(APPLAUNCHER_CHECK, argv.data());
        _exit(127);
    }
    close(fds[1]);
    char byte = 0;
    while (read(fds[0], &byte, 1) == 1 && byte != '\n') {
    }
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status));
    return WEXITSTATUS(status);
}

// Whether a reader that leaves early fails the write depends on how much of the report is still
// to come: a short report is written whole before the reader sees its first line, so the status
// is the check's own; one longer than the pipe holds is cut off, and the status is 74.
TEST(CheckCommandLineTest, AReaderLeavingEarlyFailsOnlyAReportThatOutlastsThePipe) {
    const Bundle bundle;
    prepareStartingBundle(bundle);
    bundle.writeConfig(startingCfg);
    EXPECT_EQ(statusWhenTheReaderLeavesAfterOneLine(bundle, {}), 0);
    EXPECT_EQ(statusWhenTheReaderLeavesAfterOneLine(
                  bundle, std::vector<std::string>(32, std::string(16384, 'a'))),
              74);
}

// A library too large for the memory the tool may take: the allocation fails inside the check,
// which ends in one message and status 70, never an abort. Sanitizers need more address space
// than the limit leaves.
TEST(CheckCommandLineTest, OwnFailureEndsWithStatus70) {
#ifdef KELVOR_SANITIZE
    GTEST_SKIP() << "an address-space limit and the sanitizers' shadow memory exclude each other";
#endif
    const Bundle bundle;
    prepareStartingBundle(bundle);
    bundle.writeConfig(startingCfg);
    fs::resize_file(bundle.defaultRuntimeLibrary(), 400u << 20); // sparse: no disk space taken
    ChildProcess child;
    child.args = {"/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" \"$1\"", APPLAUNCHER_CHECK,
                  bundle.root};
    const ProcessResult r = child.run();
    EXPECT_EQ(r.exitStatus, 70);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "applauncher-check: the check itself failed: Unknown error\n");
}

} // namespace
