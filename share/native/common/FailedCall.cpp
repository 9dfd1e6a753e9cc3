#include "common/FailedCall.h"

#include <cerrno>
#include <cstring>

FailedCall FailedCall::now(const std::string& call) {
    const int error = errno;
    return FailedCall{call, error};
}

std::string FailedCall::message(const std::string& argument) const {
    return call + "(" + argument + ") failed. Error: " + std::strerror(error);
}
