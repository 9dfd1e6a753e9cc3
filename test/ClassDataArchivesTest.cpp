// The files of an archive directory that whole runs cannot show at will: a bundle record and a
// marker that the file system cuts short, and markers that say nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "RecordingAppender.h"
#include "TempDir.h"
#include "applauncher/cds/ClassDataArchives.h"
#include "common/ChildRunner.h"
#include "common/Log.h"

namespace fs = std::filesystem;

namespace {

// What a child traced, a line an event, and its process id.
struct Traced {
    std::string text;
    int64_t pid;
};

// Runs `body` in a child whose files may not grow past `maxFileBytes`.
Traced tracedWithin(rlim_t maxFileBytes, const std::function<void()>& body) {
    ChildRunner::Options options;
    options.limit = std::chrono::seconds(10);
    const ChildRunner::Outcome outcome = ChildRunner::run(
        [&](std::vector<ChildRunner::Channel>& channels) {
            RecordingAppender recorder;
            const WithAppender with(recorder);
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {maxFileBytes, maxFileBytes};
            setrlimit(RLIMIT_FSIZE, &limit);
            body();
            std::string traced;
            for (const LogEvent& event : recorder.events) {
                traced += event.funcName + ": " + event.message + "\n";
            }
            return channels[0].send(traced) ? 0 : 1;
        },
        options);
    EXPECT_EQ(outcome.status(), 0);
    return Traced{outcome.received[0], outcome.pid};
}

// Records the bundle in a child whose files may not grow past `maxFileBytes`.
Traced recordWithin(const std::string& dir, const std::string& bundle, rlim_t maxFileBytes) {
    return tracedWithin(maxFileBytes, [&] {
        ClassDataArchives::recordBundle(CacheFiles::openDirectory(dir), bundle);
    });
}

// Cut short, the record would name a path that is not there, and the directory of a bundle that
// is would go as abandoned.
TEST(ClassDataArchivesRecordTest, ARecordCutShortIsTracedAndLeavesNone) {
    const TempDir root;
    const std::string dir = root.mkdirs("Demo-0123abcd");
    const std::string archive = root.write("Demo-0123abcd/Demo-0123abcd-0123456789abcdef.jsa", "");
    const std::string bundle = root.mkdirs("bundles/Demo.app");
    const Traced cut = recordWithin(dir, bundle, 8);
    EXPECT_EQ(cut.text, "recordBundle: Class-data directory \"" + dir +
                            "\": no bundle recorded: write(" + dir + "/bundle-" +
                            std::to_string(cut.pid) +
                            ".new) failed. Error: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(fs::directory_iterator(dir)->path(), archive); // nothing else
    ClassDataArchives::removeAbandonedDirectories(CacheFiles::openDirectory(root.path()), "Demo",
                                                  CacheFiles::Directory());
    EXPECT_TRUE(fs::exists(archive));

    EXPECT_EQ(recordWithin(dir, bundle, RLIM_INFINITY).text, "");
    EXPECT_EQ(readFile(dir + "/bundle"), bundle);
    // One that names another bundle cannot stay when the new one cannot be written.
    std::ofstream(dir + "/bundle") << "/elsewhere/Demo.app";
    EXPECT_NE(recordWithin(dir, bundle, 8).text, "");
    EXPECT_FALSE(fs::exists(dir + "/bundle"));
}

// A marker is written whole or not at all; the one there before stays when the new one cannot
// be written.
TEST(ClassDataArchivesMarkerTest, AMarkerCutShortLeavesTheOneBefore) {
    const TempDir root;
    const std::string dir = root.mkdirs("Demo-0123abcd");
    const CacheFiles::Directory held = CacheFiles::openDirectory(dir);
    const std::string prefix = "Demo-0123456789abcdef-";
    ASSERT_FALSE(ClassDataArchives::writeMarker(held, prefix, 3, "first"));
    const std::string marker = ClassDataArchives::markerPath(dir, prefix);
    EXPECT_EQ(readFile(marker), "status 3\nfirst\n");
    const Traced cut = tracedWithin(8, [&] {
        const CacheFiles::Failure failure =
            ClassDataArchives::writeMarker(held, prefix, 1, "a longer line");
        KELVOR_TRACE(failure.value_or("written"));
    });
    EXPECT_NE(cut.text.find("write(" + marker + "-" + std::to_string(cut.pid) +
                            ".new) failed. Error: " + std::strerror(EFBIG)),
              std::string::npos)
        << cut.text;
    EXPECT_EQ(readFile(marker), "status 3\nfirst\n");
    EXPECT_EQ(fs::directory_iterator(dir)->path(), marker); // nothing else
    const std::optional<ClassDataArchives::Marker> read =
        ClassDataArchives::readMarker(held, prefix);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 3);
    EXPECT_EQ(read->firstLine, "first");
}

// Only a status and a line make a marker: an empty file, as a full disk left one, says nothing.
TEST(ClassDataArchivesMarkerTest, AnEmptyOrUnreadableMarkerIsNone) {
    const TempDir root;
    const std::string dir = root.mkdirs("Demo-0123abcd");
    const CacheFiles::Directory held = CacheFiles::openDirectory(dir);
    const std::string prefix = "Demo-0123456789abcdef-";
    const std::string marker = ClassDataArchives::markerPath(dir, prefix);
    for (const std::string text :
         {"", "status ", "status 3", "status 3\n", "status x\nline\n", "status 3\nline",
          "status 3\nline\nmore\n", "garbage\n", "status 12345678901\nline\n"}) {
        SCOPED_TRACE(text);
        std::ofstream(marker, std::ios::binary) << text;
        EXPECT_FALSE(ClassDataArchives::readMarker(held, prefix));
    }
    for (const auto& [text, status, line] :
         {std::make_tuple("status 3\nline\n", 3, "line"), std::make_tuple("status 0\n\n", 0, ""),
          std::make_tuple("status 255\nError: x\n", 255, "Error: x")}) {
        SCOPED_TRACE(text);
        std::ofstream(marker, std::ios::binary) << text;
        const std::optional<ClassDataArchives::Marker> read =
            ClassDataArchives::readMarker(held, prefix);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, status);
        EXPECT_EQ(read->firstLine, line);
    }
    fs::remove(marker);
    ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0);
    EXPECT_FALSE(ClassDataArchives::readMarker(held, prefix));
}

} // namespace
