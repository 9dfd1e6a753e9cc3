// Path helpers. Both '/' and '\\' count as directory separators when a path is taken apart;
// joining always writes '/'. Nothing here resolves "." or "..", collapses repeated separators
// inside a path or follows links. Only toAbsolutePath raises errors.
#ifndef KELVOR_COMMON_FILEUTILS_H
#define KELVOR_COMMON_FILEUTILS_H

#include <string>

namespace FileUtils {

// Separates the entries of a path list: library search path, class path, module path.
const char pathSeparator = ':';

bool isDirSeparator(char c);

// The directory part without its trailing separators; "" when the path has no separator or
// only a leading run of them. A trailing "/." names the directory in front of it.
std::string dirname(const std::string& path);

// The text behind the last directory separator (empty when the path ends with one); the whole
// path when it has none.
std::string basename(const std::string& path);

// The file name suffix with its dot, or "" (no dot in the last component, or a name that
// begins with "..").
std::string suffix(const std::string& path);

// `first` and `second` joined with one '/'; an empty side gives the other unchanged.
std::string combinePath(const std::string& first, const std::string& second);

std::string removeTrailingSlash(const std::string& path);

// Every '\\' turned into '/'.
std::string normalizePath(std::string path);

// The path with its suffix replaced by `newSuffix`, or with `newSuffix` appended.
std::string replaceSuffix(const std::string& path, const std::string& newSuffix);

// Whether the path names an existing object of any kind; follows symbolic links.
bool isFileExists(const std::string& path);

// Whether the path names a regular file after symbolic links are followed: not a directory, a
// FIFO, a device or a socket, which a reader could block on or a loader could not use.
bool isRegularFile(const std::string& path);

// An absolute path: an empty path gives the current directory, a path that starts with a
// separator comes back unchanged, any other is put behind the current directory. Throws
// KelvorError "getcwd() failed. Error: <error text>" or "getcwd() returned empty string".
std::string toAbsolutePath(const std::string& path);

// The absolute path without ".", ".." or repeated separators and with every symbolic link of
// every component resolved; the path unchanged when the system cannot resolve it (a component
// is missing or unreadable). Never throws.
std::string toCanonicalPath(const std::string& path);

// The executable name without the platform's executable suffix (there is none here).
std::string stripExeSuffix(const std::string& path);

// Builds a path one component at a time: `mkpath() << "a" << "b"` holds "a/b".
class mkpath {
public:
    mkpath& operator<<(const std::string& component) {
        path = combinePath(path, component);
        return *this;
    }
    operator const std::string&() const { return path; }
    const std::string& str() const { return path; }

private:
    std::string path;
};

} // namespace FileUtils

#endif // KELVOR_COMMON_FILEUTILS_H
