// The process functions of SysInfo: arguments and the path of the running executable.
#include <limits.h>
#include <mach-o/dyld.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/ErrorHandling.h"
#include "common/FileUtils.h"
#include "common/SysInfo.h"

namespace SysInfo {

int argc = 0;
char** argv = nullptr;

tstring_array getCommandArgs(CommandArgProgramNameMode mode) {
    tstring_array result;
    for (int i = (mode == WITHOUT_PROGRAM_NAME) ? 1 : 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // How the desktop passes a process serial number; never meant for the application.
        if (!tstrings::startsWith(arg, "-psn_", tstrings::MATCH_CASE)) {
            result.push_back(arg);
        }
    }
    return result;
}

std::string getProcessModulePath() {
    std::vector<char> buffer;
    uint32_t size = 0;
    for (;;) {
        const int status = _NSGetExecutablePath(buffer.empty() ? nullptr : buffer.data(), &size);
        if (status == 0) {
            break;
        }
        if (status > 0 || size <= buffer.size()) {
            KELVOR_THROW("_NSGetExecutablePath() failed");
        }
        buffer.resize(size);
    }
    // Canonical, so that the bundle found three directories up is the real one whatever the
    // path it was started by: "../MacOS/X", "./X", or a link to the bundle or to its MacOS.
    return FileUtils::toCanonicalPath(FileUtils::toAbsolutePath(getRealPath(buffer)));
}

std::string getRealPath(const std::vector<char>& buffer) {
    const std::string start(buffer.data());
    std::string path = start;
    // A chain longer than the system's own limit is a loop, as the kernel would judge it.
    for (int links = 0;; ++links) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            const std::string error = lastCRTError();
            KELVOR_THROW(tstrings::any() << "lstat(" << path << ") failed. Error: " << error);
        }
        if (!S_ISLNK(info.st_mode)) {
            return path;
        }
        char target[PATH_MAX];
        ssize_t length = -1;
        if (links < MAXSYMLINKS) {
            length = readlink(path.c_str(), target, sizeof(target));
        } else {
            errno = ELOOP;
        }
        if (length < 0 || static_cast<size_t>(length) == sizeof(target)) {
            if (length >= 0) {
                errno = ENAMETOOLONG; // the target filled the buffer: it may be cut short
            }
            const std::string error = lastCRTError();
            KELVOR_THROW(tstrings::any() << "readlink(" << start << ") failed. Error: " << error);
        }
        const std::string targetText(target, static_cast<size_t>(length));
        // A relative target is relative to the directory that holds the link.
        path = targetText[0] == '/' ? targetText : path.substr(0, path.rfind('/') + 1) + targetText;
    }
}

} // namespace SysInfo
