// A small program that runs one routine through app::launch and exits with its result, so that
// the tests can watch the launch frame on real output streams. Usage: launch_frame_probe MODE
// [MESSAGE]. It writes with the C library only and includes no <iostream>, so the C++ streams
// are set up only where the launcher's own code does it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/ErrorHandling.h"
#include "common/Log.h"
#include "common/app.h"

namespace {

std::string message;

void succeed() {}

void traceThenSucceed() {
    KELVOR_TRACE("working on " << message);
}

void throwKelvorError() {
    KELVOR_THROW(tstrings::any() << message);
}

void traceThenThrow() {
    KELVOR_TRACE("about to fail");
    KELVOR_THROW(message.c_str());
}

void throwRuntimeError() {
    errno = ENOENT;
    throw std::runtime_error(message);
}

void throwInteger() {
    throw 42;
}

// Writes "custom: <level> <message>" for each event it receives.
class CustomAppender : public LogAppender {
public:
    void append(const LogEvent& event) override {
        std::fprintf(stderr, "custom: %s %s\n", event.logLevel.c_str(), event.message.c_str());
    }
};

struct Mode {
    const char* name;
    app::LauncherFunc routine;
};

const Mode modes[] = {
    {"succeed", succeed},           {"trace", traceThenSucceed},
    {"kelvor", throwKelvorError},   {"trace-kelvor", traceThenThrow},
    {"runtime", throwRuntimeError}, {"unknown", throwInteger},
};

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    message = argc > 2 ? argv[2] : "";
    if (mode == "default-logger") {
        // Logs before any launch frame has chosen an appender.
        Logger::defaultLogger().log(Logger::LOG_INFO, "dir/Probe.cpp", 7, "main", message);
        return 0;
    }
    if (mode == "custom-appender") {
        CustomAppender appender;
        return app::launch(std::nothrow, throwKelvorError, &appender);
    }
    if (mode == "twice") {
        const int first = app::launch(std::nothrow, throwKelvorError, nullptr);
        return first * 10 + app::launch(std::nothrow, succeed, nullptr);
    }
    for (const Mode& m : modes) {
        if (mode == m.name) {
            return app::launch(std::nothrow, m.routine, nullptr);
        }
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
