// The start of the runtime through jvmLauncherStartJvm, with a fake JLI_Launch in the test
// process: the block and the fixed arguments it hands over, its status, and the pairs it sets
// first. Its debug lines are watched on a child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LauncherDataRecord.h"
#include "SavedEnvironment.h"
#include "Texts.h"
#include "applauncher/JvmLauncherLib.h"

namespace {

// JNI defines jboolean as an unsigned 8-bit type; declaring it here gives the fake matching
// parameters without jni.h.
typedef unsigned char jboolean;

// Everything the fake JLI_Launch saw, and what it returns.
struct JliCall {
    int calls = 0;
    // The numbers start at -1, which no test expects in them, so a field the fake never filled
    // cannot pass for a real 0.
    int argc = -1;
    char** argv = nullptr;
    // Copies of the texts, while argv keeps the pointer for an identity check. Repeated calls
    // append here and to env without clearing.
    std::vector<std::string> argTexts;
    bool argvEndsWithNull = false;
    int jargc = -1;
    const char** jargv = nullptr;
    int appclassc = -1;
    const char** appclassv = nullptr;
    const char* fullversion = nullptr;
    const char* dotversion = nullptr;
    std::string fullversionText;
    std::string pname;
    std::string lname;
    int javaargs = -1;
    int cpwildcard = -1;
    int javaw = -1;
    int32_t ergo = -1;
    std::vector<std::optional<std::string>> env; // the watched variables at the call
};
// Global because the fake is reached through a bare address, which carries no state; SetUp resets
// these three variables before each test.
JliCall jli;
std::vector<const char*> watched;
int jliResult = 0;

// The address travels as void*, which drops type checking, so this signature has to be kept in
// step by hand with the function type that jvmLauncherStartJvm calls through.
int fakeJliLaunch(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                  const char** appclassv, const char* fullversion, const char* dotversion,
                  const char* pname, const char* lname, jboolean javaargs, jboolean cpwildcard,
                  jboolean javaw, int32_t ergo) {
    ++jli.calls;
    jli.argc = argc;
    jli.argv = argv;
    for (int i = 0; i < argc; ++i) {
        jli.argTexts.push_back(jvmLauncherArrayEntry(argv, i));
    }
    // Reads the entry just past the counted ones: with argc 3 that is index 3, where an argv ends
    // with null.
    jli.argvEndsWithNull = jvmLauncherArrayEntry(argv, argc) == nullptr;
    jli.jargc = jargc;
    jli.jargv = jargv;
    jli.appclassc = appclassc;
    jli.appclassv = appclassv;
    jli.fullversion = fullversion;
    jli.dotversion = dotversion;
    // A null pointer cannot become a std::string, and the marker keeps it apart from an empty
    // text, which is what the tests expect for fullversion.
    jli.fullversionText = fullversion ? fullversion : "<null>";
    jli.pname = pname ? pname : "<null>";
    jli.lname = lname ? lname : "<null>";
    jli.javaargs = javaargs;
    jli.cpwildcard = cpwildcard;
    jli.javaw = javaw;
    jli.ergo = ergo;
    // Reading the variables here, not after jvmLauncherStartJvm returns, is what proves that the
    // pairs were set before the runtime was called.
    for (const char* name : watched) {
        jli.env.push_back(SavedEnvironment::get(name));
    }
    return jliResult;
}

void* fakeJliAddress() {
    return reinterpret_cast<void*>(&fakeJliLaunch);
}

class StartJvmTest : public ::testing::Test {
protected:
    void SetUp() override {
        jli = JliCall();
        watched.clear();
        jliResult = 0;
        unsetenv("KELVOR_DEBUG");
    }
    SavedEnvironment saved{{"KELVOR_DEBUG", "KELVOR_TEST_A", "KELVOR_TEST_B", "KELVOR_TEST_C"}};
};

TEST_F(StartJvmTest, PassesTheBlockAndTheFixedArgumentsToJliLaunch) {
    const Block block = createBlock({"/r/lib/libjli.dylib", {"/A/Hello", "-jar", "app.jar"}, {}});
    ASSERT_TRUE(block);
    EXPECT_EQ(jvmLauncherStartJvm(block.get(), fakeJliAddress()), 0);
    ASSERT_EQ(jli.calls, 1);
    EXPECT_EQ(jli.argc, 3);
    EXPECT_EQ(jli.argv, block->args);
    EXPECT_EQ(jli.argTexts, (std::vector<std::string>{"/A/Hello", "-jar", "app.jar"}));
    EXPECT_TRUE(jli.argvEndsWithNull);
    EXPECT_EQ(jli.jargc, 0);
    EXPECT_EQ(jli.jargv, nullptr);
    EXPECT_EQ(jli.appclassc, 0);
    EXPECT_EQ(jli.appclassv, nullptr);
    EXPECT_EQ(jli.fullversionText, "");
    // Both are const char*, so this compares addresses: one string has to serve for both versions.
    EXPECT_EQ(jli.dotversion, jli.fullversion);
    EXPECT_EQ(jli.pname, "java");
    EXPECT_EQ(jli.lname, "java");
    EXPECT_EQ(jli.javaargs, 0);
    EXPECT_EQ(jli.cpwildcard, 0);
    EXPECT_EQ(jli.javaw, 0);
    EXPECT_EQ(jli.ergo, 0);
}

TEST_F(StartJvmTest, ReturnsWhatJliLaunchReturns) {
    const Block block = createBlock(threeArgumentsAndAPair);
    ASSERT_TRUE(block);
    // Status -1 is also what a refused block gives, so the value alone cannot show that the
    // runtime was called; the count of 4 calls below does.
    for (const int status : {0, 1, -1, 42}) {
        SCOPED_TRACE(status);
        jliResult = status;
        EXPECT_EQ(jvmLauncherStartJvm(block.get(), fakeJliAddress()), status);
    }
    EXPECT_EQ(jli.calls, 4);
}

TEST_F(StartJvmTest, SetsThePairsBeforeTheCallReplacingOldValues) {
    setenv("KELVOR_TEST_A", "old", 1);
    unsetenv("KELVOR_TEST_B");
    unsetenv("KELVOR_TEST_C");
    watched = {"KELVOR_TEST_A", "KELVOR_TEST_B", "KELVOR_TEST_C"};
    const Block block = createBlock(
        {"/r/libjli.dylib",
         {"/A/Hello"},
         {{"KELVOR_TEST_A", "new"}, {"KELVOR_TEST_B", ""}, {"KELVOR_TEST_C", "x=y z"}}});
    ASSERT_TRUE(block);
    EXPECT_EQ(jvmLauncherStartJvm(block.get(), fakeJliAddress()), 0);
    // An empty value still has to create the variable: B must read as "", not nullopt. The third
    // value shows that an equals sign and a space inside a value arrive unchanged.
    const std::vector<std::optional<std::string>> expected = {"new", "", "x=y z"};
    EXPECT_EQ(jli.env, expected);
}

// The pairs a Jvm recorded are set one after the other: a name given twice keeps its later
// value, and a name the C library refuses stops none of the pairs behind it.
TEST_F(StartJvmTest, SetsThePairsInTheirOrderPastARefusedName) {
    setenv("KELVOR_TEST_A", "old", 1);
    unsetenv("KELVOR_TEST_B");
    unsetenv("KELVOR_TEST_C");
    watched = {"KELVOR_TEST_A", "KELVOR_TEST_B", "KELVOR_TEST_C"};
    const Block block = createBlock({"/r/libjli.dylib",
                                     {"/A/Hello"},
                                     {{"KELVOR_TEST_A", "first"},
                                      {"KELVOR_TEST_B", "second"},
                                      {"KELVOR_TEST_B", "again"},
                                      {"BAD=NAME", "v"},
                                      {"KELVOR_TEST_C", "after"}}});
    ASSERT_TRUE(block);
    EXPECT_EQ(jvmLauncherStartJvm(block.get(), fakeJliAddress()), 0);
    const std::vector<std::optional<std::string>> expected = {"first", "again", "after"};
    EXPECT_EQ(jli.env, expected);
}

// A block whose counts promise texts it does not hold: refused before a pair is set or the
// runtime called, where JLI_Launch would get a null argv[0] or setenv a null name.
TEST_F(StartJvmTest, ABlockMissingTextsItCountsIsRefused) {
    char program[] = "/A/Hello";
    char name[] = "KELVOR_TEST_A";
    char value[] = "set";
    // With a count of 1 this is a proper null-ended array; with a count of 2 the null at index 1
    // becomes a counted argument.
    char* args[] = {program, nullptr, nullptr};
    char* nullEntry[] = {nullptr, nullptr};
    char* names[] = {name};
    char* values[] = {value};
    // After the first text come the argument count, the pair count, and the argument, name and
    // value arrays. The null first argument case counts 0 pairs, so its null name and value arrays
    // promise nothing and the argument is the flaw.
    const struct Case {
        const char* name;
        JvmlLauncherData block;
    } cases[] = {
        {"no argument array", {program, 1, 1, nullptr, names, values}},
        {"a null argument", {program, 2, 1, args, names, values}},
        {"a null first argument", {program, 1, 0, nullEntry, nullptr, nullptr}},
        {"a negative argument count", {program, -1, 1, args, names, values}},
        {"no name array", {program, 1, 1, args, nullptr, values}},
        {"no value array", {program, 1, 1, args, names, nullptr}},
        {"a null name", {program, 1, 1, args, nullEntry, values}},
        {"a null value", {program, 1, 1, args, names, nullEntry}},
        {"a negative pair count", {program, 1, -1, args, names, values}},
    };
    unsetenv("KELVOR_TEST_A");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JvmlLauncherData block = c.block;
        EXPECT_EQ(jvmLauncherStartJvm(&block, fakeJliAddress()), -1);
        // Checked even where the pair itself is good, as in the argument cases: the whole block
        // has to be checked before the first setenv.
        EXPECT_EQ(SavedEnvironment::get("KELVOR_TEST_A"), std::nullopt);
    }
    EXPECT_EQ(jli.calls, 0);
    // The control: the same pieces with counts that fit are accepted, so the refusals above come
    // from each row's flaw.
    JvmlLauncherData whole = {program, 1, 1, args, names, values};
    EXPECT_EQ(jvmLauncherStartJvm(&whole, fakeJliAddress()), 0);
    EXPECT_EQ(jli.argTexts, std::vector<std::string>{"/A/Hello"});
    EXPECT_EQ(SavedEnvironment::get("KELVOR_TEST_A"), "set");
}

// The messages of "<file>:<line>: <message>" lines, checking that each line has that form with
// the given file name.
std::vector<std::string> debugMessages(const std::string& text, const std::string& file) {
    // The file name goes into the pattern as it is, so the caller has to escape its dot.
    const std::regex line("^" + file + R"(:\d+: (.*)$)");
    std::vector<std::string> result;
    for (const std::string& l : lines(text)) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(l, match, line)) << l;
        // A failed match has size 0; the raw line is then kept, so the comparison in the calling
        // test shows it too.
        result.push_back(match.size() > 1 ? match.str(1) : l);
    }
    return result;
}

// The debug lines of a start, from a child process that starts the block of `lib`, `args` and
// `pairs` with KELVOR_DEBUG=true through a JLI_Launch returning `status`.
struct TracedStart {
    std::vector<std::string> messages; // of the "JvmLauncherLib.cpp:<line>: " lines
    std::vector<std::string> seen;     // the `watched` variables when JLI_Launch was called
    std::string status;                // what jvmLauncherStartJvm returned
};

// The child's command line carries three lists with "--" between them: the arguments, the pairs
// flattened to name and value, and the watched names. One of each gives /A/Hello -- KELVOR_TEST_A
// 1 -- KELVOR_TEST_A. Debug lines come back on standard error, variables and status on standard
// output.
TracedStart startTraced(const std::string& lib, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& pairs,
                        const std::vector<std::string>& watchedNames, int status,
                        const std::map<std::string, std::optional<std::string>>& env) {
    ChildProcess child;
    child.args = {LAUNCHER_LIB_PROBE, "start", "true", std::to_string(status), lib};
    child.args.insert(child.args.end(), args.begin(), args.end());
    child.args.push_back("--");
    for (const auto& [name, value] : pairs) {
        child.args.insert(child.args.end(), {name, value});
    }
    child.args.push_back("--");
    child.args.insert(child.args.end(), watchedNames.begin(), watchedNames.end());
    child.env = env;
    child.env["KELVOR_DEBUG"] = std::nullopt;
    const ProcessResult r = child.run();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    TracedStart result;
    result.messages = debugMessages(r.err, R"(JvmLauncherLib\.cpp)");
    result.seen = lines(r.out);
    // The status is the last line of output and is split off from the variables; with no output
    // both stay empty and the caller's checks fail.
    if (!result.seen.empty()) {
        result.status = result.seen.back();
        result.seen.pop_back();
    }
    return result;
}

TEST(StartJvmTraceTest, LogsLibraryArgumentsAndPairsBeforeSettingAny) {
    // The second pair turns the debug lines off: every pair is still logged only when all of
    // them are logged before the first is set.
    const TracedStart start =
        startTraced("/r/libjli.dylib", {"/A/Hello", "-jar"},
                    {{"KELVOR_TEST_A", "1"}, {"KELVOR_DEBUG", "false"}, {"KELVOR_TEST_B", "b c"}},
                    {"KELVOR_DEBUG", "KELVOR_TEST_A", "KELVOR_TEST_B"}, 0, {});
    EXPECT_EQ(start.status, "status 0");
    const std::vector<std::string> expected = {
        "jli lib: [/r/libjli.dylib]",
        "jli arg[0]: [/A/Hello]",
        "jli arg[1]: [-jar]",
        "env var[0]: KELVOR_TEST_A=[1]",
        "env var[1]: KELVOR_DEBUG=[false]",
        "env var[2]: KELVOR_TEST_B=[b c]",
    };
    EXPECT_EQ(start.messages, expected);
    // The order is that of the watched names. KELVOR_DEBUG reads false, so the second pair had
    // taken effect when the runtime was called.
    const std::vector<std::string> seen = {"KELVOR_DEBUG=[false]", "KELVOR_TEST_A=[1]",
                                           "KELVOR_TEST_B=[b c]"};
    EXPECT_EQ(start.seen, seen);
}

TEST(StartJvmTraceTest, FailedSetenvIsLoggedAndTheRestIsStillSet) {
    // setenv refuses a name that contains an equals sign. The value 3 of the pair after it shows
    // that setting went on, and status 7 that the runtime was still called.
    const TracedStart start =
        startTraced("/r/libjli.dylib", {"/A/Hello"}, {{"BAD=NAME", "v"}, {"KELVOR_TEST_C", "3"}},
                    {"KELVOR_TEST_C"}, 7, {{"KELVOR_TEST_C", std::nullopt}});
    // Called once: one set of watched variables.
    EXPECT_EQ(start.status, "status 7");
    // The 0 in setenv(0) is the index of the bad pair, and that line comes last because the pairs
    // are logged before the first is set.
    const std::vector<std::string> expected = {
        "jli lib: [/r/libjli.dylib]",    "jli arg[0]: [/A/Hello]", "env var[0]: BAD=NAME=[v]",
        "env var[1]: KELVOR_TEST_C=[3]", "setenv(0) failed",
    };
    EXPECT_EQ(start.messages, expected);
    EXPECT_EQ(start.seen, std::vector<std::string>{"KELVOR_TEST_C=[3]"});
}

} // namespace
