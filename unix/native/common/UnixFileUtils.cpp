// The file system side of FileUtils over POSIX.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ErrorHandling.h"
#include "common/FileUtils.h"

namespace FileUtils {

// stat follows links: a link to nothing does not exist here, while a directory does.
bool isFileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// realpath fails when a part of the path does not exist; the caller then gets the path back
// unchanged, with no sign of the failure.
std::string toCanonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string toAbsolutePath(const std::string& path) {
    if (!path.empty() && isDirSeparator(path[0])) {
        return path;
    }
    char currentDir[1024] = {};
    // getcwd fails when the directory's name and its final null do not fit into the buffer, and
    // that throws rather than giving a cut path.
    if (!getcwd(currentDir, sizeof(currentDir))) {
        const std::string error = lastCRTError();
        KELVOR_THROW(tstrings::any() << "getcwd() failed. Error: " << error);
    }
    if (!*currentDir) {
        KELVOR_THROW("getcwd() returned empty string");
    }
    return mkpath() << currentDir << path;
}

// Executables carry no suffix on these platforms, so there is nothing to strip.
std::string stripExeSuffix(const std::string& path) {
    return path;
}

} // namespace FileUtils
