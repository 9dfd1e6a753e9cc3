// applauncher-check: tells the packager and the developer why an application would not start.
// Usage: applauncher-check [--json] <bundle or launcher path> [-- <arguments>...]
// Exit status: 0 nothing worth a warning, 1 the launcher would fail, 2 it would launch with
// warnings, 64 a usage error.
#include <cstring>
#include <iostream>
#include <vector>

#include "CfgCheck.h"
#include "Log.h"
#include "SysInfo.h"

namespace {

const int usageError = 64;

int usage() {
    std::cerr
        << "Usage: applauncher-check [--json] <bundle or launcher path> [-- <arguments>...]\n";
    return usageError;
}

} // namespace

int main(int argc, char** argv) {
    bool json = false;
    int next = 1;
    if (next < argc && std::strcmp(argv[next], "--json") == 0) {
        json = true;
        ++next;
    }
    if (next >= argc || (next + 1 < argc && std::strcmp(argv[next + 1], "--") != 0)) {
        return usage();
    }
    // The launcher's own argument rules: the target stands where the program name would.
    std::vector<char*> launcherArgv = {argv[next]};
    launcherArgv.insert(launcherArgv.end(), argv + std::min(next + 2, argc), argv + argc);
    SysInfo::argc = static_cast<int>(launcherArgv.size());
    SysInfo::argv = launcherArgv.data();

    // The launcher's traces are for its own debugging; the report says what matters here.
    NopLogAppender quiet;
    Logger::defaultLogger().setAppender(quiet);
    const CheckReport report =
        CfgCheck::check(argv[next], SysInfo::getCommandArgs(SysInfo::WITHOUT_PROGRAM_NAME));
    if (json) {
        report.printJson(std::cout);
    } else {
        report.printText(std::cout);
    }
    return report.status();
}
