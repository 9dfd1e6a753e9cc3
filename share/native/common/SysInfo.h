// What the launcher knows about its own process and environment. The declarations are shared;
// the platform units define them.
#ifndef SYSINFO_H
#define SYSINFO_H

#include <new>
#include <string>

namespace SysInfo {

// The value of the variable when it is set (even when empty), else `defaultValue`. Never throws.
std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& defaultValue);

} // namespace SysInfo

#endif // SYSINFO_H
