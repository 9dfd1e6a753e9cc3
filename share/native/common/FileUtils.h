// Path helpers. Both '/' and '\\' count as directory separators when a path is taken apart;
// joining always writes '/'. Nothing here resolves "." or "..", or follows links.
#ifndef FILEUTILS_H
#define FILEUTILS_H

#include <string>

namespace FileUtils {

bool isDirSeparator(char c);

// The text behind the last directory separator (empty when the path ends with one); the whole
// path when it has none.
std::string basename(const std::string& path);

} // namespace FileUtils

#endif // FILEUTILS_H
