// The child runner on real children: what each channel carries, the child's own set-up failure
// apart from what it sends, the size bound and the deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <limits>

#include "common/ChildRunner.h"

namespace {

// It is called from the bodies, so it runs in the child, and the parent judges a row by the bytes
// that reach it. The bare write leaves nothing in a stream buffer when the body returns.
void writeTo(int fd, const std::string& text) {
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

struct Case {
    const char* what;
    ChildRunner::Options options;
    // The body runs in the child, and what it returns becomes the exit status: 3 in the first row.
    std::function<int(std::vector<ChildRunner::Channel>&)> body;
    // Holds a string for each channel, in channel order, with an empty one for a channel that
    // carried nothing.
    std::vector<std::string> received;
    std::optional<FailedCall> failure;
    bool timedOut;
    // The returned status, or 128 plus the signal when the child was killed: 128 + 9 = 137 for
    // SIGKILL.
    int status;
};

ChildRunner::Options with(size_t channels, bool output, const std::string& workingDir,
                          int limitMilliseconds, size_t maxBytes) {
    ChildRunner::Options options;
    options.channels = channels;
    options.outputOnFirstChannel = output;
    options.workingDir = workingDir;
    options.limit = std::chrono::milliseconds(limitMilliseconds);
    options.maxBytes = maxBytes;
    return options;
}

// As the byte bound it cuts nothing off, so the rows that use it test something else.
const size_t all = std::numeric_limits<size_t>::max();

TEST(ChildRunnerTest, ChannelsFailuresBoundsAndDeadline) {
    const Case cases[] = {
        {"standard output and error on channel 0, then the exit status",
         with(1, true, "/", 10000, all),
         [](std::vector<ChildRunner::Channel>&) {
             // Descriptors 1 and 2 share channel 0 here, so the two writes arrive in the order
             // they were made, as one string.
             writeTo(1, "out ");
             writeTo(2, "err");
             return 3;
         },
         {"out err"},
         std::nullopt,
         false,
         3},
        {"the other channels read to their end once channel 0 is closed",
         with(2, false, "", 10000, all),
         [](std::vector<ChildRunner::Channel>& channels) {
             // The answer may still be unread when channel 0 closes, so a parent that stopped at
             // that close could lose it.
             channels[1].send("answer");
             channels[0].close();
             return 0;
         },
         {"", "answer"},
         std::nullopt,
         false,
         0},
        {"a working directory that is not there: the body never runs",
         with(1, true, "/nonexistent-directory", 10000, all),
         [](std::vector<ChildRunner::Channel>&) {
             // If the body ran despite the failed chdir, this text would turn up in the received
             // string, which the row expects to be empty.
             writeTo(1, "ran");
             return 0;
         },
         {""},
         FailedCall{"chdir", ENOENT},
         false,
         1},
        {"only the first bytes of a channel kept",
         with(1, true, "", 10000, 4),
         [](std::vector<ChildRunner::Channel>&) {
             // Ten bytes against a bound of 4 leave "0123", and the status stays 0: going past the
             // bound does not fail the child.
             writeTo(1, "0123456789");
             return 0;
         },
         {"0123"},
         std::nullopt,
         false,
         0},
        {"killed at the deadline",
         with(1, false, "", 100, all),
         [](std::vector<ChildRunner::Channel>&) {
             // Without a signal pause does not return, so the child ends through the kill after
             // its 100 ms.
             pause();
             return 0;
         },
         {""},
         std::nullopt,
         true,
         128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRunner::Outcome outcome = ChildRunner::run(c.body, c.options);
        EXPECT_EQ(outcome.received, c.received);
        EXPECT_EQ(outcome.failure.has_value(), c.failure.has_value());
        // A failure on one side alone is reported by the line above; the guard keeps an empty
        // optional from being dereferenced.
        if (outcome.failure && c.failure) {
            EXPECT_EQ(outcome.failure->call, c.failure->call);
            EXPECT_EQ(outcome.failure->error, c.failure->error);
        }
        EXPECT_EQ(outcome.timedOut, c.timedOut);
        EXPECT_EQ(outcome.status(), c.status);
        EXPECT_GT(outcome.pid, 0);
    }
}

} // namespace
