// The identity record of an archive directory: its format, read as outside input; what a start
// takes from it (an archive trusted without a checksum, JARs known without reading them) while
// the files keep the identities it holds; and the read-only archive that the builder publishes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ClassDataFiles.h"
#include "RecordingAppender.h"
#include "SavedEnvironment.h"
#include "TempDir.h"
#include "applauncher/CfgFile.h"
#include "applauncher/cds/ClassDataArchives.h"
#include "applauncher/cds/ClassDataFingerprint.h"
#include "applauncher/cds/ClassDataIdentities.h"
#include "applauncher/cds/ClassDataSharing.h"
#include "common/FileUtils.h"

namespace fs = std::filesystem;

namespace {

const char* const header = "kelvor-cds-identities 1\n";
// Five numbers, then the name: the third is the size, the last two are times in nanoseconds. The
// name comes last on the line.
const char* const archiveLine = "archive 2049 131 14680064 1700000000123456789 1700000000987654321 "
                                "Demo-0123456789abcdef-fedcba9876543210.jsa\n";

ClassDataIdentities::Record sampleRecord() {
    ClassDataIdentities::Record record;
    // The `true` in the identity has no field in the text; parse has to supply it for the
    // identities to compare equal.
    record.archive = {"Demo-0123456789abcdef-fedcba9876543210.jsa",
                      {2049, 131, true, 14680064, 1700000000123456789, 1700000000987654321}};
    // The values sit at the edges of the format: 18446744073709551615 is the largest unsigned
    // 64-bit number, a time may be negative, and both the path and an entry contain a space.
    record.jars["/Applications/My App.app/Contents/app/app.jar"] = {
        {2049, 18446744073709551615u, true, 3, -1, 0},
        "00ff00ff00ff00ff",
        {"lib/a b.jar", "/x.jar"}};
    // An empty checksum and an empty Class-Path are written as "-" and 0, so the line keeps its
    // number of fields.
    record.jars["/Applications/My App.app/Contents/app/notes.jar"] = {
        {1, 2, true, 0, 5, 6}, "", {}};
    return record;
}

TEST(ClassDataIdentitiesFormatTest, ARecordReadsBackAsWritten) {
    const std::optional<std::string> text = ClassDataIdentities::format(sampleRecord());
    ASSERT_TRUE(text);
    // A JAR's path ends its line, so the spaces in it need no quoting. The count before it, 2 for
    // app.jar, tells how many of the following lines are entries and not records of their own. The
    // JARs come in the order of the map's keys.
    EXPECT_EQ(*text, std::string(header) + archiveLine +
                         "jar 2049 18446744073709551615 3 -1 0 00ff00ff00ff00ff 2 "
                         "/Applications/My App.app/Contents/app/app.jar\n"
                         "lib/a b.jar\n/x.jar\n"
                         "jar 1 2 0 5 6 - 0 /Applications/My App.app/Contents/app/notes.jar\n");
    const std::optional<ClassDataIdentities::Record> read = ClassDataIdentities::parse(*text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->archive.name, "Demo-0123456789abcdef-fedcba9876543210.jsa");
    EXPECT_EQ(read->archive.identity, sampleRecord().archive.identity);
    ASSERT_EQ(read->jars.size(), 2u);
    const ClassDataFingerprint::JarFacts& app =
        read->jars.at("/Applications/My App.app/Contents/app/app.jar");
    // The key of app.jar sorts before that of notes.jar, so begin() is the entry for app.jar.
    EXPECT_EQ(app.identity, sampleRecord().jars.begin()->second.identity);
    EXPECT_EQ(app.directoryChecksum, "00ff00ff00ff00ff");
    EXPECT_EQ(app.classPath, (tstring_array{"lib/a b.jar", "/x.jar"}));
    // Formatting what was read also covers notes.jar, whose fields are not compared one by one.
    EXPECT_EQ(ClassDataIdentities::format(*read), text);
}

// Anything but the exact format is no record, and the start reads everything.
TEST(ClassDataIdentitiesFormatTest, AnythingButTheFormatIsNoRecord) {
    // A beginning that parse accepts, as the check after the loop shows, so that a line added to
    // it is what gets refused.
    const std::string start = std::string(header) + archiveLine;
    // Most numeric rows lie just past a limit: 18446744073709551616 is 2^64, one more than a
    // device can be, and 9223372036854775808 is 2^63, one more than a signed time can be. Leading
    // zeros, a plus sign and minus zero are refused although their values fit, so a number has a
    // single spelling.
    const struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"the header alone", header},
        {"another header", "kelvor-cds-identities 2\n" + std::string(archiveLine)},
        {"no line feed at the end", start.substr(0, start.size() - 1)},
        {"an empty line", start + "\n"},
        {"no archive line", std::string(header) + "jar 1 2 3 4 5 - 0 /a.jar\n"},
        {"an archive without a name", std::string(header) + "archive 1 2 3 4 5 \n"},
        {"an archive name with '/'", std::string(header) + "archive 1 2 3 4 5 ../a.jsa\n"},
        {"a leading zero", std::string(header) + "archive 01 2 3 4 5 a.jsa\n"},
        {"a plus sign", std::string(header) + "archive 1 2 +3 4 5 a.jsa\n"},
        {"minus zero", std::string(header) + "archive 1 2 3 -0 5 a.jsa\n"},
        {"a negative size", std::string(header) + "archive 1 2 -3 4 5 a.jsa\n"},
        {"a device past 64 bits",
         std::string(header) + "archive 18446744073709551616 2 3 4 5 a.jsa\n"},
        {"a time past 63 bits",
         std::string(header) + "archive 1 2 3 9223372036854775808 5 a.jsa\n"},
        {"two spaces", std::string(header) + "archive 1  2 3 4 5 a.jsa\n"},
        {"a number missing", std::string(header) + "archive 1 2 3 4 a.jsa\n"},
        {"another kind of line", start + "file 1 2 3 4 5 - 0 /a.jar\n"},
        {"a checksum of 15 digits", start + "jar 1 2 3 4 5 0123456789abcde 0 /a.jar\n"},
        {"a checksum in capitals", start + "jar 1 2 3 4 5 0123456789ABCDEF 0 /a.jar\n"},
        {"fewer entries than counted", start + "jar 1 2 3 4 5 - 2 /a.jar\nb.jar\n"},
        {"more than 1024 entries", start + "jar 1 2 3 4 5 - 1025 /a.jar\n"},
        {"an empty entry", start + "jar 1 2 3 4 5 - 1 /a.jar\n\n"},
        {"a JAR without a path", start + "jar 1 2 3 4 5 - 0 \n"},
        {"a JAR twice", start + "jar 1 2 3 4 5 - 0 /a.jar\njar 1 2 3 4 5 - 0 /a.jar\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ClassDataIdentities::parse(c.text));
    }
    // The counterpart of the rows above: the same start with one JAR and the one entry it counts
    // is accepted, so the refusals do not come from the start itself.
    EXPECT_TRUE(ClassDataIdentities::parse(start + "jar 1 2 3 4 5 - 1 /a.jar\nb.jar\n"));
}

// What could not be read back is not written.
TEST(ClassDataIdentitiesFormatTest, WhatTheFormatCannotHoldIsNotWritten) {
    // The changes copy the sample's app.jar under a new key. In C++17 the right side of an
    // assignment is evaluated first, so begin() still means app.jar even when the new key, such as
    // the empty one, sorts before it.
    const struct Case {
        const char* name;
        std::function<void(ClassDataIdentities::Record&)> change;
    } cases[] = {
        {"a line feed in a path",
         [](ClassDataIdentities::Record& r) { r.jars["/a\nb.jar"] = r.jars.begin()->second; }},
        {"an empty path",
         [](ClassDataIdentities::Record& r) { r.jars[""] = r.jars.begin()->second; }},
        {"a line feed in an entry",
         [](ClassDataIdentities::Record& r) { r.jars.begin()->second.classPath.push_back("a\n"); }},
        {"an empty entry",
         [](ClassDataIdentities::Record& r) { r.jars.begin()->second.classPath.push_back(""); }},
        {"a '/' in the archive's name",
         [](ClassDataIdentities::Record& r) { r.archive.name = "a/b"; }},
        {"longer than 1 MiB",
         [](ClassDataIdentities::Record& r) {
             // The paths alone pass the limit: 1024 of them, at least 1025 bytes long before the
             // number, make 1049600 bytes against 1048576. The number keeps the keys distinct;
             // without it the map would hold a single entry.
             for (int i = 0; i < 1024; ++i) {
                 r.jars["/" + std::string(1024, 'j') + std::to_string(i)] = r.jars.begin()->second;
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sample for each row, so that one row's change cannot be the reason for the next
        // row's refusal.
        ClassDataIdentities::Record record = sampleRecord();
        c.change(record);
        EXPECT_FALSE(ClassDataIdentities::format(record));
    }
}

TEST(ClassDataIdentitiesFileTest, OnlyAPrivateRecordOfTheFormatIsRead) {
    const TempDir root;
    const std::string dir = root.mkdirs("Demo-0123abcd");
    const CacheFiles::Directory held = CacheFiles::openDirectory(dir);
    const std::string path = dir + "/identities";
    // The result tells what failed, so false means that the record was written.
    ASSERT_FALSE(ClassDataIdentities::write(held, sampleRecord()));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile(path), *ClassDataIdentities::format(sampleRecord()));
    EXPECT_TRUE(ClassDataIdentities::read(held));
    EXPECT_EQ(fs::directory_iterator(dir)->path(), path); // nothing else

    // The content is still the one read a moment ago; the group's write permission alone makes the
    // record refused.
    fs::permissions(path, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(ClassDataIdentities::read(held));

    // Now the content is spoiled and the mode put back, which leaves the format as the reason for
    // the refusal, as the traced message confirms.
    writeFile(path, readFile(path) + "garbage\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    RecordingAppender recorder;
    {
        // The inner block limits the recording to this one read.
        const WithAppender with(recorder);
        EXPECT_FALSE(ClassDataIdentities::read(held));
    }
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].message, "Class-data identity record \"" + path +
                                              "\" ignored: it is not of the record's format");

    fs::remove(path);
    // The link leads to a record with valid content, so it is not the format that has it refused.
    fs::create_symlink(root.write("elsewhere", *ClassDataIdentities::format(sampleRecord())), path);
    EXPECT_FALSE(ClassDataIdentities::read(held));
}

// Waits until a file made now in `dir` gets a later status change time than `path` has, so
// that a change of `path` surely moves its own (file systems take it from a coarse clock).
void waitForTheClock(const std::string& dir, const std::string& path) {
    // The assertions in this helper return from the helper alone; the calling test goes on after a
    // failure.
    const std::optional<FileIdentity::Identity> before =
        FileIdentity::of(path, FileReader::NO_LINKS);
    ASSERT_TRUE(before);
    // The probe has to lie on the same file system as `path`, since the stamps of the two are
    // compared.
    const std::string probe = dir + "/clock";
    for (int tries = 0; tries < 1000; ++tries) {
        std::ofstream(probe) << tries;
        // Strictly later is needed: with an equal stamp, a change of `path` made now could still
        // get the time it already has and go unnoticed.
        if (FileIdentity::of(probe, FileReader::NO_LINKS)->changedNanoseconds >
            before->changedNanoseconds) {
            fs::remove(probe);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the clock of " << dir << " does not move";
}

// The archive that the record names is taken while it keeps its identity, without reading it
// (this one has not the checksum of its name); once its identity has changed it is checksummed.
TEST(ClassDataIdentitiesArchiveTest, ARecordedArchiveIsTakenByIdentityUntilThatChanges) {
    const TempDir root;
    const std::string dir = root.mkdirs("Demo-0123abcd");
    const CacheFiles::Directory held = CacheFiles::openDirectory(dir);
    const std::string prefix = "Demo-0123456789abcdef-";
    const std::string name = prefix + "fedcba9876543210.jsa";
    const std::string archive = root.write("Demo-0123abcd/" + name, "not that checksum");
    // The mode is set before the identity is taken below, because a change of mode moves the
    // status change time and would make the recorded identity stale at once.
    fs::permissions(archive, fs::perms::owner_read);
    const ClassDataArchives::Published recorded{name,
                                                *FileIdentity::of(archive, FileReader::NO_LINKS)};

    // The content does not have the checksum in the name, so a match here can come from the
    // recorded identity alone.
    const ClassDataArchives::Lookup known = ClassDataArchives::find(held, prefix, recorded);
    EXPECT_EQ(known.path, archive);
    EXPECT_TRUE(known.matches);
    EXPECT_TRUE(known.byIdentity);
    EXPECT_EQ(known.identity, recorded.identity);
    // Without the record, the same file has to pass the checksum and fails.
    EXPECT_FALSE(ClassDataArchives::find(held, prefix).matches);
    // The record does not help an archive of another prefix: the recorded name has to begin with
    // the one asked for.
    EXPECT_FALSE(ClassDataArchives::find(held, "Demo-1123456789abcdef-", recorded).matches);

    waitForTheClock(root.path(), archive);
    // The mode is changed and changed back, so content, size, modification time and mode end as
    // they were, and the status change time is what differs.
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(archive, fs::perms::owner_read);
    RecordingAppender recorder;
    ClassDataArchives::Lookup changed;
    {
        const WithAppender with(recorder);
        changed = ClassDataArchives::find(held, prefix, recorded);
    }
    // The file is still reported as there, although it no longer counts as a match.
    EXPECT_TRUE(changed.exists);
    EXPECT_FALSE(changed.matches);
    EXPECT_FALSE(changed.byIdentity);
    // Two messages in order: why the identity was not enough, then why the checksum turned the
    // file down. The assertion guards the indexing below.
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].message,
              "Class-data archive \"" + archive +
                  "\" is checksummed: its identity is not the one recorded");
    EXPECT_EQ(recorder.events[1].message,
              "Class-data archive \"" + archive +
                  "\" rejected: not a private file with the checksum of its name");
}

TEST(ClassDataIdentitiesArchiveTest, APublishedArchiveIsReadOnly) {
    const TempDir root;
    const std::string dir = root.mkdirs("Demo-0123abcd");
    const CacheFiles::Directory held = CacheFiles::openDirectory(dir);
    const std::string written =
        root.write("Demo-0123abcd/Demo-0123456789abcdef-1.writing",
                   std::string("\xa2\xab\x0b\xf0", 4) + "the rest of the archive");
    // The file starts out writable by its owner and readable by others, so the owner-read mode
    // found at the end has to come from publish.
    fs::permissions(written, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
    // publish takes a name inside the held directory, not a path, hence the basename.
    const std::optional<std::string> published =
        ClassDataArchives::publish(held, "Demo-0123456789abcdef-", FileUtils::basename(written));
    ASSERT_TRUE(published);
    EXPECT_EQ(fs::status(*published).permissions(), fs::perms::owner_read);
    const ClassDataArchives::Lookup found = ClassDataArchives::find(held, "Demo-0123456789abcdef-");
    // Found without a record, the archive matches by checksum: publish gave it a name that agrees
    // with its content.
    EXPECT_TRUE(found.matches);
    EXPECT_FALSE(found.byIdentity);
    EXPECT_EQ(found.identity, FileIdentity::of(*published, FileReader::NO_LINKS));
}

// A JAR whose identity is the one known is not read again: its known facts go into the
// fingerprint (here a checksum that is not the file's). Whatever moves its identity, a change
// of mode, a write of the same bytes in place or the same bytes as a new file, has it read, and
// the fingerprint is the one of the file.
TEST(ClassDataIdentitiesFingerprintTest, AKnownJarIsReadOnlyOnceItsIdentityChanges) {
    const TempDir root;
    const std::string jar = root.write("app.jar", "no zip file");
    const CfgFile cfg;
    ClassDataOptions::PathEntries paths;
    paths.classPath = {jar};
    // The inputs hold pointers to cfg and paths, and the same object serves every call below; what
    // varies is the file and the `known` member.
    ClassDataFingerprint::Inputs inputs{jar, root.path(), "", &cfg, &paths};
    const ClassDataFingerprint::Fingerprint read = ClassDataFingerprint::of(inputs);
    EXPECT_EQ(read.jarsRead, 1u);
    ASSERT_EQ(read.jars.count(jar), 1u);
    // A file that is not a zip has no directory to take a checksum of, so its checksum is empty;
    // the rounds below rely on that to tell read facts from known ones.
    EXPECT_EQ(read.jars.at(jar).directoryChecksum, "");
    // A JAR is identified through symbolic links, unlike an archive, whose identity is taken with
    // NO_LINKS.
    EXPECT_EQ(read.jars.at(jar).identity, FileIdentity::of(jar, FileReader::FOLLOW_LINKS));

    const struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"mode", [&] { fs::permissions(jar, fs::perms::owner_read | fs::perms::owner_write); }},
        {"the same bytes in place",
         [&] {
             // The modification time is put back after the write, and the size is the same, so the
             // status change time is left to give the write away.
             const fs::file_time_type modified = fs::last_write_time(jar);
             // Opening for both input and output does not truncate, so the bytes are overwritten
             // in the same file.
             std::fstream(jar, std::ios::in | std::ios::out | std::ios::binary) << "no zip file";
             fs::last_write_time(jar, modified);
         }},
        {"the same bytes as a new file",
         [&] {
             const std::string replacement = root.write("new.jar", "no zip file");
             // Size and modification time equal those of the old file, which leaves the file
             // itself and its status change time as the difference.
             fs::last_write_time(replacement, fs::last_write_time(jar));
             fs::rename(replacement, jar);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew in each round, since the round before has moved the JAR's identity.
        ClassDataFingerprint::Jars known = ClassDataFingerprint::of(inputs).jars;
        // A checksum the file does not have works as a marker: seeing it in the result proves that
        // the known facts were used and the file was not read.
        known.at(jar).directoryChecksum = "0123456789abcdef";
        inputs.known = &known;
        const ClassDataFingerprint::Fingerprint same = ClassDataFingerprint::of(inputs);
        EXPECT_EQ(same.jarsRead, 0u);
        EXPECT_EQ(same.jars.at(jar).directoryChecksum, "0123456789abcdef");
        // The checksum is part of the fingerprint's value, so the false one shows there too.
        EXPECT_NE(same.value, read.value);

        // Without the wait, the change could fall into the same clock tick as the identity just
        // recorded and leave it equal.
        waitForTheClock(root.path(), jar);
        c.change();
        // `known` is still set with the false checksum, so it is the outdated identity that makes
        // the JAR be read.
        const ClassDataFingerprint::Fingerprint changed = ClassDataFingerprint::of(inputs);
        EXPECT_EQ(changed.jarsRead, 1u);
        EXPECT_EQ(changed.jars.at(jar).directoryChecksum, "");
        // The value returns to the first one although the identity has moved: the status change
        // time and the file's number are not part of it.
        EXPECT_EQ(changed.value, read.value);
        // `known` ends with this round, so the pointer must not outlast it; the next round also
        // needs it null to read the JAR afresh.
        inputs.known = nullptr;
    }
}

// What a launch that maps says of the identities it read and recorded, a line each.
std::string identityTrace(const ClassDataSharing::Application& app) {
    RecordingAppender recorder;
    const WithAppender with(recorder);
    // Planning in LAUNCH mode is what records identities. The expectation sits here so that an
    // empty result means a start that mapped without reading, not one that did not map.
    EXPECT_EQ(ClassDataSharing::plan(app, ClassDataSharing::Mode::LAUNCH).decision,
              ClassDataSharing::Decision::MAP);
    std::string lines;
    for (const LogEvent& event : recorder.events) {
        if (event.message.find("JARs read") != std::string::npos) {
            lines += event.message + "\n";
        }
    }
    return lines;
}

// A start that mapped after it had to checksum the archive or read a JAR records the identities
// it found, once: the start after it reads nothing and writes nothing.
TEST(ClassDataIdentitiesPlanTest, AStartThatHadToReadRecordsWhatItFoundOnce) {
    const TempDir root;
    const SavedEnvironment saved{{"HOME", "XDG_CACHE_HOME"}};
    SavedEnvironment::set("HOME", root.mkdirs("home"));
    // With this variable unset, the plan looks for its cache under the scratch HOME.
    SavedEnvironment::set("XDG_CACHE_HOME", std::nullopt);
    const std::string jar = root.write("Demo.app/Contents/app/app.jar", "no zip file");
    CfgFile cfg;
    const ClassDataSharing::Application app = sharingApplication(root, cfg, jar);
    const std::string dir =
        root / ("home/.cache/" + ClassDataSharing::directoryName(app.imageRoot, app.launcherPath));
    fs::create_directories(dir);
    const CacheFiles::Directory held = CacheFiles::openDirectory(dir);
    // With no archive there yet, the plan's path carries the literal "<checksum>.jsa" at its end.
    // Cutting those 14 characters off the name leaves the prefix that this application's archives
    // need.
    const std::string pattern =
        ClassDataSharing::plan(app, ClassDataSharing::Mode::LOOK).archivePath;
    const std::string prefix = FileUtils::basename(pattern).substr(
        0, FileUtils::basename(pattern).size() - std::string("<checksum>.jsa").size());
    const std::string archive = writeArchive(dir, prefix, "archive");
    // The archive is found by its checksum. This LOOK leaves no record behind, as the launch below
    // still has to read the JAR and checksum the archive.
    ASSERT_EQ(ClassDataSharing::plan(app, ClassDataSharing::Mode::LOOK).decision,
              ClassDataSharing::Decision::MAP);

    EXPECT_EQ(identityTrace(app),
              "Class-data sharing: 1 of 1 JARs read, the archive checksummed; identities "
              "recorded\n");
    std::optional<ClassDataIdentities::Record> record = ClassDataIdentities::read(held);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->archive.name, FileUtils::basename(archive));
    EXPECT_EQ(record->archive.identity, FileIdentity::of(archive, FileReader::NO_LINKS));
    ASSERT_EQ(record->jars.count(jar), 1u);

    // Just the JAR's identity moves here, so the next launch reads the JAR again but takes the
    // archive from the record.
    waitForTheClock(root.path(), jar);
    fs::permissions(jar, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(identityTrace(app),
              "Class-data sharing: 1 of 1 JARs read, the archive known; identities recorded\n");
    record = ClassDataIdentities::read(held);
    ASSERT_TRUE(record);
    // The record was replaced with the new identity; had the old one stayed, later starts would
    // read the JAR again.
    EXPECT_EQ(record->jars.at(jar).identity, FileIdentity::of(jar, FileReader::FOLLOW_LINKS));

    // The identity of the record file itself serves as the witness: writing it again would move
    // it, even with the same content.
    const std::optional<FileIdentity::Identity> written =
        FileIdentity::of(dir + "/identities", FileReader::NO_LINKS);
    EXPECT_EQ(identityTrace(app), "");
    EXPECT_EQ(FileIdentity::of(dir + "/identities", FileReader::NO_LINKS), written);
}

} // namespace
