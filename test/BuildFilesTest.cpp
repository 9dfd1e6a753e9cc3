// What the launcher exports: checked here on the executable the build made.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ChildProcess.h"
#include "ObjdumpMachO.h"
#include "TempDir.h"

namespace {

#ifdef __APPLE__
// The names in the executable's export trie, which the loader finds symbols by, without the
// underscore that Mach-O puts before every C name.
std::set<std::string> exportedNames(const std::string& file) {
    std::set<std::string> result;
    for (const std::string& name : ObjdumpMachO{OBJDUMP_PROGRAM, file, ""}.exports()) {
        result.insert(name.substr(1));
    }
    return result;
}
#else
// The symbols of the executable's dynamic symbol table, defined or not, with nm's letter for
// the kind of each ('U', 'w' and 'v' for those that the executable takes from elsewhere).
std::map<std::string, char> dynamicSymbols(const std::string& file) {
    ChildProcess nm;
    nm.args = {NM_PROGRAM, "-D", "--format=posix", file};
    const ProcessResult r = nm.run();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::map<std::string, char> result;
    std::istringstream in(r.out);
    for (std::string name, type, rest; in >> name >> type && std::getline(in, rest);) {
        result[name] = type[0];
    }
    return result;
}

// The defined symbols of the executable's dynamic symbol table.
std::set<std::string> exportedNames(const std::string& file) {
    std::set<std::string> result;
    for (const auto& [name, type] : dynamicSymbols(file)) {
        if (type != 'U' && type != 'w' && type != 'v') {
            result.insert(name);
        }
    }
    return result;
}
#endif

// A name the executable defines for itself: not one of a system library (those carry a
// version) and not an instantiation from the standard library's own namespace.
bool isOwnName(const std::string& name) {
    if (name.find('@') != std::string::npos) {
        return false;
    }
    for (const char* stdPrefix : {"_ZSt", "_ZNSt", "_ZNKSt", "_ZTISt", "_ZTSSt", "_ZTVSt"}) {
        if (name.rfind(stdPrefix, 0) == 0) {
            return false;
        }
    }
    return true;
}

TEST(ExportsTest, MainAndTheCInterfaceAndNothingElseOfOurOwn) {
    std::set<std::string> own;
    for (const std::string& name : exportedNames(APPLAUNCHER)) {
        if (isOwnName(name)) {
            own.insert(name);
        }
    }
    const std::set<std::string> expected = {"main", "jvmLauncherGetAPI",
                                            "jvmLauncherCreateJvmlLauncherData",
                                            "jvmLauncherStartJvm", "jvmLauncherLog"};
#ifdef KELVOR_SANITIZE
    // The sanitizer runtime exports its interceptors from the executable too.
    for (const std::string& name : expected) {
        EXPECT_EQ(own.count(name), 1u) << name;
    }
#else
    EXPECT_EQ(own, expected);
#endif
}

#ifndef __APPLE__
// The launcher writes through stdout and stderr with streams of its own, so a C++ library that
// sets its standard streams (and with them the C++ locale) up only for a program that uses them
// never does so in a launch.
// A data object of a library, such as a stream, is copied into the executable: defined or not,
// none of them may be in the table.
TEST(ExportsTest, LauncherUsesNoStandardStreamOfTheCxxLibrary) {
    std::set<std::string> symbols;
    for (const auto& symbol : dynamicSymbols(APPLAUNCHER)) {
        symbols.insert(symbol.first.substr(0, symbol.first.find('@')));
    }
    ASSERT_EQ(symbols.count("main"), 1u);
    for (const char* stream : {"_ZSt4cout", "_ZSt4cerr", "_ZSt4clog", "_ZSt3cin",
                               "_ZNSt8ios_base4InitC1Ev", "_ZNSt8ios_base4InitD1Ev"}) {
        EXPECT_EQ(symbols.count(stream), 0u) << stream;
    }
}
#endif

} // namespace
