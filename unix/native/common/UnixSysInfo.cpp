// The environment functions of SysInfo over the POSIX environment, and the process's standard
// descriptors and signals.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/ErrorHandling.h"
#include "common/Sigpipe.h"
#include "common/SysInfo.h"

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

void unsetEnvVariable(const std::string& name) {
    unsetenv(name.c_str());
}

void openClosedStandardDescriptors() {
    // open() takes the lowest free number: with the lower descriptors open, that is `fd`.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

void writeWithoutSigpipe(void (*write)(void* context), void* context) {
    const int savedErrno = errno;
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &sigpipe, &previousMask);
    write(context);
    // A write to a broken pipe raises the signal on the writing thread, where it now waits.
    sigpending(&pending);
    if (!pendingBefore && sigismember(&pending, SIGPIPE) == 1) {
        int taken;
        sigwait(&sigpipe, &taken);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    errno = savedErrno;
}

} // namespace SysInfo
