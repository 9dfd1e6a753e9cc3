// A small program that calls the C interface's functions that write debug lines, so that the
// tests can watch those lines on a real standard error. Usage:
//   launcher_lib_probe log FILE LINE DEBUG...
//     for each DEBUG value in turn ("(unset)" unsets it), sets KELVOR_DEBUG to it and calls
//     jvmLauncherLog(FILE, LINE, "msg %s-%d", "x", 7);
//   launcher_lib_probe start DEBUG STATUS LIB ARG... -- NAME VALUE... -- WATCHED...
//     builds the block of LIB, the arguments and the pairs, sets KELVOR_DEBUG to DEBUG and starts
//     it with a JLI_Launch that writes "NAME=[value]" or "NAME unset" on standard output for
//     each WATCHED variable and returns STATUS; then writes "status N" with what the start
//     returned.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "applauncher/JvmLauncher.h"
#include "applauncher/JvmLauncherLib.h"
#include "common/Log.h"

namespace {

std::vector<std::string> watched;
int launchStatus = 0;

void setDebug(const std::string& value) {
    if (value == "(unset)") {
        unsetenv("KELVOR_DEBUG");
    } else {
        setenv("KELVOR_DEBUG", value.c_str(), 1);
    }
}

int runLog(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    for (int i = 4; i < argc; ++i) {
        setDebug(argv[i]);
        jvmLauncherLog(argv[2], std::atoi(argv[3]), "msg %s-%d", "x", 7);
    }
    return 0;
}

int writeWatched(int, char**, int, const char**, int, const char**, const char*, const char*,
                 const char*, const char*, unsigned char, unsigned char, unsigned char, int32_t) {
    for (const std::string& name : watched) {
        const char* value = std::getenv(name.c_str());
        if (value) {
            std::printf("%s=[%s]\n", name.c_str(), value);
        } else {
            std::printf("%s unset\n", name.c_str());
        }
    }
    return launchStatus;
}

int runStart(int argc, char** argv) {
    if (argc < 5) {
        return 2;
    }
    launchStatus = std::atoi(argv[3]);
    Jvm jvm;
    jvm.setLibPath(argv[4]);
    int i = 5;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        jvm.appendArgument(argv[i]);
    }
    for (++i; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        jvm.appendEnvVariable(argv[i], argv[i + 1]);
    }
    for (++i; i < argc; ++i) {
        watched.push_back(argv[i]);
    }
    JvmlLauncherData* block =
        jvmLauncherCreateJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), nullptr);
    setDebug(argv[2]);
    const int32_t status = jvmLauncherStartJvm(block, reinterpret_cast<void*>(&writeWatched));
    std::printf("status %d\n", static_cast<int>(status));
    std::free(block);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Only the C interface's own lines: the Jvm's TRACE events go nowhere.
    NopLogAppender nowhere;
    Logger::defaultLogger().setAppender(nowhere);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "log") {
        return runLog(argc, argv);
    }
    if (mode == "start") {
        return runStart(argc, argv);
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
