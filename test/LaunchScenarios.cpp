#include "LaunchScenarios.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "Patterns.h"

namespace fs = std::filesystem;

std::string appPathArg(const Bundle& bundle) {
    return "-Dkelvor.app-path=" + bundle.executable;
}

// The launcher itself comes first, then `before`, the app path option, and `after`. With before
// {"-Xss1m"} and after {"x"} the expected list is the executable, -Xss1m,
// -Dkelvor.app-path=<executable>, x. An argument on the wrong side of the app path therefore fails
// the comparison, which is by position.
ScenarioOutcome launchWith(const Bundle& bundle, const std::vector<std::string>& before,
                           const std::vector<std::string>& after) {
    ScenarioOutcome outcome;
    outcome.launches = 1;
    outcome.jvmArgs = {bundle.executable};
    outcome.jvmArgs.insert(outcome.jvmArgs.end(), before.begin(), before.end());
    outcome.jvmArgs.push_back(appPathArg(bundle));
    outcome.jvmArgs.insert(outcome.jvmArgs.end(), after.begin(), after.end());
    return outcome;
}

ScenarioOutcome plainLaunch(const Bundle& bundle) {
    return launchWith(bundle, {}, {});
}

// Adds the final newline itself, so `message` must come without one. Neither launches nor jvmArgs
// is set here; a caller that expects the runtime to be reached has to set them.
ScenarioOutcome failure(const std::string& message) {
    ScenarioOutcome outcome;
    outcome.exitStatus = 1;
    outcome.err = message + "\n";
    return outcome;
}

std::string openingError(const Bundle& bundle, const std::string& reason) {
    return "Error opening \"" + bundle.cfgPath + "\" file: " + reason;
}

std::string parseError(const Bundle& bundle, size_t line) {
    return "Error parsing [" + bundle.cfgPath + "] file at " + std::to_string(line) +
           ": Missing ']' character";
}

std::string noJvmIn(const std::string& directory) {
    return "Failed to find JVM in \"" + directory + "\" directory.";
}

// Replaces the installed runtime library with whatever `make` puts at the same path, and expects
// the launch to fail with `message`. The runtime must already be installed, so that its directory
// exists for `make` to write into.
ScenarioOutcome withRuntimeLibrary(const Bundle& bundle,
                                   const std::function<void(const std::string&)>& make,
                                   const std::string& message) {
    bundle.writeConfig("");
    const std::string lib = bundle.defaultRuntimeLibrary();
    // The path has to be free before `make` runs: copying a file, making a directory and making a
    // link there would each fail with the old library still in place.
    fs::remove(lib);
    make(lib);
    return failure(message);
}

namespace {

// Every property of [Application] that reaches the command line, each list property and
// option given twice.
ScenarioOutcome everyProperty(const Bundle& bundle, const std::vector<std::string>& typed) {
    // The splash file has to exist, because an app.splash that names a missing file is dropped
    // (see MissingSplashIsDropped) and -splash: would then not appear.
    std::ofstream(bundle.appDir + "/splash.png") << "png";
    // The repeated properties behave differently. The second app.mainjar replaces the first, each
    // app.modulepath gives a --module-path pair of its own, and the app.classpath values are
    // joined with a colon into one -classpath. app.version and app.memory are there to show that
    // they add nothing to the command line.
    bundle.writeConfig("[Application]\n"
                       "app.mainjar=$APPDIR/first.jar\n"
                       "app.mainjar=$APPDIR/main.jar\n"
                       "app.mainclass=demo.Main\n"
                       "app.mainmodule=demo/demo.Main\n"
                       "app.modulepath=$APPDIR/mods\n"
                       "app.modulepath=$ROOTDIR/more mods\n"
                       "app.classpath=$APPDIR/a.jar\n"
                       "app.classpath=$BINDIR/b.jar\n"
                       "app.splash=$APPDIR/splash.png\n"
                       "app.version=1.0\n"
                       "app.memory=512\n"
                       "[JavaOptions]\n"
                       "java-options=-Xmx512m\n"
                       "java-options=-Dkey=a value\n"
                       "[ArgOptions]\n"
                       "arguments=--verbose\n"
                       "arguments=$APPDIR\n");
    const std::string& app = bundle.appDir;
    // The order is fixed by the launcher and not by the file: the module comes first, then the
    // main class, then -jar, although app.mainjar is written first in the configuration.
    std::vector<std::string> after = {"-m", "demo/demo.Main", "demo.Main", "-jar",
                                      app + "/main.jar"};
    // Typed arguments replace the configured ones as a whole. With none typed, --verbose and the
    // expanded $APPDIR are expected; with {"a", "$APPDIR"} typed, just those two are, and the
    // typed $APPDIR stays unexpanded.
    const std::vector<std::string> arguments =
        typed.empty() ? std::vector<std::string>{"--verbose", app} : typed;
    after.insert(after.end(), arguments.begin(), arguments.end());
    ScenarioOutcome outcome =
        launchWith(bundle,
                   {"--module-path", app + "/mods", "--module-path", bundle.root + "/more mods",
                    "-classpath", app + "/a.jar:" + bundle.root + "/Contents/MacOS/b.jar",
                    "-splash:" + app + "/splash.png", "-Xmx512m", "-Dkey=a value"},
                   after);
    // The same list goes to the launcher as its input, so the expectation above and the real
    // command cannot drift apart.
    outcome.launcherArgs = typed;
    return outcome;
}

// The arguments of JLI_Launch that never change.
const std::map<std::string, std::string> fixedJliArguments = {
    {"argv-terminated", "1"}, {"jargc", "0"},      {"jargv", "null"},  {"appclassc", "0"},
    {"appclassv", "null"},    {"fullversion", ""}, {"dotversion", ""}, {"same-version-text", "1"},
    {"pname", "java"},        {"lname", "java"},   {"javaargs", "0"},  {"cpwildcard", "0"},
    {"javaw", "0"},           {"ergo", "0"},
};

// What the stand-in's probe of the C interface gets back from each call it makes.
const std::map<std::string, std::string> cInterfaceProbeResults = {
    {"probe-null-table-null-handle", "1"},
    {"probe-null-handle", "1"},
    {"probe-null-handle-slots", "0"},
    {"probe-null-handle-size", "-7"},
    {"probe-valid-slots", "3"},
    {"probe-valid-size", "49"},
    {"probe-start-null-block", "-1"},
    {"probe-start-null-entry", "-1"},
    {"probe-start-valid", "0"},
    {"probe-launch-calls", "1"},
};

// The runtime calls back into the launcher once, so two calls are recorded. expectOutcome holds
// both against the same jvmArgs, which means the second launch must build exactly the command line
// of the first. `how` is "same" or "thread".
ScenarioOutcome reentered(const Bundle& bundle, const std::string& how) {
    ScenarioOutcome outcome = everyProperty(bundle, {"first-arg"});
    outcome.env = {{"STAND_IN_JLI_REENTER", how}};
    outcome.launches = 2;
    outcome.reentryStatuses = {0};
    return outcome;
}

// Whatever nonzero status the runtime returns, the launcher is expected to exit with 1: the
// scenarios pass 1, 2, 255 and -1. The runtime was reached, so the call is still recorded and its
// arguments are checked as for a plain launch.
ScenarioOutcome launchReturning(const Bundle& bundle, const std::string& status) {
    bundle.writeConfig("");
    ScenarioOutcome outcome = plainLaunch(bundle);
    outcome.env = {{"STAND_IN_JLI_STATUS", status}};
    outcome.exitStatus = 1;
    outcome.err = "Failed to launch JVM\n";
    return outcome;
}

// The runtime library made by `make` fails to load: the failed call, then the loader's words.
ScenarioOutcome withUnloadableLibrary(const Bundle& bundle,
                                      const std::function<void(const std::string&)>& make,
                                      LoaderFailure failure) {
    const std::string lib = bundle.defaultRuntimeLibrary();
    // A library without the entry point loads and fails at the symbol lookup, so its message names
    // dlsym; the other kinds fail already in dlopen.
    const std::string prefix = failure == LoaderFailure::MISSING_SYMBOL
                                   ? "dlsym(" + lib + ", JLI_Launch) failed. Error: "
                                   : "dlopen(" + lib + ") failed. Error: ";
    // The loader's own words vary, so the err set here is only the fixed part. Once errPattern is
    // filled in below, expectStandardError matches that and ignores err.
    ScenarioOutcome outcome = withRuntimeLibrary(bundle, make, prefix);
    // The prefix holds parentheses, dots and a path, which a regular expression would read as
    // operators, so it is quoted. The pattern must also cover the final newline, since the whole
    // text has to match.
    outcome.errPattern =
        regexQuoted(prefix) + loaderErrorPattern(failure, bundle.defaultRuntimeLibrary()) + "\n";
    return outcome;
}

// Takes the outcome by value and returns it, so that a scenario can add the status to a freshly
// built outcome in a single expression.
ScenarioOutcome withCheckStatus(ScenarioOutcome outcome, int status) {
    outcome.checkStatus = status;
    return outcome;
}

// Each entry gives a name, its tags and the prepare function; the last entry also sets a bundle
// name and a parent directory. A lambda runs only once its bundle exists, so it may both change
// files and read paths. An entry with tags 0 is left out of every selection that asks for a tag.
const std::vector<LaunchScenario> scenarios = {
    {"EveryPropertyInItsFixedOrder", MEMCHECK | CHECK_TOOL,
     [](const Bundle& b) {
         ScenarioOutcome outcome = everyProperty(b, {});
         outcome.jvmSaw = fixedJliArguments;
         outcome.checkStatus = 2;
         return outcome;
     }},
    {"TypedArgumentsAfterEveryProperty", MEMCHECK,
     [](const Bundle& b) {
         return everyProperty(b, {"a", "$APPDIR"});
     }},
    {"EveryPropertyTraced", MEMCHECK,
     [](const Bundle& b) {
         // With tracing on, standard error is not compared; the case shows that tracing leaves the
         // command line and the exit status as they were.
         ScenarioOutcome outcome = everyProperty(b, {"a"});
         outcome.env = {{"KELVOR_DEBUG", "true"}};
         return outcome;
     }},
    {"ReentryOnTheSameThread", MEMCHECK, [](const Bundle& b) { return reentered(b, "same"); }},
    {"ReentryOnAnotherThread", MEMCHECK, [](const Bundle& b) { return reentered(b, "thread"); }},
    {"ReentryThatFails", MEMCHECK,
     [](const Bundle& b) {
         ScenarioOutcome outcome = launchReturning(b, "2");
         // Added to the environment and not assigned over it, because launchReturning has already
         // stored the status the runtime must return. Both launches then fail: the message appears
         // twice, and the inner launch reports 1 to the runtime, not the runtime's own 2.
         outcome.env["STAND_IN_JLI_REENTER"] = "thread";
         outcome.err = "Failed to launch JVM\nFailed to launch JVM\n";
         outcome.launches = 2;
         outcome.reentryStatuses = {1};
         return outcome;
     }},
    {"EmptyConfigurationGivesOnlyTheLauncherAndItsPath", CHECK_TOOL,
     [](const Bundle& b) {
         b.writeConfig("");
         return withCheckStatus(plainLaunch(b), 1);
     }},
    // Serial numbers are dropped, everything else passed on as typed (bytes above 127: see
    // ArgumentsArePassedOnByteForByte of the hostile inputs, which the report cannot show).
    {"TypedArgumentsReplaceTheConfiguredOnes", CHECK_TOOL,
     [](const Bundle& b) {
         b.writeConfig("[ArgOptions]\narguments=$APPDIR/default\narguments=two\n");
         // None of these may be altered or lost: the empty string is still an argument, and -PSN_1
         // stays because only the lower-case spelling is taken for a serial number.
         const std::vector<std::string> handedOn = {"a",      "$APPDIR",     "",
                                                    "-PSN_1", "line\nbreak", "\"quoted\""};
         ScenarioOutcome outcome = launchWith(b, {}, handedOn);
         outcome.launcherArgs = handedOn;
         // Inserted into the input after handedOn was used for the expectation, so the serial
         // number is typed but must not reach the runtime.
         outcome.launcherArgs.insert(outcome.launcherArgs.begin(), "-psn_0_1234");
         return withCheckStatus(outcome, 1);
     }},
    // Only serial numbers: nothing is handed on, so the configured arguments stay.
    {"OnlySerialNumbersKeepTheConfiguredArguments", CHECK_TOOL,
     [](const Bundle& b) {
         b.writeConfig("[ArgOptions]\narguments=$APPDIR/default\narguments=two\n");
         ScenarioOutcome outcome = launchWith(b, {}, {b.appDir + "/default", "two"});
         outcome.launcherArgs = {"-psn_0_1"};
         return withCheckStatus(outcome, 1);
     }},
    {"MissingSplashIsDropped", CHECK_TOOL,
     [](const Bundle& b) {
         b.writeConfig("[Application]\napp.splash=$APPDIR/none.png\n");
         return withCheckStatus(plainLaunch(b), 1);
     }},
    // Each value keeps its carriage return; a repeated [JavaOptions] without a property leaves
    // the option of the first, and [Launcher] is no section the launcher reads.
    {"CarriageReturnsAndARepeatedSection", CHECK_TOOL,
     [](const Bundle& b) {
         b.writeConfig("[Application]\r\napp.mainclass=demo.Main\r\n[JavaOptions]\n"
                       "java-options=-Xss1m\n[JavaOptions]\n[Launcher]\napp.splash=x\n");
         // The header [Application] is itself followed by a carriage return and must still open
         // its section, or demo.Main would be missing here.
         ScenarioOutcome outcome = launchWith(b, {"-Xss1m"}, {"demo.Main\r", "x"});
         outcome.launcherArgs = {"x"};
         return withCheckStatus(outcome, 1);
     }},
    {"NoConfigurationFile", MEMCHECK | CHECK_TOOL,
     [](const Bundle& b) {
         ScenarioOutcome outcome =
             withCheckStatus(failure(openingError(b, "No such file or directory")), 1);
         outcome.checkFindings = {{"error: the launcher reads the configuration named after its "
                                   "executable, \"" +
                                       b.cfgPath +
                                       "\", which does not exist; the application directory "
                                       "holds no .cfg file",
                                   "error: " + openingError(b, "No such file or directory")}};
         return outcome;
     }},
    {"UnclosedSectionHeader", MEMCHECK | CHECK_TOOL,
     [](const Bundle& b) {
         b.writeConfig("; comment\n\n[Application]\napp.name=x\n[JavaOptions\njava-options=-X\n");
         ScenarioOutcome outcome = withCheckStatus(failure(parseError(b, 5)), 1);
         outcome.checkFindings = {{"warning: line 4: dropped, unknown property name: \"app.name\"",
                                   "error: " + parseError(b, 5)}};
         return outcome;
     }},
    {"ConfigurationIsADirectory", MEMCHECK,
     [](const Bundle& b) {
         fs::create_directories(b.cfgPath);
         return failure(openingError(b, "Not a regular file"));
     }},
    {"ConfigurationIsAFifo", MEMCHECK,
     [](const Bundle& b) {
         // The path is spelled out relative to the test directory and must name the same file as
         // b.cfgPath, so this scenario cannot take a bundle name or parent of its own without
         // changing it.
         b.dir.fifo("Demo.app/Contents/app/Demo.cfg");
         return failure(openingError(b, "Not a regular file"));
     }},
    {"NoRuntime", MEMCHECK | CHECK_TOOL,
     [](const Bundle& b) {
         b.writeConfig("");
         // expectScenario installs a runtime before it calls prepare, so the case has to remove it
         // again.
         fs::remove_all(b.root + "/Contents/runtime");
         ScenarioOutcome outcome =
             withCheckStatus(failure(noJvmIn(b.root + "/Contents/runtime")), 1);
         outcome.checkFindings = {{"error: nothing to run: no app.mainclass, app.mainjar or "
                                   "app.mainmodule, and no main class, -jar or -m in java-options",
                                   "error: the bundle has no Contents/runtime: the packager "
                                   "bundles a runtime there, or names one with app.runtime",
                                   "error: " + noJvmIn(b.root + "/Contents/runtime")}};
         return outcome;
     }},
    {"ConfiguredRuntimeWithoutALibrary", CHECK_TOOL,
     [](const Bundle& b) {
         // Nothing creates the jre directory. The installed Contents/runtime is still there, yet
         // the error names jre alone: a configured runtime is not replaced by the bundled one.
         b.writeConfig("[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n"
                       "app.runtime=$ROOTDIR/jre\n");
         const std::string jre = b.root + "/jre";
         ScenarioOutcome outcome = withCheckStatus(failure(noJvmIn(jre)), 1);
         outcome.checkFindings = {{"error: no launcher library in the runtime directory \"" + jre +
                                       "\"; tried " + jre + "/Contents/Home/lib/libjli.dylib, " +
                                       jre + "/Contents/Home/lib/jli/libjli.dylib",
                                   "error: " + noJvmIn(jre)}};
         return outcome;
     }},
    {"RuntimeLibraryLacksJliLaunch", MEMCHECK,
     [](const Bundle& b) {
         return withUnloadableLibrary(
             b, [](const std::string& path) { fs::copy_file(STAND_IN_JLI_WITHOUT_ENTRY, path); },
             LoaderFailure::MISSING_SYMBOL);
     }},
    {"RuntimeLibraryIsNotALibrary", MEMCHECK,
     [](const Bundle& b) {
         return withUnloadableLibrary(
             b, [](const std::string& path) { std::ofstream(path) << std::string(200, 'x'); },
             LoaderFailure::NOT_A_LIBRARY);
     }},
    {"RuntimeLibraryIsAnEmptyFile", 0,
     [](const Bundle& b) {
         // The braces matter: std::ofstream(path); as a statement would declare a variable named
         // path. The temporary creates the file and closes it again with nothing written.
         return withUnloadableLibrary(
             b, [](const std::string& path) { std::ofstream{path}; }, LoaderFailure::EMPTY_FILE);
     }},
    // Only a regular file counts as a candidate: a directory there is passed over.
    {"RuntimeLibraryIsADirectory", 0,
     [](const Bundle& b) {
         return withRuntimeLibrary(
             b, [](const std::string& path) { fs::create_directories(path); },
             noJvmIn(b.root + "/Contents/runtime"));
     }},
    {"RuntimeLibraryIsADanglingLink", 0,
     [](const Bundle& b) {
         // The link exists but its target does not, so the case ends like a missing library, with
         // no attempt to load it.
         return withRuntimeLibrary(
             b, [](const std::string& path) { fs::create_symlink("nowhere", path); },
             noJvmIn(b.root + "/Contents/runtime"));
     }},
    {"JliLaunchReturns1", 0, [](const Bundle& b) { return launchReturning(b, "1"); }},
    {"JliLaunchReturnsMinus1", 0, [](const Bundle& b) { return launchReturning(b, "-1"); }},
    {"JliLaunchReturns255", MEMCHECK, [](const Bundle& b) { return launchReturning(b, "255"); }},
    {"CInterfaceGivenNullArguments", 0,
     [](const Bundle& b) {
         // The launch itself is an ordinary one that succeeds. The results of the probe come back
         // as fields of the recorded call, which expectCall compares by name through jvmSaw.
         b.writeConfig("");
         ScenarioOutcome outcome = plainLaunch(b);
         outcome.env = {{"STAND_IN_JLI_PROBE", "c-interface"}};
         outcome.jvmSaw = cInterfaceProbeResults;
         return outcome;
     }},
    {"CInterfaceGivenNullArgumentsTraced", MEMCHECK,
     [](const Bundle& b) {
         b.writeConfig("");
         ScenarioOutcome outcome = plainLaunch(b);
         outcome.env = {{"STAND_IN_JLI_PROBE", "c-interface"}, {"KELVOR_DEBUG", "true"}};
         outcome.jvmSaw = cInterfaceProbeResults;
         return outcome;
     }},
    {"RelativeRuntimeOutsideTheAppDirectory", MEMCHECK,
     [](const Bundle& b) {
         b.writeConfig("[Application]\napp.runtime=../runtime\n");
         return plainLaunch(b);
     }},
    {"BundleNameWithSpacesAndNonAsciiBytes", 0,
     [](const Bundle& b) {
         // Passing $APPDIR on puts the bundle's path, with its spaces and non-ASCII bytes, on the
         // command line a second time, beside the app path option.
         b.writeConfig("[ArgOptions]\narguments=$APPDIR\n");
         return launchWith(b, {}, {b.appDir});
     },
     "Dé mo", "dir with spaces"},
};

// Where two long lists first differ, kept short: the lists of some cases run to megabytes.
std::string firstDifference(const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual) {
    // Cuts the text before it is printed, so a huge argument costs at most 200 bytes and the dots,
    // apart from quoting and escapes.
    const auto shorten = [](const std::string& text) {
        return ::testing::PrintToString(text.size() > 200 ? text.substr(0, 200) + "..." : text);
    };
    // Runs to the longer of the two lists, so that a missing or surplus tail counts as a
    // difference. For {"a", "b"} against {"a"} the result is: sizes 2 and 1; at 1 expected "b",
    // got nothing. The size tests come first in the condition and guard the indexing after them.
    for (size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        if (i >= expected.size() || i >= actual.size() || expected[i] != actual[i]) {
            return "sizes " + std::to_string(expected.size()) + " and " +
                   std::to_string(actual.size()) + "; at " + std::to_string(i) + " expected " +
                   (i < expected.size() ? shorten(expected[i]) : "nothing") + ", got " +
                   (i < actual.size() ? shorten(actual[i]) : "nothing");
        }
    }
    // Equal lists give an empty string, which is what expectCall compares with.
    return "";
}

void expectCall(const ScenarioOutcome& expected, const JliCall& call, const ChildProcess& child) {
    EXPECT_EQ(firstDifference(expected.jvmArgs, call.args), "");
    // Only the variables a scenario names are compared; others in the runtime's environment are
    // ignored. The same holds for the fields in jvmSaw below.
    for (const auto& [name, value] : expected.jvmEnv) {
        EXPECT_EQ(call.envValue(name), value) << name;
    }
    // Nothing the launcher opened (configuration file, library) is still open when the
    // runtime takes over.
    EXPECT_EQ(call.openFdNumbers(), (std::vector<int>{0, 1, 2}))
        << ::testing::PrintToString(call.openFds);
    for (const auto& [name, value] : expected.jvmSaw) {
        const auto seen = call.fields.find(name);
        // A field the runtime did not record shows up as a readable mismatch, and the end iterator
        // is not dereferenced.
        EXPECT_EQ(seen == call.fields.end() ? "(not recorded)" : seen->second, value) << name;
    }
    // For scenarios that ask for the mode of descriptor 0, each standard descriptor the child was
    // started without must have been opened on /dev/null by the time the runtime is called.
    if (expected.jvmSaw.count("fdmode-0")) {
        for (const int fd : child.closedDescriptors) {
            EXPECT_EQ(call.openFds.at(fd), "/dev/null") << fd;
        }
    }
}

} // namespace

// The reference stays valid for the whole run. The list is filled during static initialisation,
// whose order between source files is not fixed, so do not call this from another file's static
// initialiser.
const std::vector<LaunchScenario>& launchScenarios() {
    return scenarios;
}

// A scenario must carry all the bits asked for: MEMCHECK | CHECK_TOOL selects those tagged with
// both, not with either. With tags 0 the condition holds for every scenario. The order of the list
// is kept.
std::vector<LaunchScenario> launchScenariosTagged(unsigned tags) {
    std::vector<LaunchScenario> result;
    std::copy_if(scenarios.begin(), scenarios.end(), std::back_inserter(result),
                 [tags](const LaunchScenario& s) { return (s.tags & tags) == tags; });
    return result;
}

void expectStandardError(const ScenarioOutcome& expected, const std::string& err) {
    if (expected.env.count("KELVOR_DEBUG") != 0) {
        return; // a trace holds addresses and line numbers
    }
    if (expected.errPattern.empty()) {
        EXPECT_EQ(err, expected.err);
    } else {
        // regex_match needs the pattern to cover the whole text, so any extra output before or
        // after the expected message fails.
        EXPECT_TRUE(std::regex_match(err, std::regex(expected.errPattern))) << err;
    }
    // A failure before the runtime is called is one plain line.
    if (expected.exitStatus != 0 && expected.launches == 0) {
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
}

// Expects the bundle to be prepared already. The ASSERT checks return from this function at once,
// so a launcher that hangs or dies from a signal is reported as that, without a trail of failures
// that follow from it.
void expectOutcome(const Bundle& bundle, const ScenarioOutcome& expected) {
    ChildProcess child =
        bundle.command(expected.launcherArgs, expected.env, expected.program, expected.workingDir);
    // Runs last before the start, so it can change anything about the child that the command set
    // up.
    if (expected.surroundings) {
        expected.surroundings(child);
    }
    const ProcessResult r = child.run();
    ASSERT_FALSE(r.timedOut) << "still running after " << Bundle::runTimeout.count() << " s";
    ASSERT_EQ(r.termSignal, 0) << r.err.substr(0, 4096);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitStatus, expected.exitStatus) << r.err.substr(0, 4096);
    // With the reader of standard error gone there is no text to compare; the exit status and the
    // recorded calls still count.
    if (!child.stderrReaderGone) {
        expectStandardError(expected, r.err);
    }
    const JliRecord record = bundle.record();
    // For an expected failure before the runtime this is the proof that it was not called; the
    // loop below then has nothing to check.
    ASSERT_EQ(record.calls.size(), expected.launches);
    for (const JliCall& call : record.calls) {
        expectCall(expected, call, child);
    }
    EXPECT_EQ(record.reentryStatuses, expected.reentryStatuses);
}

// The runtime goes in before prepare is called, because several scenarios remove or replace it.
// prepare in turn finishes before expectOutcome starts the launcher, so the launcher sees the
// final files.
void expectScenario(const LaunchScenario& scenario, const std::string& launcher) {
    const Bundle bundle(scenario.bundleName, scenario.bundleParent, launcher);
    bundle.installRuntime(STAND_IN_JLI);
    expectOutcome(bundle, scenario.prepare(bundle));
}

// GoogleTest finds this by its name and argument type, and prints the scenario's name in place of
// the object's raw bytes.
void PrintTo(const LaunchScenario& scenario, std::ostream* os) {
    *os << scenario.name;
}

// GoogleTest makes this part of the test's name, so scenario names must be unique, not empty, and
// made of ASCII letters, digits and underscores only.
std::string scenarioName(const ::testing::TestParamInfo<LaunchScenario>& info) {
    return info.param.name;
}
