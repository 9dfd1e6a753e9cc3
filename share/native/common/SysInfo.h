// What the launcher knows about its own process and environment: the command-line arguments,
// the path of the running executable and the environment variables. The declarations are
// shared; MacSysInfo defines the process functions, UnixSysInfo the environment ones.
#ifndef KELVOR_COMMON_SYSINFO_H
#define KELVOR_COMMON_SYSINFO_H

#include <new>
#include <string>
#include <vector>

#include "common/tstrings.h"

namespace SysInfo {

// The process arguments as main received them; written once by the first entry into main.
extern int argc;
extern char** argv;

// Only WITHOUT_PROGRAM_NAME (1) leaves the program name out.
enum CommandArgProgramNameMode : int { WITH_PROGRAM_NAME = 0, WITHOUT_PROGRAM_NAME = 1 };

// The process arguments without those that begin with "-psn_"; empty until argc is set.
tstring_array getCommandArgs(CommandArgProgramNameMode mode);

// The absolute path of the running executable, with symbolic links followed and then made
// canonical (FileUtils::toCanonicalPath). Throws KelvorError when the platform cannot tell the
// path, a link cannot be read or the current directory cannot be read.
std::string getProcessModulePath();

// The path held NUL-terminated in `buffer` (its last byte), with symbolic links followed to the
// last target; a relative target is taken from the link's own directory. Throws KelvorError
// "lstat(<path>) failed. Error: <error text>" or "readlink(<path>) failed. Error: <error text>".
std::string getRealPath(const std::vector<char>& buffer);

// Throws KelvorError "getenv(<name>) failed. Variable not set" when the variable is not set.
std::string getEnvVariable(const std::string& name);

// The value of the variable when it is set (even when empty), else `defaultValue`. Never throws.
std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& defaultValue);

bool isEnvVariableSet(const std::string& name);

// Sets the variable, replacing any value. Throws KelvorError
// "setenv(<name>, <value>) failed. Error: <error text>" when the C library refuses.
void setEnvVariable(const std::string& name, const std::string& value);

// Removes the variable from the process environment; nothing happens when it is not set.
void unsetEnvVariable(const std::string& name);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, 0 for reading and 1 and
// 2 for writing, so that no file opened later takes one of their numbers and receives what is
// meant for standard output or error. Call it before anything opens a file. Never throws; a
// descriptor that cannot be opened stays closed.
void openClosedStandardDescriptors();

} // namespace SysInfo

#endif // KELVOR_COMMON_SYSINFO_H
