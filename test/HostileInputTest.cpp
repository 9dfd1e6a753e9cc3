// Hostile configurations, environments, command lines, bundle paths and runtime libraries, each
// given to the real launcher in a real bundle. Every case ends either in its documented
// failure (status 1 and exactly that one line on standard error) or in a normal launch with
// the exact command line, and never in a signal, a hang or partial output. The cases that the
// other whole-process suites share are in LaunchScenarios.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Bundle.h"
#include "LaunchScenarios.h"

namespace fs = std::filesystem;

namespace {

std::string binDir(const Bundle& bundle) {
    return bundle.root + "/Contents/MacOS";
}

// `size` pseudo-random bytes (always the same for a seed) without any byte of `excluded`.
std::string garbage(size_t size, unsigned seed, const std::string& excluded) {
    // The standard fixes what mt19937 yields for a seed, so taking its low eight bits gives the
    // same bytes with every library. A case that fails can be run again with the same input.
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size);
    while (text.size() < size) {
        const char c = static_cast<char>(random() & 0xff);
        // A refused byte is drawn again rather than skipped, so the text always reaches `size`.
        // `excluded` must leave at least one byte value, or the loop never ends.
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
        // Only a '[' that opens a line is changed, and by another single byte, so the size and the
        // line feeds stay as drawn. A '[' further along a line is kept, since it starts no header.
        if (text[i] == '[' && (i == 0 || text[i - 1] == '\n')) {
            text[i] = ']';
        }
    }
    // The final line feed makes whatever a case appends start a line of its own.
    return text + "\n";
}

// The length is given because the text holds a NUL byte: without it the string would end after the
// line feed, and NUL and '$' would no longer be excluded.
const std::string noLineFeedNulOrMacro("\n\0$", 3);

// A value naming every macro in turn, `names` names in all (to a multiple of three), and the
// text it expands to, each name replaced once by its directory.
std::pair<std::string, std::string> manyMacroNames(const Bundle& bundle, size_t names) {
    // Each repetition names three macros, so 100000 names give 33333 repetitions and 99999 names.
    const size_t times = names / 3;
    return {repeat("$APPDIR:$BINDIR|$ROOTDIR;", times),
            repeat(bundle.appDir + ":" + binDir(bundle) + "|" + bundle.root + ";", times)};
}

// Values naming each macro once; in every bundle they expand to the bundle's real paths.
ScenarioOutcome eachMacroOnce(const Bundle& bundle) {
    // The expected texts are joined from the bundle's paths and never expanded. In a bundle whose
    // own path holds `$APPDIR`, that name must therefore come out untouched, which fails if
    // replaced text is scanned again.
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

// A library search path of exactly `size` bytes that ends in `tail`.
std::string libraryPathOf(size_t size, const std::string& tail) {
    std::string value;
    for (int i = 0; value.size() < size; ++i) {
        value += "/opt/lib" + std::to_string(i) + ":";
    }
    // The loop stops at or past `size`, so the surplus is cut here, perhaps in the middle of an
    // entry. For 100000 and "/last", 99995 bytes are kept and 5 added. `tail` must not be longer
    // than `size`, or the unsigned subtraction wraps round.
    return value.substr(0, size - tail.size()) + tail;
}

// The standard descriptors as the runtime sees them: whatever was closed is /dev/null now.
std::map<std::string, std::string> standardDescriptorsOpen() {
    // A newly opened file takes the lowest free descriptor. If a closed one were not filled first,
    // a file opened later could become the runtime's standard input or output.
    return {{"fdmode-0", "r"}, {"fdmode-1", "w"}, {"fdmode-2", "w"}};
}

// A launch in which the child starts with `adjust` applied, and the runtime sees `saw`.
ScenarioOutcome launchIn(const Bundle& bundle, const std::function<void(ChildProcess&)>& adjust,
                         std::map<std::string, std::string> saw) {
    // The configuration is empty, so only the surroundings differ from a plain launch. Callers
    // that also need environment variables set them on the returned outcome.
    bundle.writeConfig("");
    ScenarioOutcome outcome = plainLaunch(bundle);
    outcome.surroundings = adjust;
    outcome.jvmSaw = std::move(saw);
    return outcome;
}

// The launcher started by `program` from `workingDir`, both relative to the bundle; whatever
// path it was started by, the bundle it finds and every path it hands on are the real ones.
ScenarioOutcome startedAs(const Bundle& bundle, const std::string& workingDir,
                          const std::string& program) {
    // The configuration names all three macros, so a bundle directory taken from the path as
    // typed, and not from the resolved one, shows up in the expected command line.
    ScenarioOutcome outcome = eachMacroOnce(bundle);
    outcome.workingDir = bundle.dir / workingDir;
    outcome.program = program;
    return outcome;
}

// Expects `message` for a configured runtime that exists only relative to the current directory.
// The launcher starts in `work`, where a usable library is planted, so a lookup made from there
// would launch instead of failing.
ScenarioOutcome withRuntime(const Bundle& bundle, const std::string& configured,
                            const std::string& message) {
    bundle.writeConfig("[Application]\napp.runtime=" + configured + "\n");
    // Where the current directory would have found a runtime, had it been asked.
    const fs::path decoy = bundle.dir / ("work/" + configured + "/Contents/Home/lib/libjli.dylib");
    // This also makes sure that `work` exists, which the launcher is started in. With `../jre` the
    // library lands beside `work`, where that path leads from the current directory.
    fs::create_directories(decoy.parent_path());
    fs::copy_file(STAND_IN_JLI, decoy);
    ScenarioOutcome outcome = failure(message);
    outcome.workingDir = bundle.dir / "work";
    return outcome;
}

// A Unix domain socket bound at `path`; left for the scratch directory's removal.
void bindSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // `sun_path` is a short fixed array, and the strict comparison leaves room for the closing NUL
    // byte that is copied with the path.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Closing the descriptor does not remove the name: the socket file stays in the directory for
    // the launcher to find.
    close(fd);
}

// Each function writes what its case needs into a fresh bundle and returns the expected outcome;
// it does not start the launcher itself. Where two texts follow the function, they name the bundle
// and the directories above it.
const LaunchScenario hostileCases[] = {
    {"BinaryGarbage", 0,
     [](const Bundle& b) {
         // Without any header the whole mebibyte lies outside every section, so nothing is set and
         // the launch is the plain one.
         b.writeConfig(garbageLines(1 << 20, 1));
         return plainLaunch(b);
     }},
    {"BinaryGarbageEndingInAnUnclosedHeader", 0,
     [](const Bundle& b) {
         const std::string lines = garbageLines(1 << 16, 2);
         const size_t count = static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
         // The excluded ']' keeps the header unclosed, and the excluded line feed keeps it on one
         // line.
         b.writeConfig(lines + "[" + garbage(4096, 3, "]\n"));
         return failure(parseError(b, count + 1));
     }},
    {"BinaryGarbageValuesReachTheJvmByteForByte", 0,
     [](const Bundle& b) {
         // A line feed would end the value, a NUL byte would end the argument, and a '$' could
         // begin a macro. Every other byte value may occur and must arrive unchanged.
         const std::string first = garbage(1 << 16, 4, noLineFeedNulOrMacro);
         const std::string second = garbage(1 << 16, 5, noLineFeedNulOrMacro);
         b.writeConfig("[Application]\napp.mainclass=" + first +
                       "\n[ArgOptions]\narguments=" + second + "\n");
         return launchWith(b, {}, {first, second});
     }},
    {"NulBytesInLines", 0,
     [](const Bundle& b) {
         using namespace std::string_literals;
         // NUL counts as an ordinary byte of a name, so `app.main\0jar`, `Java\0Options` and
         // `arguments\0` match nothing known and are dropped. Lines cut at the NUL would instead
         // make `[Java` an unclosed header. The `s` suffix keeps the bytes after each NUL in the
         // text.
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
    {"NulByteInAnUnclosedHeader", 0,
     [](const Bundle& b) {
         using namespace std::string_literals;
         b.writeConfig("\0\n[\0]\n[Appli\0cation\n"s);
         return failure(parseError(b, 3));
     }},
    {"TenMegabyteValue", 0,
     [](const Bundle& b) {
         // Sixteen bytes 655360 times make 10485760. The configuration has no final line feed, so
         // the last line must count without one.
         const std::string value = repeat("0123456789abcdef", 10 << 16);
         b.writeConfig("[Application]\napp.mainclass=" + value);
         return launchWith(b, {}, {value});
     }},
    {"TenMegabyteUnclosedHeader", 0,
     [](const Bundle& b) {
         b.writeConfig("; first line\n[" + repeat("Application", 1 << 20) + "\n");
         return failure(parseError(b, 2));
     }},
    {"AMillionSections", 0,
     [](const Bundle& b) {
         const char* const headers[] = {"[Application]", "[JavaOptions]",   "[ArgOptions]",
                                        "[application]", "[ Application ]", "[]"};
         const char* const properties[] = {
             "app.mainclass=main", "java-options=-Dopt=", "arguments=arg", "app.mainclass=bad"};
         std::string text;
         // The text comes to about 36 MB, so this one reservation holds it all.
         text.reserve(40u << 20);
         for (int i = 0; i < 1000000; ++i) {
             text += headers[i % 6];
             text += '\n';
             // Remainders 3 to 5, the headers that are not recognised, all share the last
             // property. The final index, 999999, has remainder 3: if `[application]` were
             // accepted, the main class would be bad999999.
             text += properties[std::min(i % 6, 3)] + std::to_string(i) + "\n";
         }
         b.writeConfig(text);
         // Each recognised section keeps only its last occurrence.
         return launchWith(b, {"-Dopt=999997"}, {"main999996", "arg999998"});
     }},
    {"AHundredThousandJavaOptions", 0,
     [](const Bundle& b) {
         std::string text = "[JavaOptions]\n";
         std::vector<std::string> options;
         for (int i = 0; i < 100000; ++i) {
             // Repeated options add up in the order written, unlike a repeated `app.mainclass` or
             // `app.runtime`, so the expected list grows along with the text.
             options.push_back("-Dp" + std::to_string(i) + "=" + std::to_string(i));
             text += "java-options=" + options.back() + "\n";
         }
         b.writeConfig(text);
         return launchWith(b, options, {});
     }},
    {"AHundredThousandMacroNamesInAValue", 0,
     [](const Bundle& b) {
         const auto [value, expanded] = manyMacroNames(b, 100000);
         b.writeConfig("[ArgOptions]\narguments=" + value + "\n");
         return launchWith(b, {}, {expanded});
     }},
    {"TextsThatOnlyLookLikeMacros", 0,
     [](const Bundle& b) {
         // A name matches wherever its letters stand, whatever follows: `$APPDIRX` becomes the
         // directory and an X, and `$BINDIRDIR` the directory and DIR. A '$' that begins no exact
         // name stays, as do names in other letter case.
         b.writeConfig("[ArgOptions]\narguments=$APPDI|$$APPDIR|$APPDIRX|$appdir|$ APPDIR|"
                       "$APP$BINDIRDIR|$ROOTDIR$\n");
         return launchWith(b, {},
                           {"$APPDI|$" + b.appDir + "|" + b.appDir + "X|$appdir|$ APPDIR|$APP" +
                            binDir(b) + "DIR|" + b.root + "$"});
     }},
    {"BundleDirectoryNamedAfterAppDir", 0, eachMacroOnce, "$APPDIR", ""},
    {"BundleDirectoryNamedAfterRootDir", 0, eachMacroOnce, "$ROOTDIR", ""},
    {"BundleDirectoryNamedAfterBinDir", 0, eachMacroOnce, "$BINDIR", ""},
    {"BundlePathFullOfMacroNames", 0, eachMacroOnce, repeat("$ROOTDIR", 25),
     repeat("$APPDIR", 30) + "/$BINDIR"},
    {"AHundredThousandMacroNamesInABundleNamedAfterThem", 0,
     [](const Bundle& b) {
         // Here every replacement brings in macro names of its own, from the bundle's path. They
         // must stay as they are, so the expected text still holds them.
         const auto [value, expanded] = manyMacroNames(b, 100000);
         b.writeConfig("[ArgOptions]\narguments=" + value + "\n");
         return launchWith(b, {}, {expanded});
     },
     "$APPDIR$ROOTDIR", "$BINDIR"},
    {"MacroNamesMultipliedWithinOnePass", 0,
     [](const Bundle& b) {
         // Each $APPDIR brings 124 $ROOTDIR names that the same pass would replace in turn.
         b.writeConfig("[ArgOptions]\narguments=" + repeat("$APPDIR:", 10000) + "\n");
         // Scanning the replacements again would meet 10000 times 124, or 1240000, further names,
         // each growing into a long path.
         return launchWith(b, {}, {repeat(b.appDir + ":", 10000)});
     },
     "Demo", repeat(repeat("$ROOTDIR", 31) + "/", 4)},
    {"CarriageReturnLineEnds", 0,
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
    {"ByteOrderMark", 0,
     [](const Bundle& b) {
         // The mark stands before the '[', so the first line is no header and the main class below
         // it belongs to no section. The next real header works as usual.
         b.writeConfig("\xEF\xBB\xBF[Application]\n"
                       "app.mainclass=lost\n"
                       "[ArgOptions]\n"
                       "arguments=kept\n");
         return launchWith(b, {}, {"kept"});
     }},
    {"ByteOrderMarkBeforeAnUnclosedHeader", 0,
     [](const Bundle& b) {
         // A line that does not begin with '[' cannot be an unclosed header, so this is no parse
         // error, unlike the same line without the mark.
         b.writeConfig("\xEF\xBB\xBF[Application\napp.mainclass=lost\n");
         return plainLaunch(b);
     }},
    {"RuntimeDirectoryOfAHundredThousandBytes", 0,
     [](const Bundle& b) {
         // The path is absolute and 100000 bytes long, more than the system accepts. The lookup
         // must fail, and the message must still give the path in full.
         const std::string runtime = "/" + repeat("r", 99999);
         b.writeConfig("[Application]\napp.runtime=" + runtime + "\n");
         return failure(noJvmIn(runtime));
     }},
    {"LibraryPathOfAHundredThousandBytes", 0,
     [](const Bundle& b) {
         // The list does not end in the app directory, so the launcher is expected to add it after
         // one more separator.
         const std::string inherited = libraryPathOf(100000, "/last");
         b.writeConfig("");
         ScenarioOutcome outcome = plainLaunch(b);
         outcome.env = {{"DYLD_LIBRARY_PATH", inherited}};
         outcome.jvmEnv = {{"DYLD_LIBRARY_PATH", inherited + ":" + b.appDir}};
         return outcome;
     }},
    {"LibraryPathOfAHundredThousandBytesEndingInTheAppDir", 0,
     [](const Bundle& b) {
         // The list already ends in the app directory as a whole entry, thanks to the leading
         // separator, so it must be handed on unchanged and not gain a second copy.
         const std::string inherited = libraryPathOf(100000, ":" + b.appDir);
         b.writeConfig("");
         ScenarioOutcome outcome = plainLaunch(b);
         outcome.env = {{"DYLD_LIBRARY_PATH", inherited}};
         outcome.jvmEnv = {{"DYLD_LIBRARY_PATH", inherited}};
         return outcome;
     }},
    {"LibraryPathOfAHundredThousandSeparators", 0,
     [](const Bundle& b) {
         // Empty entries are neither dropped nor merged: the runtime sees 100001 separators and
         // then the app directory.
         const std::string inherited(100000, ':');
         b.writeConfig("");
         ScenarioOutcome outcome = plainLaunch(b);
         outcome.env = {{"DYLD_LIBRARY_PATH", inherited}};
         outcome.jvmEnv = {{"DYLD_LIBRARY_PATH", inherited + ":" + b.appDir}};
         return outcome;
     }},
    {"ArgumentsArePassedOnByteForByte", 0,
     [](const Bundle& b) {
         b.writeConfig("[ArgOptions]\narguments=$APPDIR/default\n");
         // Typed arguments take the place of the configured one, so `$APPDIR/default` is not
         // expected anywhere. Macro names in them are left alone, and an empty argument still
         // counts as one.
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
         ScenarioOutcome outcome = launchWith(b, {}, typed);
         outcome.launcherArgs = typed;
         // The process serial number argument that macOS may add goes only into what the launcher
         // is given, not into what is expected: it must be dropped even from the middle of the
         // list.
         outcome.launcherArgs.insert(outcome.launcherArgs.begin() + 3, "-psn_0_1");
         return outcome;
     }},
    {"FiftyThousandArguments", 0,
     [](const Bundle& b) {
         b.writeConfig("");
         std::vector<std::string> typed;
         for (int i = 0; i < 50000; ++i) {
             // Each argument begins with a macro name, so expanding typed arguments by mistake
             // would alter all 50000 of them.
             typed.push_back("$APPDIR" + std::to_string(i));
         }
         ScenarioOutcome outcome = launchWith(b, {}, typed);
         outcome.launcherArgs = typed;
         return outcome;
     }},
    {"BundlePathWithSpacesAndNonAsciiBytes", 0,
     [](const Bundle& b) {
         b.writeConfig("[Application]\napp.classpath=$APPDIR/a b.jar\n[ArgOptions]\narguments="
                       "$ROOTDIR\n");
         // Spaces do not split a value, so the class path stays one argument. The bundle's path
         // holds bytes that are not valid UTF-8, and they must survive unconverted.
         return launchWith(b, {"-classpath", b.appDir + "/a b.jar"}, {b.root});
     },
     "D\xc3\xa9 mo \xff", "dir with spaces/\xe2\x80\x8b \xc3"},
    {"MissingConfigurationInABundlePathWithNonAsciiBytes", 0,
     [](const Bundle& b) { return failure(openingError(b, "No such file or directory")); },
     "D\xc3\xa9 mo \xff", "\x80 \x01"},
    {"StartedFromTheAppDirectory", 0,
     [](const Bundle& b) { return startedAs(b, "Demo.app/Contents/app", "../MacOS/Demo"); }},
    {"StartedFromTheRuntimeDirectory", 0,
     [](const Bundle& b) { return startedAs(b, "Demo.app/Contents/runtime", "../MacOS/Demo"); }},
    {"StartedAsDotSlash", 0,
     [](const Bundle& b) { return startedAs(b, "Demo.app/Contents/MacOS", "./Demo"); }},
    {"StartedByAPathWithDotsAndDoubledSeparators", 0,
     [](const Bundle& b) { return startedAs(b, "Demo.app", ".//Contents/app/../MacOS/./Demo"); }},
    {"StartedThroughALinkToTheMacOSDirectory", 0,
     [](const Bundle& b) {
         // Stepping up from the path as typed would look for the app directory under `elsewhere`,
         // which has none. The link has to be resolved first.
         b.dir.symlink("elsewhere/macos", b.root + "/Contents/MacOS");
         return startedAs(b, "elsewhere", "macos/Demo");
     }},
    {"StartedThroughALinkToTheBundle", 0,
     [](const Bundle& b) {
         // A relative link target is read from the link's own directory, so `../Demo.app` is the
         // bundle. The expected paths say Demo.app and never Linked.app.
         b.dir.symlink("elsewhere/Linked.app", "../Demo.app");
         return startedAs(b, "", b.dir / "elsewhere/Linked.app/Contents/MacOS/Demo");
     }},
    {"EmptyRuntimeIsTheDefaultOne", 0,
     [](const Bundle& b) {
         // The later line wins even though it is empty, and an empty runtime counts as none
         // configured. Keeping the first would end in a failure over /nowhere.
         b.writeConfig("[Application]\napp.runtime=/nowhere\napp.runtime=\n");
         return plainLaunch(b);
     }},
    {"RelativeRuntimeBesideTheConfiguration", 0,
     [](const Bundle& b) {
         b.writeConfig("[Application]\napp.runtime=jre\n");
         fs::create_directories(b.appDir + "/jre/Contents/Home/lib");
         fs::copy_file(STAND_IN_JLI, b.appDir + "/jre/Contents/Home/lib/libjli.dylib");
         ScenarioOutcome outcome = plainLaunch(b);
         // The launcher starts outside the app directory, in a place where this case puts no
         // `jre`, so the name has to be resolved from the configuration's directory.
         outcome.workingDir = b.dir.path();
         return outcome;
     }},
    {"RelativeRuntimeNeverInTheCurrentDirectory", 0,
     [](const Bundle& b) { return withRuntime(b, "jre", noJvmIn(b.appDir + "/jre")); }},
    {"RelativeRuntimeJoinedWithoutNormalising", 0,
     [](const Bundle& b) { return withRuntime(b, "../jre", noJvmIn(b.appDir + "/../jre")); }},
    {"ConfigurationIsALinkToADevice", 0,
     [](const Bundle& b) {
         // Reading this device never reaches an end, so the file's type must be checked through
         // the link before its contents are read. The link can be made only because no
         // configuration has been written yet.
         fs::create_symlink("/dev/zero", b.cfgPath);
         return failure(openingError(b, "Not a regular file"));
     }},
    {"ConfigurationIsASocket", 0,
     [](const Bundle& b) {
         // Opening a socket file fails in any case; the expected message shows that the reason
         // given is the file's type and not that failure.
         bindSocket(b.cfgPath);
         return failure(openingError(b, "Not a regular file"));
     }},
    {"RuntimeLibraryIsAFifoBeforeARealOne", 0,
     [](const Bundle& b) {
         b.writeConfig("");
         // The library has to go first, as a FIFO cannot be made under a name already in use.
         fs::remove(b.defaultRuntimeLibrary());
         b.dir.fifo("Demo.app/Contents/runtime/Contents/Home/lib/libjli.dylib");
         // Opening a FIFO to read waits for a writer that never comes. The search must pass over
         // it and go on to this second place.
         b.installRuntime(STAND_IN_JLI, "Contents/Home/lib/jli/libjli.dylib");
         return plainLaunch(b);
     }},
    {"RuntimeLibrariesAreAFifoAndADevice", 0,
     [](const Bundle& b) {
         fs::create_directories(b.root + "/Contents/runtime/Contents/Home/lib/jli");
         // The second place holds an endless device and the first, made below, a FIFO. Both must
         // be rejected by type, without waiting or reading, and the message names the runtime
         // directory rather than either file.
         fs::create_symlink("/dev/zero",
                            b.root + "/Contents/runtime/Contents/Home/lib/jli/libjli.dylib");
         return withRuntimeLibrary(
             b,
             [&b](const std::string&) {
                 b.dir.fifo("Demo.app/Contents/runtime/Contents/Home/lib/libjli.dylib");
             },
             noJvmIn(b.root + "/Contents/runtime"));
     }},
    {"SplashIsAFifo", 0,
     [](const Bundle& b) {
         // A splash image that is not a regular file is left off the command line, and the launch
         // goes on without waiting for the FIFO to gain a writer.
         b.dir.fifo("Demo.app/Contents/app/splash.png");
         b.writeConfig("[Application]\napp.splash=$APPDIR/splash.png\n");
         return plainLaunch(b);
     }},
    {"StandardInputClosed", 0,
     [](const Bundle& b) {
         return launchIn(
             b, [](ChildProcess& c) { c.closedDescriptors = {0}; }, standardDescriptorsOpen());
     }},
    {"StandardOutputClosed", 0,
     [](const Bundle& b) {
         return launchIn(
             b, [](ChildProcess& c) { c.closedDescriptors = {1}; }, standardDescriptorsOpen());
     }},
    {"AllStandardDescriptorsClosed", 0,
     [](const Bundle& b) {
         return launchIn(
             b,
             [](ChildProcess& c) {
                 // Filling the gaps in rising order gives 0 for reading, then 1 and 2 for writing.
                 c.closedDescriptors = {0, 1, 2};
             },
             standardDescriptorsOpen());
     }},
    {"TracingIntoAClosedPipe", 0,
     [](const Bundle& b) {
         // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process.
         // The trace must not do that, yet the runtime must find the signal neither ignored nor
         // blocked, so whatever guards the writing may not outlast it.
         ScenarioOutcome outcome = launchIn(b, [](ChildProcess& c) { c.stderrReaderGone = true; },
                                            {{"sigpipe-ignored", "0"}, {"sigpipe-blocked", "0"}});
         outcome.env = {{"KELVOR_DEBUG", "true"}};
         return outcome;
     }},
    {"FailingIntoAClosedPipe", 0,
     [](const Bundle& b) {
         // Both the trace and the failure line meet the closed pipe, and the launcher must still
         // end with its failure status and not by the signal.
         ScenarioOutcome outcome = failure(openingError(b, "No such file or directory"));
         outcome.env = {{"KELVOR_DEBUG", "true"}};
         outcome.surroundings = [](ChildProcess& c) { c.stderrReaderGone = true; };
         return outcome;
     }},
    {"StartedWithSigpipeIgnored", 0,
     [](const Bundle& b) {
         // An ignored signal stays ignored across exec, so the launcher starts with it that way
         // and must hand on that same setting, not the default.
         return launchIn(b, [](ChildProcess& c) { c.ignoredSignals = {SIGPIPE}; },
                         {{"sigpipe-ignored", "1"}, {"sigpipe-blocked", "0"}});
     }},
    {"TracingIntoAClosedPipeWithSigpipeBlocked", 0,
     [](const Bundle& b) {
         ScenarioOutcome outcome = launchIn(
             b,
             [](ChildProcess& c) {
                 c.stderrReaderGone = true;
                 // While blocked, a SIGPIPE raised by the trace stays pending and would strike as
                 // soon as the runtime unblocked it. The launcher must clear it, hence the
                 // expected `sigpipe-pending` of 0, and still leave the signal blocked as it was.
                 c.blockedSignals = {SIGPIPE};
             },
             {{"sigpipe-ignored", "0"}, {"sigpipe-blocked", "1"}, {"sigpipe-pending", "0"}});
         outcome.env = {{"KELVOR_DEBUG", "true"}};
         return outcome;
     }},
};

// The fixture holds no state: each case is a test of its own, so one failure does not keep the
// others from running.
class HostileInputTest : public ::testing::TestWithParam<LaunchScenario> {};

TEST_P(HostileInputTest, EndsInItsFailureOrItsLaunch) {
    expectScenario(GetParam());
}

// GoogleTest accepts only letters, digits and underscores in a generated name, and no name twice,
// so a new row's name has to keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, ::testing::ValuesIn(hostileCases), scenarioName);

} // namespace
