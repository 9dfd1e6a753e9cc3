// The environment functions of SysInfo over the POSIX environment.
#include <cstdlib>

#include "ErrorHandling.h"
#include "SysInfo.h"

namespace SysInfo {

std::string getEnvVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) {
        KELVOR_THROW(tstrings::any() << "getenv(" << name << ") failed. Variable not set");
    }
    return value;
}

std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& defaultValue) {
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : defaultValue;
}

bool isEnvVariableSet(const std::string& name) {
    return std::getenv(name.c_str()) != nullptr;
}

void setEnvVariable(const std::string& name, const std::string& value) {
    if (setenv(name.c_str(), value.c_str(), 1) != 0) {
        const std::string error = lastCRTError();
        KELVOR_THROW(tstrings::any()
                     << "setenv(" << name << ", " << value << ") failed. Error: " << error);
    }
}

} // namespace SysInfo
