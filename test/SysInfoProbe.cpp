// Prints what SysInfo tells about this process: the executable's path, then each argument
// handed on, one a line; on failure the error's raw message and status 1.
#include <iostream>

#include "common/ErrorHandling.h"
#include "common/SysInfo.h"

int main(int argc, char** argv) {
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    try {
        std::cout << SysInfo::getProcessModulePath() << "\n";
        for (const std::string& arg : SysInfo::getCommandArgs(SysInfo::WITHOUT_PROGRAM_NAME)) {
            std::cout << arg << "\n";
        }
    } catch (const KelvorError<std::runtime_error>& e) {
        std::cerr << e.rawMessage() << "\n";
        return 1;
    }
    return 0;
}
