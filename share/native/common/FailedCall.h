// A system call that failed and the error number it gave, kept as a value so that the code that
// knows what the call was for can say so: the launcher's traces and the check tool's errors
// name the call, its argument and the system's text for the error.
#ifndef KELVOR_COMMON_FAILEDCALL_H
#define KELVOR_COMMON_FAILEDCALL_H

#include <string>

struct FailedCall {
    std::string call; // "open", "fork", ...
    int error;        // the errno value it left

    // The call that failed just now, with errno as it is. Throws nothing but std::bad_alloc.
    static FailedCall now(const std::string& call);

    // "<call>(<argument>) failed. Error: <the system's text for the error>".
    std::string message(const std::string& argument) const;
};

#endif // KELVOR_COMMON_FAILEDCALL_H
