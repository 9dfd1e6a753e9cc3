// What the launcher exports: checked here on the executable the build made.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "ChildProcess.h"
#include "MachOReader.h"
#include "TempDir.h"

namespace {

#ifdef __APPLE__
// The names in the executable's export trie, which the loader finds symbols by, without the
// underscore that Mach-O puts before every C name.
std::set<std::string> exportedNames(const std::string& file) {
    std::set<std::string> result;
    for (const std::string& name : MachOReader{OBJDUMP_PROGRAM, file, ""}.exports()) {
        result.insert(name.substr(1));
    }
    return result;
}
#else
// The defined symbols of the executable's dynamic symbol table.
std::set<std::string> exportedNames(const std::string& file) {
    ChildProcess nm;
    nm.args = {NM_PROGRAM, "-D", "--defined-only", "--format=posix", file};
    const ProcessResult r = nm.run();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::set<std::string> result;
    std::istringstream in(r.out);
    for (std::string name, type, rest; in >> name >> type && std::getline(in, rest);) {
        result.insert(name);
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

} // namespace
