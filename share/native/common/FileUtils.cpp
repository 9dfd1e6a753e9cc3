#include "FileUtils.h"

namespace FileUtils {

bool isDirSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string basename(const std::string& path) {
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

} // namespace FileUtils
