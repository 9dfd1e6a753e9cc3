// The JVM options that class-data sharing reads: the environment variables split as the JVM
// splits them and joined again, the options that leave no room for an archive, the paths options
// add, and what the archive's build leaves out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "applauncher/cds/ClassDataOptions.h"

namespace {

// Blanks, tabs and newlines separate options, and runs of them, also at either end, yield no empty
// option. A quote of either kind only toggles quoting and is dropped wherever it stands, so
// '-Dk=it''s' is two quoted runs that meet, giving -Dk=its. A quote left open runs to the end of
// the value instead of failing.
TEST(ClassDataOptionsTest, VariablesSplitAsTheJvmSplitsThem) {
    const struct Case {
        const char* value;
        std::vector<std::string> options;
    } cases[] = {
        {"", {}},
        {"  -Xmx1g\t-Xss1m \n", {"-Xmx1g", "-Xss1m"}},
        {"\"-Xshare:off\"", {"-Xshare:off"}},
        {"-Dk=\"a b\" -Xshare:auto", {"-Dk=a b", "-Xshare:auto"}},
        {"'-Dk=it''s' x", {"-Dk=its", "x"}},
        {"-Dk=\"unclosed rest", {"-Dk=unclosed rest"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ClassDataOptions::splitLikeTheJvm(c.value), c.options);
    }
}

// The JVM knows no escape character: quotes go inside quotes of the other kind, and a
// backslash is an ordinary character.
TEST(ClassDataOptionsTest, JoinedOptionsSplitBackIntoTheSame) {
    // An option with neither whitespace nor quotes stays bare, backslashes included, and an empty
    // one becomes "" so that it isn't lost. One that holds both kinds of quote, or a double quote
    // beside a blank, is written as adjacent runs: -Dk=say "hi" becomes a double-quoted run up to
    // the first quote, that quote in single quotes, "hi" in double quotes, and the last quote in
    // single quotes.
    const struct Case {
        std::vector<std::string> options;
        const char* value;
    } cases[] = {
        {{}, ""},
        {{"-Xmx1g", "-Dk=v"}, "-Xmx1g -Dk=v"},
        {{""}, "\"\""},
        {{"", "", "x"}, "\"\" \"\" x"},
        {{"-Dk=a b"}, "\"-Dk=a b\""},
        {{"-Dk=tab\there\nline\r"}, "\"-Dk=tab\there\nline\r\""},
        {{"-Dk=it's"}, "\"-Dk=it's\""},
        {{"-Dk=say \"hi\""}, "\"-Dk=say \"'\"'\"hi\"'\"'"},
        {{"\"\"", "'"}, "'\"\"' \"'\""},
        {{"'\"'"}, "\"'\"'\"'\"'\""},
        {{"-Dk=C:\\dir\\", "\\", "\\\"", "\\ x"}, "-Dk=C:\\dir\\ \\ \"\\\"'\"' \"\\ x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The exact text is pinned as well as the way back, because several quotings of one list
        // split into the same options.
        EXPECT_EQ(ClassDataOptions::joinLikeTheJvm(c.options), c.value);
        EXPECT_EQ(ClassDataOptions::splitLikeTheJvm(c.value), c.options);
    }
}

TEST(ClassDataOptionsTest, OptionsThatLeaveNoRoomForTheArchive) {
    // Some switches exclude in both their + and - forms, but the compressed pointer ones only when
    // turned off.
    const char* const excluding[] = {
        "-Xshare:off",
        "-Xshare:auto",
        "-XX:SharedArchiveFile=/a.jsa",
        "-XX:SharedClassListFile=/list",
        "-XX:DumpLoadedClassList=/list",
        "-XX:ArchiveClassesAtExit=/a.jsa",
        "-XX:+AutoCreateSharedArchive",
        "-XX:-AutoCreateSharedArchive",
        "-XX:AOTCache=app.aot",
        "-XX:+AOTClassLinking",
        "-XX:+UseSharedSpaces",
        "-XX:-UseSharedSpaces",
        "--patch-module=java.base=x.jar",
        "-XX:-UseCompressedOops",
        "-XX:-UseCompressedClassPointers",
        "-javaagent:agent.jar",
        "-agentlib:jdwp=transport=dt_socket",
        "-agentpath:/lib/agent.so",
        "-Xrunjdwp:transport=dt_socket,server=y,address=8000",
    };
    for (const char* option : excluding) {
        SCOPED_TRACE(option);
        // The option stands between two others, so the search has to go past the first one and the
        // reason has to name the right one.
        const std::optional<std::string> reason =
            ClassDataOptions::excludingOption({"-Xmx1g", option, "-Xshare:on"});
        // Has to stop the test here, since the next check dereferences the optional.
        ASSERT_TRUE(reason);
        // Position 0 makes this a prefix check: the wording after "which " may differ from option
        // to option.
        EXPECT_EQ(reason->find("the JVM options hold \"" + std::string(option) + "\", which "), 0u)
            << *reason;
    }
    // Near misses: the opposite of an excluded switch, an excluded option as mere text in a
    // property's value, and -Xshare without its mode.
    EXPECT_FALSE(ClassDataOptions::excludingOption(
        {"-Xmx1g", "-XX:+UseCompressedOops", "-Xlog:cds", "-Dx=-Xshare:off", "-Xshare"}));
}

TEST(ClassDataOptionsTest, PathsThatOptionsAdd) {
    // Covers a value in the next argument and one after "=". The last -classpath has no argument
    // after it, so it must add nothing and not read past the end.
    const ClassDataOptions::PathEntries entries = ClassDataOptions::pathEntriesOf(
        {"-cp", "/a.jar:/b", "-Djava.class.path=/c.jar", "-Xbootclasspath/a:/d", "--class-path=/e",
         "-p", "/mods", "--module-path=/m1:/m2", "--upgrade-module-path", "/up", "-classpath"});
    // The class path options are the JVM's class path's (JvmClassPath).
    EXPECT_EQ(entries.classPath, (std::vector<std::string>{"/d"}));
    // Lists are split at colons and kept in the order of the options, the upgrade path in the same
    // list as the module path.
    EXPECT_EQ(entries.modulePath, (std::vector<std::string>{"/mods", "/m1", "/m2", "/up"}));
}

// Each spelling the JVM accepts of an option that stays out of the build. Those that write only
// on a crash or when the heap runs out cannot be seen in a dump that succeeds.
const char* const leftOutOfBuild[] = {
    "-splash:/s.png",
    "-Xlog:gc:file=/tmp/gc.log",
    "-Xlog:disable",
    "-Xlog",
    "-Xloggc:/gc.log",
    "-XX:ErrorFile=/e.log",
    "-XX:ErrorFile:=/e.log",
    "-XX:HeapDumpPath=/h",
    "-XX:HeapDumpPath:=/h",
    "-XX:+HeapDumpOnOutOfMemoryError",
    "-XX:+HeapDumpBeforeFullGC",
    "-XX:+HeapDumpAfterFullGC",
    "-XX:StartFlightRecording",
    "-XX:StartFlightRecording=x",
    "-XX:StartFlightRecording:filename=/r.jfr",
    "-XX:FlightRecorderOptions=y",
    "-XX:FlightRecorderOptions:repository=/r",
    "-XX:+LogVMOutput",
    "-XX:+LogCompilation",
    "-XX:LogFile=/vm.log",
    "-XX:LogFile:=/vm.log",
    "-XX:+PerfDataSaveToFile",
    "-XX:PerfDataSaveFile=/p",
    "-XX:PerfDataSaveFile:=/p",
    "-Dcom.sun.management.jmxremote.port=9010",
    "-Dcom.sun.management.config.file=/m.properties",
};

TEST(ClassDataOptionsTest, WhatStaysOutOfTheBuild) {
    for (const char* arg : leftOutOfBuild) {
        EXPECT_TRUE(ClassDataOptions::isLeftOutOfBuild(arg)) << arg;
    }
    // What the JVM refuses, switches turned off, and what writes nothing.
    for (const char* arg :
         {"-Xmx1g", "-Dlog=-Xlog:gc", "demo.Main", "-jar", "-XX:+UseZGC", "-XX:LogFileX=/l",
          "-XX:LogFile", "-XX:ErrorFileX=/e", "-XX:+HeapDumpBeforeFullGCX",
          "-XX:-HeapDumpBeforeFullGC", "-XX:-HeapDumpAfterFullGC", "-XX:-LogVMOutput",
          "-XX:-LogCompilation", "-XX:-PerfDataSaveToFile", "-XX:+UsePerfData",
          "-XX:PerfDataSaveFileX=/p", "-XX:+UnlockDiagnosticVMOptions", "-Dcom.sun.xml=1"}) {
        // Names must match whole: a bare prefix test would wrongly take -XX:LogFileX=/l, and
        // -XX:LogFile without a value doesn't count either.
        EXPECT_FALSE(ClassDataOptions::isLeftOutOfBuild(arg)) << arg;
    }
}

TEST(ClassDataOptionsTest, VariablesOfTheBuildKeepWhatWritesNothing) {
    const TempDir dir;
    // An options file is replaced by its own remaining options, in its place in the list. The
    // nested -XX:VMOptionsFile=/o is kept as it is, not opened.
    const std::string file = dir.write(
        "jvm.options", "-Xlog:gc:file=/l\n'-Dk=a b'\n-XX:ErrorFile=/e -XX:VMOptionsFile=/o\n");
    const std::string writing = dir.write("writing.options", "-Xloggc:/l -XX:HeapDumpPath=/h");
    const struct Case {
        std::string value;
        // Empty when no option remains, which differs from an empty string; a value that was blank
        // from the start gives the same.
        std::optional<std::string> forBuild;
    } cases[] = {
        {"", std::nullopt},
        {" \t", std::nullopt},
        {"-Xmx64m", "-Xmx64m"},
        {"-Xmx64m -Xlog:gc*:file=/l::filecount=0 -Dk='a b'", "-Xmx64m \"-Dk=a b\""},
        {"'-Xlog:gc:file=/a b' \"-XX:ErrorFile=/e\"", std::nullopt},
        {"-Xmx1g -XX:VMOptionsFile=" + file + " -Dz=1",
         "-Xmx1g \"-Dk=a b\" -XX:VMOptionsFile=/o -Dz=1"},
        {"-XX:VMOptionsFile=" + writing, std::nullopt},
        {"-XX:VMOptionsFile=" + dir / "missing", "-XX:VMOptionsFile=" + dir / "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // An options file that can't be read leaves its option as written.
        EXPECT_EQ(ClassDataOptions::valueForBuild(c.value), c.forBuild);
    }
    for (const char* option : leftOutOfBuild) {
        SCOPED_TRACE(option);
        // The neighbours on both sides survive, in order and with one space between them.
        EXPECT_EQ(ClassDataOptions::valueForBuild("-Da=1 " + std::string(option) + " -Db=2"),
                  "-Da=1 -Db=2");
        EXPECT_EQ(ClassDataOptions::valueForBuild(option), std::nullopt);
    }
}

} // namespace
