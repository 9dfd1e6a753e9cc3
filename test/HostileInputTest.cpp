// Hostile configurations, environments, command lines, bundle paths and runtime libraries, each
// given to the real launcher in a real bundle. Every case ends either in its documented
// failure (status 1 and exactly that one line on standard error) or in a normal launch with
// the exact command line, and never in a signal, a hang or partial output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Bundle.h"
#include "Patterns.h"

namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// What a case gives the launcher and what must come of it.
struct Outcome {
    std::vector<std::string> launcherArgs;
    Env env;
    std::string failure;                       // the one line on standard error; empty: a launch
    std::vector<std::string> jvmArgs;          // for a launch: what JLI_Launch receives
    std::map<std::string, std::string> jvmEnv; // for a launch: variables it sees, among others
    // How the launcher is started: the path it is started by (the executable's own by default),
    // from which directory (the test's own by default) and in which surroundings.
    std::string program;
    std::string workingDir;
    std::function<void(ChildProcess&)> surroundings;
    // For a launch: what the stand-in runtime saw besides the command line (descriptor modes,
    // SIGPIPE, its probe of the C interface), among others.
    std::map<std::string, std::string> jvmSaw;
    // For a failure in the loader's words: the pattern that the line matches (see Patterns.h).
    std::string failurePattern;
};

struct HostileCase {
    const char* name;
    std::string bundleName;
    std::string bundleParent;
    // Writes the configuration (and whatever else the case needs) into the bundle.
    std::function<Outcome(const Bundle&)> prepare;
};

std::string appPathArg(const Bundle& bundle) {
    return "-Dkelvor.app-path=" + bundle.executable;
}

std::string binDir(const Bundle& bundle) {
    return bundle.root + "/Contents/MacOS";
}

// A launch whose command line holds only the executable and its path property.
Outcome plainLaunch(const Bundle& bundle) {
    Outcome outcome;
    outcome.jvmArgs = {bundle.executable, appPathArg(bundle)};
    return outcome;
}

Outcome launchWith(const Bundle& bundle, const std::vector<std::string>& before,
                   const std::vector<std::string>& after) {
    Outcome outcome;
    outcome.jvmArgs = {bundle.executable};
    outcome.jvmArgs.insert(outcome.jvmArgs.end(), before.begin(), before.end());
    outcome.jvmArgs.push_back(appPathArg(bundle));
    outcome.jvmArgs.insert(outcome.jvmArgs.end(), after.begin(), after.end());
    return outcome;
}

Outcome failure(const std::string& message) {
    Outcome outcome;
    outcome.failure = message;
    return outcome;
}

std::string repeat(const std::string& text, size_t times) {
    std::string result;
    result.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// `size` pseudo-random bytes (always the same for a seed) without any byte of `excluded`.
std::string garbage(size_t size, unsigned seed, const std::string& excluded) {
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size);
    while (text.size() < size) {
        const char c = static_cast<char>(random() & 0xff);
        if (excluded.find(c) == std::string::npos) {
            text += c;
        }
    }
    return text;
}

// Garbage lines, none of which begins with '[' and so none of which is a section header.
std::string garbageLines(size_t size, unsigned seed) {
    std::string text = garbage(size, seed, "");
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[' && (i == 0 || text[i - 1] == '\n')) {
            text[i] = ']';
        }
    }
    return text + "\n";
}

const std::string noLineFeedNulOrMacro("\n\0$", 3);

// A value naming every macro in turn, `names` names in all (to a multiple of three), and the
// text it expands to, each name replaced once by its directory.
std::pair<std::string, std::string> manyMacroNames(const Bundle& bundle, size_t names) {
    const size_t times = names / 3;
    return {repeat("$APPDIR:$BINDIR|$ROOTDIR;", times),
            repeat(bundle.appDir + ":" + binDir(bundle) + "|" + bundle.root + ";", times)};
}

// Values naming each macro once; in every bundle they expand to the bundle's real paths.
Outcome eachMacroOnce(const Bundle& bundle) {
    bundle.writeConfig("[Application]\n"
                       "app.classpath=$APPDIR/a.jar\n"
                       "app.mainjar=$ROOTDIR/main.jar\n"
                       "[JavaOptions]\n"
                       "java-options=-Dbin=$BINDIR\n"
                       "[ArgOptions]\n"
                       "arguments=$APPDIR/x\n");
    return launchWith(bundle, {"-classpath", bundle.appDir + "/a.jar", "-Dbin=" + binDir(bundle)},
                      {"-jar", bundle.root + "/main.jar", bundle.appDir + "/x"});
}

Outcome withRuntimeLibrary(const Bundle& bundle,
                           const std::function<void(const std::string&)>& make,
                           const std::string& message) {
    bundle.writeConfig("");
    const std::string lib = bundle.defaultRuntimeLibrary();
    fs::remove(lib);
    make(lib);
    return failure(message);
}

// The runtime library made by `make` fails to load: `prefix`, then the loader's words.
Outcome withUnloadableLibrary(const Bundle& bundle,
                              const std::function<void(const std::string&)>& make,
                              const std::string& prefix, LoaderFailure failure) {
    Outcome outcome = withRuntimeLibrary(bundle, make, prefix);
    outcome.failurePattern =
        regexQuoted(prefix) + loaderErrorPattern(failure, bundle.defaultRuntimeLibrary());
    return outcome;
}

// A library search path of exactly `size` bytes that ends in `tail`.
std::string libraryPathOf(size_t size, const std::string& tail) {
    std::string value;
    for (int i = 0; value.size() < size; ++i) {
        value += "/opt/lib" + std::to_string(i) + ":";
    }
    return value.substr(0, size - tail.size()) + tail;
}

// The standard descriptors as the runtime sees them: whatever was closed is /dev/null now.
std::map<std::string, std::string> standardDescriptorsOpen() {
    return {{"fdmode-0", "r"}, {"fdmode-1", "w"}, {"fdmode-2", "w"}};
}

// A launch in which the child starts with `adjust` applied, and the runtime sees `saw`.
Outcome launchIn(const Bundle& bundle, const std::function<void(ChildProcess&)>& adjust,
                 std::map<std::string, std::string> saw) {
    bundle.writeConfig("");
    Outcome outcome = plainLaunch(bundle);
    outcome.surroundings = adjust;
    outcome.jvmSaw = std::move(saw);
    return outcome;
}

// The launcher started by `program` from `workingDir`, both relative to the bundle; whatever
// path it was started by, the bundle it finds and every path it hands on are the real ones.
Outcome startedAs(const Bundle& bundle, const std::string& workingDir, const std::string& program) {
    Outcome outcome = eachMacroOnce(bundle);
    outcome.workingDir = bundle.dir / workingDir;
    outcome.program = program;
    return outcome;
}

Outcome withRuntime(const Bundle& bundle, const std::string& configured,
                    const std::string& message) {
    bundle.writeConfig("[Application]\napp.runtime=" + configured + "\n");
    // Where the current directory would have found a runtime, had it been asked.
    const fs::path decoy = bundle.dir / ("work/" + configured + "/Contents/Home/lib/libjli.dylib");
    fs::create_directories(decoy.parent_path());
    fs::copy_file(STAND_IN_JLI, decoy);
    Outcome outcome = failure(message);
    outcome.workingDir = bundle.dir / "work";
    return outcome;
}

// A Unix domain socket bound at `path`; left for the scratch directory's removal.
void bindSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}

const HostileCase hostileCases[] = {
    {"BinaryGarbage", "Demo", "",
     [](const Bundle& b) {
         b.writeConfig(garbageLines(1 << 20, 1));
         return plainLaunch(b);
     }},
    {"BinaryGarbageEndingInAnUnclosedHeader", "Demo", "",
     [](const Bundle& b) {
         const std::string lines = garbageLines(1 << 16, 2);
         const size_t count = static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
         b.writeConfig(lines + "[" + garbage(4096, 3, "]\n"));
         return failure("Error parsing [" + b.cfgPath + "] file at " + std::to_string(count + 1) +
                        ": Missing ']' character");
     }},
    {"BinaryGarbageValuesReachTheJvmByteForByte", "Demo", "",
     [](const Bundle& b) {
         const std::string first = garbage(1 << 16, 4, noLineFeedNulOrMacro);
         const std::string second = garbage(1 << 16, 5, noLineFeedNulOrMacro);
         b.writeConfig("[Application]\napp.mainclass=" + first +
                       "\n[ArgOptions]\narguments=" + second + "\n");
         return launchWith(b, {}, {first, second});
     }},
    {"NulBytesInLines", "Demo", "",
     [](const Bundle& b) {
         using namespace std::string_literals;
         b.writeConfig("[Application]\0 after the bracket\n"s
                       "app.mainclass=kept\n"
                       "app.main\0jar=dropped\n"s
                       "\0\n"s
                       "[Java\0Options]\n"s
                       "java-options=-Xdropped\n"
                       "[ArgOptions]\n"
                       "arguments\0=dropped\n"s
                       "arguments=a\0b\n"s);
         // The runtime reads C texts: an argument ends at its first NUL byte.
         return launchWith(b, {}, {"kept", "a"});
     }},
    {"NulByteInAnUnclosedHeader", "Demo", "",
     [](const Bundle& b) {
         using namespace std::string_literals;
         b.writeConfig("\0\n[\0]\n[Appli\0cation\n"s);
         return failure("Error parsing [" + b.cfgPath + "] file at 3: Missing ']' character");
     }},
    {"TenMegabyteValue", "Demo", "",
     [](const Bundle& b) {
         const std::string value = repeat("0123456789abcdef", 10 << 16);
         b.writeConfig("[Application]\napp.mainclass=" + value);
         return launchWith(b, {}, {value});
     }},
    {"TenMegabyteUnclosedHeader", "Demo", "",
     [](const Bundle& b) {
         b.writeConfig("; first line\n[" + repeat("Application", 1 << 20) + "\n");
         return failure("Error parsing [" + b.cfgPath + "] file at 2: Missing ']' character");
     }},
    {"AMillionSections", "Demo", "",
     [](const Bundle& b) {
         const char* const headers[] = {"[Application]", "[JavaOptions]",   "[ArgOptions]",
                                        "[application]", "[ Application ]", "[]"};
         const char* const properties[] = {
             "app.mainclass=main", "java-options=-Dopt=", "arguments=arg", "app.mainclass=bad"};
         std::string text;
         text.reserve(40u << 20);
         for (int i = 0; i < 1000000; ++i) {
             text += headers[i % 6];
             text += '\n';
             text += properties[std::min(i % 6, 3)] + std::to_string(i) + "\n";
         }
         b.writeConfig(text);
         // Each recognised section keeps only its last occurrence.
         return launchWith(b, {"-Dopt=999997"}, {"main999996", "arg999998"});
     }},
    {"AHundredThousandJavaOptions", "Demo", "",
     [](const Bundle& b) {
         std::string text = "[JavaOptions]\n";
         std::vector<std::string> options;
         for (int i = 0; i < 100000; ++i) {
             options.push_back("-Dp" + std::to_string(i) + "=" + std::to_string(i));
             text += "java-options=" + options.back() + "\n";
         }
         b.writeConfig(text);
         return launchWith(b, options, {});
     }},
    {"AHundredThousandMacroNamesInAValue", "Demo", "",
     [](const Bundle& b) {
         const auto [value, expanded] = manyMacroNames(b, 100000);
         b.writeConfig("[ArgOptions]\narguments=" + value + "\n");
         return launchWith(b, {}, {expanded});
     }},
    {"TextsThatOnlyLookLikeMacros", "Demo", "",
     [](const Bundle& b) {
         b.writeConfig("[ArgOptions]\narguments=$APPDI|$$APPDIR|$APPDIRX|$appdir|$ APPDIR|"
                       "$APP$BINDIRDIR|$ROOTDIR$\n");
         return launchWith(b, {},
                           {"$APPDI|$" + b.appDir + "|" + b.appDir + "X|$appdir|$ APPDIR|$APP" +
                            binDir(b) + "DIR|" + b.root + "$"});
     }},
    {"BundleDirectoryNamedAfterAppDir", "$APPDIR", "", eachMacroOnce},
    {"BundleDirectoryNamedAfterRootDir", "$ROOTDIR", "", eachMacroOnce},
    {"BundleDirectoryNamedAfterBinDir", "$BINDIR", "", eachMacroOnce},
    {"BundlePathFullOfMacroNames", repeat("$ROOTDIR", 25), repeat("$APPDIR", 30) + "/$BINDIR",
     eachMacroOnce},
    {"AHundredThousandMacroNamesInABundleNamedAfterThem", "$APPDIR$ROOTDIR", "$BINDIR",
     [](const Bundle& b) {
         const auto [value, expanded] = manyMacroNames(b, 100000);
         b.writeConfig("[ArgOptions]\narguments=" + value + "\n");
         return launchWith(b, {}, {expanded});
     }},
    {"MacroNamesMultipliedWithinOnePass", "Demo", repeat(repeat("$ROOTDIR", 31) + "/", 4),
     [](const Bundle& b) {
         // Each $APPDIR brings 124 $ROOTDIR names that the same pass would replace in turn.
         b.writeConfig("[ArgOptions]\narguments=" + repeat("$APPDIR:", 10000) + "\n");
         return launchWith(b, {}, {repeat(b.appDir + ":", 10000)});
     }},
    {"ConfigurationPathIsADirectory", "Demo", "",
     [](const Bundle& b) {
         fs::create_directories(b.cfgPath);
         return failure("Error opening \"" + b.cfgPath + "\" file: Not a regular file");
     }},
    {"CarriageReturnLineEnds", "Demo", "",
     [](const Bundle& b) {
         b.writeConfig("[Application]\r\n"
                       "app.mainclass=demo.Main\r\n"
                       "app.classpath=$APPDIR/a.jar\r\n"
                       "[JavaOptions]\r\n"
                       "java-options=-Xmx1g\r\n"
                       "[ArgOptions]\r\n"
                       "arguments\r\n"
                       "arguments=x\r\n");
         // Headers still work; every value keeps its carriage return, and a line without '='
         // gets a name ending in one, which no property has.
         return launchWith(b, {"-classpath", b.appDir + "/a.jar\r", "-Xmx1g\r"},
                           {"demo.Main\r", "x\r"});
     }},
    {"ByteOrderMark", "Demo", "",
     [](const Bundle& b) {
         b.writeConfig("\xEF\xBB\xBF[Application]\n"
                       "app.mainclass=lost\n"
                       "[ArgOptions]\n"
                       "arguments=kept\n");
         return launchWith(b, {}, {"kept"});
     }},
    {"ByteOrderMarkBeforeAnUnclosedHeader", "Demo", "",
     [](const Bundle& b) {
         b.writeConfig("\xEF\xBB\xBF[Application\napp.mainclass=lost\n");
         return plainLaunch(b);
     }},
    {"RuntimeLibraryIsADirectory", "Demo", "",
     [](const Bundle& b) {
         return withRuntimeLibrary(
             b, [](const std::string& path) { fs::create_directories(path); },
             "Failed to find JVM in \"" + b.root + "/Contents/runtime\" directory.");
     }},
    {"RuntimeLibraryIsAnEmptyFile", "Demo", "",
     [](const Bundle& b) {
         const std::string lib = b.defaultRuntimeLibrary();
         return withUnloadableLibrary(
             b, [](const std::string& path) { std::ofstream{path}; },
             "dlopen(" + lib + ") failed. Error: ", LoaderFailure::EMPTY_FILE);
     }},
    {"RuntimeLibraryLacksJliLaunch", "Demo", "",
     [](const Bundle& b) {
         const std::string lib = b.defaultRuntimeLibrary();
         return withUnloadableLibrary(
             b, [](const std::string& path) { fs::copy_file(STAND_IN_JLI_WITHOUT_ENTRY, path); },
             "dlsym(" + lib + ", JLI_Launch) failed. Error: ", LoaderFailure::MISSING_SYMBOL);
     }},
    {"RuntimeLibraryIsADanglingLink", "Demo", "",
     [](const Bundle& b) {
         return withRuntimeLibrary(
             b, [](const std::string& path) { fs::create_symlink("nowhere", path); },
             "Failed to find JVM in \"" + b.root + "/Contents/runtime\" directory.");
     }},
    {"RuntimeDirectoryOfAHundredThousandBytes", "Demo", "",
     [](const Bundle& b) {
         const std::string runtime = "/" + repeat("r", 99999);
         b.writeConfig("[Application]\napp.runtime=" + runtime + "\n");
         return failure("Failed to find JVM in \"" + runtime + "\" directory.");
     }},
    {"LibraryPathOfAHundredThousandBytes", "Demo", "",
     [](const Bundle& b) {
         const std::string inherited = libraryPathOf(100000, "/last");
         b.writeConfig("");
         Outcome outcome = plainLaunch(b);
         outcome.env = {{"DYLD_LIBRARY_PATH", inherited}};
         outcome.jvmEnv = {{"DYLD_LIBRARY_PATH", inherited + ":" + b.appDir}};
         return outcome;
     }},
    {"LibraryPathOfAHundredThousandBytesEndingInTheAppDir", "Demo", "",
     [](const Bundle& b) {
         const std::string inherited = libraryPathOf(100000, ":" + b.appDir);
         b.writeConfig("");
         Outcome outcome = plainLaunch(b);
         outcome.env = {{"DYLD_LIBRARY_PATH", inherited}};
         outcome.jvmEnv = {{"DYLD_LIBRARY_PATH", inherited}};
         return outcome;
     }},
    {"LibraryPathOfAHundredThousandSeparators", "Demo", "",
     [](const Bundle& b) {
         const std::string inherited(100000, ':');
         b.writeConfig("");
         Outcome outcome = plainLaunch(b);
         outcome.env = {{"DYLD_LIBRARY_PATH", inherited}};
         outcome.jvmEnv = {{"DYLD_LIBRARY_PATH", inherited + ":" + b.appDir}};
         return outcome;
     }},
    {"ArgumentsArePassedOnByteForByte", "Demo", "",
     [](const Bundle& b) {
         b.writeConfig("[ArgOptions]\narguments=$APPDIR/default\n");
         const std::vector<std::string> typed = {"$APPDIR",
                                                 "$ROOTDIR/x",
                                                 "$BINDIR$APPDIR",
                                                 "\"double\" 'single' `back`",
                                                 "line\nbreak",
                                                 "\r",
                                                 "\t",
                                                 "\xff\xfe\x80\xc3(",
                                                 "",
                                                 "a=b",
                                                 "[Application]",
                                                 "; not a comment"};
         Outcome outcome = launchWith(b, {}, typed);
         outcome.launcherArgs = typed;
         outcome.launcherArgs.insert(outcome.launcherArgs.begin() + 3, "-psn_0_1");
         return outcome;
     }},
    {"FiftyThousandArguments", "Demo", "",
     [](const Bundle& b) {
         b.writeConfig("");
         std::vector<std::string> typed;
         for (int i = 0; i < 50000; ++i) {
             typed.push_back("$APPDIR" + std::to_string(i));
         }
         Outcome outcome = launchWith(b, {}, typed);
         outcome.launcherArgs = typed;
         return outcome;
     }},
    {"BundlePathWithSpacesAndNonAsciiBytes", "D\xc3\xa9 mo \xff",
     "dir with spaces/\xe2\x80\x8b \xc3",
     [](const Bundle& b) {
         b.writeConfig("[Application]\napp.classpath=$APPDIR/a b.jar\n[ArgOptions]\narguments="
                       "$ROOTDIR\n");
         return launchWith(b, {"-classpath", b.appDir + "/a b.jar"}, {b.root});
     }},
    {"MissingConfigurationInABundlePathWithNonAsciiBytes", "D\xc3\xa9 mo \xff", "\x80 \x01",
     [](const Bundle& b) {
         return failure("Error opening \"" + b.cfgPath + "\" file: No such file or directory");
     }},
    {"StartedFromTheAppDirectory", "Demo", "",
     [](const Bundle& b) { return startedAs(b, "Demo.app/Contents/app", "../MacOS/Demo"); }},
    {"StartedFromTheRuntimeDirectory", "Demo", "",
     [](const Bundle& b) { return startedAs(b, "Demo.app/Contents/runtime", "../MacOS/Demo"); }},
    {"StartedAsDotSlash", "Demo", "",
     [](const Bundle& b) { return startedAs(b, "Demo.app/Contents/MacOS", "./Demo"); }},
    {"StartedByAPathWithDotsAndDoubledSeparators", "Demo", "",
     [](const Bundle& b) { return startedAs(b, "Demo.app", ".//Contents/app/../MacOS/./Demo"); }},
    {"StartedThroughALinkToTheMacOSDirectory", "Demo", "",
     [](const Bundle& b) {
         b.dir.symlink("elsewhere/macos", b.root + "/Contents/MacOS");
         return startedAs(b, "elsewhere", "macos/Demo");
     }},
    {"StartedThroughALinkToTheBundle", "Demo", "",
     [](const Bundle& b) {
         b.dir.symlink("elsewhere/Linked.app", "../Demo.app");
         return startedAs(b, "", b.dir / "elsewhere/Linked.app/Contents/MacOS/Demo");
     }},
    {"EmptyRuntimeIsTheDefaultOne", "Demo", "",
     [](const Bundle& b) {
         b.writeConfig("[Application]\napp.runtime=/nowhere\napp.runtime=\n");
         return plainLaunch(b);
     }},
    {"RelativeRuntimeBesideTheConfiguration", "Demo", "",
     [](const Bundle& b) {
         b.writeConfig("[Application]\napp.runtime=jre\n");
         fs::create_directories(b.appDir + "/jre/Contents/Home/lib");
         fs::copy_file(STAND_IN_JLI, b.appDir + "/jre/Contents/Home/lib/libjli.dylib");
         Outcome outcome = plainLaunch(b);
         outcome.workingDir = b.dir.path();
         return outcome;
     }},
    {"RelativeRuntimeNeverInTheCurrentDirectory", "Demo", "",
     [](const Bundle& b) {
         return withRuntime(b, "jre", "Failed to find JVM in \"" + b.appDir + "/jre\" directory.");
     }},
    {"RelativeRuntimeJoinedWithoutNormalising", "Demo", "",
     [](const Bundle& b) {
         return withRuntime(b, "../jre",
                            "Failed to find JVM in \"" + b.appDir + "/../jre\" directory.");
     }},
    {"ConfigurationIsAFifo", "Demo", "",
     [](const Bundle& b) {
         b.dir.fifo("Demo.app/Contents/app/Demo.cfg");
         return failure("Error opening \"" + b.cfgPath + "\" file: Not a regular file");
     }},
    {"ConfigurationIsALinkToADevice", "Demo", "",
     [](const Bundle& b) {
         fs::create_symlink("/dev/zero", b.cfgPath);
         return failure("Error opening \"" + b.cfgPath + "\" file: Not a regular file");
     }},
    {"ConfigurationIsASocket", "Demo", "",
     [](const Bundle& b) {
         bindSocket(b.cfgPath);
         return failure("Error opening \"" + b.cfgPath + "\" file: Not a regular file");
     }},
    {"RuntimeLibraryIsAFifoBeforeARealOne", "Demo", "",
     [](const Bundle& b) {
         b.writeConfig("");
         fs::remove(b.defaultRuntimeLibrary());
         b.dir.fifo("Demo.app/Contents/runtime/Contents/Home/lib/libjli.dylib");
         b.installRuntime(STAND_IN_JLI, "Contents/Home/lib/jli/libjli.dylib");
         return plainLaunch(b);
     }},
    {"RuntimeLibrariesAreAFifoAndADevice", "Demo", "",
     [](const Bundle& b) {
         fs::create_directories(b.root + "/Contents/runtime/Contents/Home/lib/jli");
         fs::create_symlink("/dev/zero",
                            b.root + "/Contents/runtime/Contents/Home/lib/jli/libjli.dylib");
         return withRuntimeLibrary(
             b,
             [&b](const std::string&) {
                 b.dir.fifo("Demo.app/Contents/runtime/Contents/Home/lib/libjli.dylib");
             },
             "Failed to find JVM in \"" + b.root + "/Contents/runtime\" directory.");
     }},
    {"SplashIsAFifo", "Demo", "",
     [](const Bundle& b) {
         b.dir.fifo("Demo.app/Contents/app/splash.png");
         b.writeConfig("[Application]\napp.splash=$APPDIR/splash.png\n");
         return plainLaunch(b);
     }},
    {"StandardInputClosed", "Demo", "",
     [](const Bundle& b) {
         return launchIn(
             b, [](ChildProcess& c) { c.closedDescriptors = {0}; }, standardDescriptorsOpen());
     }},
    {"StandardOutputClosed", "Demo", "",
     [](const Bundle& b) {
         return launchIn(
             b, [](ChildProcess& c) { c.closedDescriptors = {1}; }, standardDescriptorsOpen());
     }},
    {"AllStandardDescriptorsClosed", "Demo", "",
     [](const Bundle& b) {
         return launchIn(
             b,
             [](ChildProcess& c) {
                 c.closedDescriptors = {0, 1, 2};
             },
             standardDescriptorsOpen());
     }},
    {"TracingIntoAClosedPipe", "Demo", "",
     [](const Bundle& b) {
         Outcome outcome = launchIn(b, [](ChildProcess& c) { c.stderrReaderGone = true; },
                                    {{"sigpipe-ignored", "0"}, {"sigpipe-blocked", "0"}});
         outcome.env = {{"KELVOR_DEBUG", "true"}};
         return outcome;
     }},
    {"FailingIntoAClosedPipe", "Demo", "",
     [](const Bundle& b) {
         Outcome outcome =
             failure("Error opening \"" + b.cfgPath + "\" file: No such file or directory");
         outcome.env = {{"KELVOR_DEBUG", "true"}};
         outcome.surroundings = [](ChildProcess& c) { c.stderrReaderGone = true; };
         return outcome;
     }},
    {"StartedWithSigpipeIgnored", "Demo", "",
     [](const Bundle& b) {
         return launchIn(b, [](ChildProcess& c) { c.ignoredSignals = {SIGPIPE}; },
                         {{"sigpipe-ignored", "1"}, {"sigpipe-blocked", "0"}});
     }},
    {"TracingIntoAClosedPipeWithSigpipeBlocked", "Demo", "",
     [](const Bundle& b) {
         Outcome outcome = launchIn(
             b,
             [](ChildProcess& c) {
                 c.stderrReaderGone = true;
                 c.blockedSignals = {SIGPIPE};
             },
             {{"sigpipe-ignored", "0"}, {"sigpipe-blocked", "1"}, {"sigpipe-pending", "0"}});
         outcome.env = {{"KELVOR_DEBUG", "true"}};
         return outcome;
     }},
    {"CInterfaceGivenNullArguments", "Demo", "",
     [](const Bundle& b) {
         Outcome outcome = launchIn(b, [](ChildProcess&) {},
                                    {{"probe-null-table-null-handle", "1"},
                                     {"probe-null-handle", "1"},
                                     {"probe-null-handle-slots", "0"},
                                     {"probe-null-handle-size", "-7"},
                                     {"probe-valid-slots", "3"},
                                     {"probe-valid-size", "49"},
                                     {"probe-start-null-block", "-1"},
                                     {"probe-start-null-entry", "-1"},
                                     {"probe-start-valid", "0"},
                                     {"probe-launch-calls", "1"}});
         outcome.env = {{"STAND_IN_JLI_PROBE", "c-interface"}};
         return outcome;
     }},
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

// Where two long lists first differ, kept short: the lists here run to megabytes.
std::string firstDifference(const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual) {
    const auto shorten = [](const std::string& text) {
        return ::testing::PrintToString(text.size() > 200 ? text.substr(0, 200) + "..." : text);
    };
    for (size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        if (i >= expected.size() || i >= actual.size() || expected[i] != actual[i]) {
            return "sizes " + std::to_string(expected.size()) + " and " +
                   std::to_string(actual.size()) + "; at " + std::to_string(i) + " expected " +
                   (i < expected.size() ? shorten(expected[i]) : "nothing") + ", got " +
                   (i < actual.size() ? shorten(actual[i]) : "nothing");
        }
    }
    return "";
}

class HostileInputTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInputTest, EndsAsDocumented) {
    const HostileCase& c = GetParam();
    const Bundle bundle(c.bundleName, c.bundleParent);
    bundle.installRuntime(STAND_IN_JLI);
    const Outcome expected = c.prepare(bundle);
    ChildProcess child =
        bundle.command(expected.launcherArgs, expected.env, expected.program, expected.workingDir);
    if (expected.surroundings) {
        expected.surroundings(child);
    }
    const ProcessResult r = child.run();
    ASSERT_FALSE(r.timedOut) << "still running after " << Bundle::runTimeout.count() << " s";
    ASSERT_EQ(r.termSignal, 0) << r.err.substr(0, 4096);
    EXPECT_EQ(r.out, "");
    const JliRecord record = bundle.record();
    const bool tracing = expected.env.count("KELVOR_DEBUG") != 0;
    if (!expected.failure.empty()) {
        ASSERT_EQ(expected.failure.find('\n'), std::string::npos);
        EXPECT_EQ(r.exitStatus, 1);
        if (!child.stderrReaderGone && expected.failurePattern.empty()) {
            EXPECT_EQ(r.err, expected.failure + "\n");
        } else if (!child.stderrReaderGone) {
            EXPECT_TRUE(std::regex_match(r.err, std::regex(expected.failurePattern + "\n")))
                << r.err;
        }
        EXPECT_EQ(record.calls.size(), 0u);
        return;
    }
    EXPECT_EQ(r.exitStatus, 0);
    if (!tracing) {
        EXPECT_EQ(r.err, "");
    }
    ASSERT_EQ(record.calls.size(), 1u);
    const JliCall& call = record.calls[0];
    EXPECT_EQ(firstDifference(expected.jvmArgs, call.args), "");
    for (const auto& [name, value] : expected.jvmEnv) {
        EXPECT_EQ(call.envValue(name), value) << name;
    }
    EXPECT_EQ(call.openFdNumbers(), (std::vector<int>{0, 1, 2}))
        << ::testing::PrintToString(call.openFds);
    for (const auto& [name, value] : expected.jvmSaw) {
        const auto seen = call.fields.find(name);
        EXPECT_EQ(seen == call.fields.end() ? "(not recorded)" : seen->second, value) << name;
    }
    if (expected.jvmSaw.count("fdmode-0")) {
        for (const int fd : child.closedDescriptors) {
            EXPECT_EQ(call.openFds.at(fd), "/dev/null") << fd;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, ::testing::ValuesIn(hostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
