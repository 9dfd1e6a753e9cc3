#include "common/Descriptor.h"

#include <unistd.h>

#include <cerrno>

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd = other.release();
    }
    return *this;
}

int Descriptor::release() {
    const int given = fd;
    fd = -1;
    return given;
}

bool Descriptor::close() {
    const int closing = release();
    return closing < 0 || ::close(closing) == 0;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}
