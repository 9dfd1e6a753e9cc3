// The environment functions of SysInfo over the POSIX environment.
#include <cstdlib>

#include "SysInfo.h"

namespace SysInfo {

std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& defaultValue) {
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : defaultValue;
}

} // namespace SysInfo
