// The JVM options that class-data sharing reads: the environment variables split as the JVM
// splits them, the options that leave no room for an archive, the paths options add, and what
// the archive's build leaves out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applauncher/cds/ClassDataOptions.h"

namespace {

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

TEST(ClassDataOptionsTest, OptionsThatLeaveNoRoomForTheArchive) {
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
    };
    for (const char* option : excluding) {
        SCOPED_TRACE(option);
        const std::optional<std::string> reason =
            ClassDataOptions::excludingOption({"-Xmx1g", option, "-Xshare:on"});
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->find("the JVM options hold \"" + std::string(option) + "\", which "), 0u)
            << *reason;
    }
    EXPECT_FALSE(ClassDataOptions::excludingOption(
        {"-Xmx1g", "-XX:+UseCompressedOops", "-Xlog:cds", "-Dx=-Xshare:off", "-Xshare"}));
}

TEST(ClassDataOptionsTest, PathsThatOptionsAdd) {
    const ClassDataOptions::PathEntries entries = ClassDataOptions::pathEntriesOf(
        {"-cp", "/a.jar:/b", "-Djava.class.path=/c.jar", "-Xbootclasspath/a:/d", "--class-path=/e",
         "-p", "/mods", "--module-path=/m1:/m2", "--upgrade-module-path", "/up", "-classpath"});
    // The class path options are the JVM's class path's (JvmClassPath).
    EXPECT_EQ(entries.classPath, (std::vector<std::string>{"/d"}));
    EXPECT_EQ(entries.modulePath, (std::vector<std::string>{"/mods", "/m1", "/m2", "/up"}));
}

TEST(ClassDataOptionsTest, WhatStaysOutOfTheBuild) {
    for (const char* arg :
         {"-splash:/s.png", "-Xlog:gc:file=/tmp/gc.log", "-Xlog:disable", "-Xloggc:/gc.log",
          "-XX:ErrorFile=/e.log", "-XX:HeapDumpPath=/h", "-XX:+HeapDumpOnOutOfMemoryError",
          "-XX:StartFlightRecording=x", "-XX:FlightRecorderOptions=y"}) {
        EXPECT_TRUE(ClassDataOptions::isLeftOutOfBuild(arg)) << arg;
    }
    for (const char* arg : {"-Xmx1g", "-Dlog=-Xlog:gc", "demo.Main", "-jar", "-XX:+UseZGC"}) {
        EXPECT_FALSE(ClassDataOptions::isLeftOutOfBuild(arg)) << arg;
    }
}

} // namespace
