// The record sent to the local logger's socket at /dev/log, in the format the C library's
// syslog(3) writes. Not through syslog(3) itself: that waits as long as the logger's queue is
// full or a stream logger does not accept, and a failing launch must end at once.
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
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

// "Mmm dd hh:mm:ss" in UTC, as the logger expects the record to begin. Worked out here from
// the seconds since the epoch: the C library's localtime_r, and its gmtime_r too, read the zone
// file that TZ names the first time they run, and a TZ naming a FIFO would hold a failing
// launch there for ever. journald and rsyslog stamp a record from the local socket with their
// own time of receipt anyway.
std::string timestamp() {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int64_t now = static_cast<int64_t>(time(nullptr));
    const int64_t secondsPerDay = 86400;
    const int64_t days = now / secondsPerDay - (now % secondsPerDay < 0 ? 1 : 0);
    const int64_t seconds = now - days * secondsPerDay;
    // The civil date of a day count (H. Hinnant's days_from_civil, inverted), proleptic
    // Gregorian, eras of 400 years from 0000-03-01.
    const int64_t shifted = days + 719468;
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 2 : monthFromMarch - 10;
    char text[32] = "";
    std::snprintf(text, sizeof(text), "%s %2d %02d:%02d:%02d", months[month], static_cast<int>(day),
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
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
