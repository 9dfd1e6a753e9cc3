// The record sent to the local logger's socket at /dev/log, in the format the C library's
// syslog(3) writes. Not through syslog(3) itself: that waits as long as the logger's queue is
// full or a stream logger does not accept, and a failing launch must end at once.
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/SystemLog.h"

namespace {

const char logSocketPath[] = "/dev/log";
const int userErrorPriority = 8 + 3; // facility user, level error

// A socket of `type` connected to the logger without waiting; -1 when there is none to be had.
int connectToLogger(int type) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, logSocketPath, sizeof(logSocketPath));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        close(fd);
        // A logger that listens on a stream socket refuses datagrams with EPROTOTYPE.
        return error == EPROTOTYPE && type == SOCK_DGRAM ? connectToLogger(SOCK_STREAM) : -1;
    }
    return fd;
}

// "Mmm dd hh:mm:ss" in local time, as the logger expects the record to begin.
std::string timestamp() {
    const time_t now = time(nullptr);
    struct tm local {};
    char text[32] = "";
    if (localtime_r(&now, &local)) {
        strftime(text, sizeof(text), "%h %e %T", &local);
    }
    return text;
}

bool isStream(int fd) {
    int type = 0;
    socklen_t length = sizeof(type);
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

} // namespace

namespace SystemLog {

void writeRecord(const std::string& identity, const std::string& text) {
    std::string record = "<" + std::to_string(userErrorPriority) + ">" + timestamp() + " " +
                         identity + "[" + std::to_string(getpid()) + "]: " + text;
    const int fd = connectToLogger(SOCK_DGRAM);
    if (fd < 0) {
        return;
    }
    if (isStream(fd)) {
        record += '\0'; // how records are told apart on a stream
    }
    // A full queue fails at once (EAGAIN) and loses the record; so does a short write.
    (void)send(fd, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
}

} // namespace SystemLog
