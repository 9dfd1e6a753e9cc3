// The files of an archive directory that whole runs cannot show at will: a bundle record that
// the file system cuts short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>

#include "RecordingAppender.h"
#include "TempDir.h"
#include "applauncher/cds/ClassDataArchives.h"
#include "common/ChildRunner.h"

namespace fs = std::filesystem;

namespace {

// Records the bundle in a child whose files may not grow past `maxFileBytes`; returns what it
// traced, a line an event.
std::string recordWithin(const std::string& dir, const std::string& bundle, rlim_t maxFileBytes) {
    ChildRunner::Options options;
    options.limit = std::chrono::seconds(10);
    const ChildRunner::Outcome outcome = ChildRunner::run(
        [&](std::vector<ChildRunner::Channel>& channels) {
            RecordingAppender recorder;
            const WithAppender with(recorder);
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {maxFileBytes, maxFileBytes};
            setrlimit(RLIMIT_FSIZE, &limit);
            ClassDataArchives::recordBundle(dir, bundle);
            std::string traced;
            for (const LogEvent& event : recorder.events) {
                traced += event.funcName + ": " + event.message + "\n";
            }
            return channels[0].send(traced) ? 0 : 1;
        },
        options);
    EXPECT_EQ(outcome.status(), 0);
    return outcome.received[0];
}

// Cut short, the record would name a path that is not there, and the directory of a bundle that
// is would go as abandoned.
TEST(ClassDataArchivesRecordTest, ARecordCutShortIsTracedAndLeavesNone) {
    const TempDir root;
    const std::string dir = root.mkdirs("Demo-0123abcd");
    const std::string archive = root.write("Demo-0123abcd/Demo-0123abcd-0123456789abcdef.jsa", "");
    const std::string bundle = root.mkdirs("bundles/Demo.app");
    EXPECT_EQ(recordWithin(dir, bundle, 8),
              "recordBundle: Class-data directory \"" + dir + "\": no bundle recorded: write(" +
                  dir + "/bundle) failed. Error: " + std::strerror(EFBIG) + "\n");
    EXPECT_FALSE(fs::exists(dir + "/bundle"));
    ClassDataArchives::removeAbandonedDirectories(root.path(), "Demo", root / "Demo-fedcba98");
    EXPECT_TRUE(fs::exists(archive));

    EXPECT_EQ(recordWithin(dir, bundle, RLIM_INFINITY), "");
    EXPECT_EQ(readFile(dir + "/bundle"), bundle);
}

} // namespace
