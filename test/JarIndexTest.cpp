// The JAR reading of JarIndex on real files: zip files written byte by byte here (stored
// entries, deflated ones through a fixed-Huffman encoder of the test's own and streams that zlib
// made, ZIP64 end records, comments, prepended and appended bytes), JARs that the JDK's jar tool
// makes when the build found one, and files that are no zip at all, down to a FIFO and a device.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DeflateStreams.h"
#include "TempDir.h"
#include "ZipBytes.h"
#include "applauncher/cds/JarIndex.h"

using namespace std::string_literals;

namespace {

// The largest manifest the reader accepts; the tests below go to this size and one byte past it.
const size_t oneMiB = size_t(1) << 20;

Member manifest(const std::string& text) {
    return stored("META-INF/MANIFEST.MF", text);
}

// A JAR of a manifest and a class written into `dir`; its path.
std::string writeJar(const TempDir& dir, const std::string& name, const Member& manifestMember,
                     const ZipOptions& options = ZipOptions()) {
    // The manifest comes second, after its folder's entry and before a class, so the reader has to
    // look it up by name rather than take the first entry.
    return dir.write(name, makeZip({stored("META-INF/", ""), manifestMember,
                                    stored("app/Main.class", "\xca\xfe\xba\xbe"s)},
                                   options)
                               .bytes);
}

// ---------------------------------------------------------------------------------------------
// The central directory.

TEST(JarIndexCentralDirectoryTest, IsTheDirectoryAsWritten) {
    TempDir dir;
    const Zip zip = makeZip({stored("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"),
                             stored("a.txt", "hello world")});
    EXPECT_EQ(JarIndex::centralDirectory(dir.write("a.jar", zip.bytes)), zip.directory);
    const Zip empty = makeZip({});
    // An archive without entries has an empty directory, which is a result: the optional holds "".
    // Files that are no zip give nullopt instead, and callers can tell the two apart.
    EXPECT_EQ(JarIndex::centralDirectory(dir.write("empty.jar", empty.bytes)), "");
}

TEST(JarIndexCentralDirectoryTest, TellsJarsOfTheSameSizeAndTimeApartByTheirCrc) {
    TempDir dir;
    const std::string a = dir.write("a/app.jar", makeZip({stored("a.txt", "hello world")}).bytes);
    const std::string b = dir.write("b/app.jar", makeZip({stored("a.txt", "hello World")}).bytes);
    const auto time = std::filesystem::last_write_time(a);
    // With equal sizes and equal file times, nothing that the file system tells about the two JARs
    // separates them; only their content does.
    std::filesystem::last_write_time(b, time);
    ASSERT_EQ(std::filesystem::file_size(a), std::filesystem::file_size(b));
    const std::optional<std::string> first = JarIndex::centralDirectory(a);
    const std::optional<std::string> second = JarIndex::centralDirectory(b);
    // Both must hold a value before the lines below dereference them.
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->size(), second->size());
    EXPECT_NE(*first, *second);
    // Only the CRC-32 differs (bytes 16 to 19 of the record).
    for (size_t i = 0; i < first->size(); ++i) {
        if (i < 16 || i >= 20) {
            EXPECT_EQ((*first)[i], (*second)[i]) << i;
        }
    }
}

TEST(JarIndexCentralDirectoryTest, ReadsPastACommentAndBytesAround) {
    TempDir dir;
    const std::vector<Member> members = {manifest("Class-Path: dep.jar\n"), stored("b", "b")};
    // The options are, in order, the bytes before the archive, its comment, the bytes after it and
    // whether to write ZIP64 end records. 0xffff is the most that the comment's 16-bit length
    // field can state. The comment with a signature in it holds 34 bytes: an end record read from
    // there would state a comment of 0x7a7a = 31354 bytes with only 12 left, so the reader has to
    // go on to the real record.
    struct Case {
        const char* what;
        ZipOptions options;
    } cases[] = {
        {"a short comment", {"", "built by hand", "", false}},
        {"the longest comment", {"", std::string(0xffff, 'c'), "", false}},
        {"a comment holding an end signature",
         {"", "PK\x05\x06"s + std::string(30, 'z'), "", false}},
        {"a script before the archive", {"#!/bin/sh\nexec java -jar \"$0\"\n", "", "", false}},
        {"bytes after the archive", {"", "", std::string(100, 'x'), false}},
        {"ZIP64 end records", {"", "", "", true}},
        {"ZIP64 and a comment", {"", "zip64", "", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Zip zip = makeZip(members, c.options);
        // The JAR lies in a folder of its own, so the relative entry dep.jar has to come out
        // beside it, whatever surrounds the archive's bytes.
        const std::string jar = dir.write("jar/app.jar", zip.bytes);
        EXPECT_EQ(JarIndex::centralDirectory(jar), zip.directory);
        EXPECT_EQ(JarIndex::manifestClassPath(jar), std::vector<std::string>{dir / "jar/dep.jar"});
    }
}

TEST(JarIndexCentralDirectoryTest, IgnoresAZip64RecordThatDisagreesWithTheEndRecord) {
    TempDir dir;
    const Zip plain = makeZip({stored("a.txt", "a")});
    // A ZIP64 end record and locator before a plain end record that disagrees with them on the
    // directory's size: the JVM takes the plain end record, and so does the reader. The
    // directory then ends at the plain end record, and where it would start (within the ZIP64
    // records) there is no directory record: no zip.
    std::string bytes = plain.bytes.substr(0, plain.bytes.size() - 22);
    // The end record was cut off, so this is where the directory ends and the ZIP64 end record
    // starts.
    const size_t zip64EndAt = bytes.size();
    put(bytes, 0x06064b50, 4);
    // The record states its size without its first 12 bytes, the signature and this field: 56 - 12
    // = 44.
    put(bytes, 44, 8);
    put(bytes, 45, 4);
    put(bytes, 0, 8);
    put(bytes, 1, 8);
    put(bytes, 1, 8);
    // The one field that is wrong: the directory's size, one byte too large. Entry counts and
    // offset are right, so the refusal hangs on the size alone.
    put(bytes, plain.directory.size() + 1, 8);
    put(bytes, zip64EndAt - plain.directory.size(), 8);
    // The locator, 20 bytes: signature, disk of the ZIP64 end record, that record's offset and the
    // number of disks.
    put(bytes, 0x07064b50, 4);
    put(bytes, 0, 4);
    put(bytes, zip64EndAt, 8);
    put(bytes, 1, 4);
    std::string end = plain.bytes.substr(plain.bytes.size() - 22);
    // The reader counts the directory's size back from the plain end record, which now stands 56 +
    // 20 = 76 bytes later, so it lands 76 bytes past the real start.
    EXPECT_EQ(JarIndex::centralDirectory(dir.write("a.jar", bytes + end)), std::nullopt);
    // With the end record's offset moved to where the directory then starts, it reads.
    const uint32_t directoryAt = static_cast<uint32_t>(zip64EndAt - plain.directory.size());
    std::string sized = end;
    // The size now covers the real directory and both ZIP64 records, so counting back from the end
    // record reaches the first directory record again.
    const size_t directorySize = plain.directory.size() + 56 + 20;
    for (int i = 0; i < 4; ++i) {
        // Both fields are 32 bits, lowest byte first: the size at offset 12 of the end record, the
        // directory's offset at 16.
        sized[12 + i] = static_cast<char>((directorySize >> (8 * i)) & 0xff);
        sized[16 + i] = static_cast<char>(((directoryAt) >> (8 * i)) & 0xff);
    }
    // The result is everything from the directory's start up to the end record, the ZIP64 records
    // included: the reader returns the stated range and doesn't trim it to whole records.
    EXPECT_EQ(JarIndex::centralDirectory(dir.write("b.jar", bytes + sized)),
              bytes.substr(directoryAt));
}

TEST(JarIndexCentralDirectoryTest, NothingForWhatIsNoZipFile) {
    TempDir dir;
    const Zip zip = makeZip({manifest("Class-Path: dep.jar\n"), stored("a.txt", "hello")});
    // Each case breaks one thing. An end record without a comment is 22 bytes long; the third case
    // has 4 + 17 = 21, one too few, and the fourth has a signature with nothing behind it.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "Manifest-Version: 1.0\n"},
        {"shorter than an end record", "PK\x05\x06"s + std::string(17, '\0')},
        {"only the signature at the end", std::string(100, 'z') + "PK\x05\x06"},
        {"a directory larger than the file",
         [] {
             std::string end = "PK\x05\x06"s + std::string(18, '\0');
             // The directory's size, 100 bytes, in a file that is 22 bytes long.
             end[12] = 100;
             return end;
         }()},
        {"a directory offset past its start",
         [&] {
             std::string bytes = zip.bytes;
             // The low byte of the directory's offset. Bytes before an archive can make the
             // directory start later than stated, but never earlier, as it would here by one byte.
             bytes[bytes.size() - 22 + 16] += 1;
             return bytes;
         }()},
        {"no directory record where the directory starts",
         [&] {
             std::string bytes = zip.bytes;
             // The first byte of the first directory record, found by going back over the end
             // record and the directory. Sizes and offsets still agree, so only the record's
             // signature gives the file away.
             bytes[bytes.size() - 22 - zip.directory.size()] = 'Q';
             return bytes;
         }()},
        {"entries but an empty directory",
         [] {
             std::string end = "PK\x05\x06"s + std::string(18, '\0');
             // Both entry counts, for this disk and in total, say one, while the directory's size
             // stays 0.
             end[8] = end[10] = 1;
             return end;
         }()},
        {"a ZIP64 locator pointing past the file",
         [] {
             std::string bytes;
             // The locator sends the reader to offset 1000 of a file of 20 + 22 = 42 bytes. The
             // end record's counts, size and offset are all ones, the mark that their values stand
             // in the ZIP64 record, so there are no plain values to fall back on.
             put(bytes, 0x07064b50, 4);
             put(bytes, 0, 4);
             put(bytes, 1000, 8);
             put(bytes, 1, 4);
             bytes += "PK\x05\x06"s + std::string(4, '\0') +
                      "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"s + "\0\0"s;
             return bytes;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("no.jar", c.bytes);
        // Nothing at all, not an empty string, which would mean a zip file without entries. The
        // manifest reader reports the same failure as an empty list.
        EXPECT_EQ(JarIndex::centralDirectory(path), std::nullopt);
        EXPECT_TRUE(JarIndex::manifestClassPath(path).empty());
    }
    EXPECT_EQ(JarIndex::centralDirectory(dir / "missing.jar"), std::nullopt);
    EXPECT_TRUE(JarIndex::manifestClassPath(dir / "missing.jar").empty());
}

TEST(JarIndexCentralDirectoryTest, NothingForAnyCutOfAZipFile) {
    TempDir dir;
    const Zip zip = makeZip({manifest("Class-Path: dep.jar\n"), stored("a.txt", "hello")});
    // Each proper prefix, from the empty file to the one that lacks the last byte. The end record
    // closes the file, so any cut damages or removes it, and no shorter file may pass for a whole
    // one.
    for (size_t length = 0; length < zip.bytes.size(); ++length) {
        const std::string path = dir.write("cut.jar", zip.bytes.substr(0, length));
        EXPECT_EQ(JarIndex::centralDirectory(path), std::nullopt) << length;
        EXPECT_TRUE(JarIndex::manifestClassPath(path).empty()) << length;
    }
}

// Runs `read` on another thread; false when it has not returned within ten seconds (the
// thread is then left behind, and the test fails rather than hangs).
bool returnsAtOnce(const std::function<void()>& read) {
    // Shared with the thread, which may outlive this call: after a timeout the promise must still
    // exist when the thread gets to set it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // `read` is copied into the thread, and must itself own whatever it uses, as the test's
    // variables may be gone by the time it returns.
    std::thread([read, done] {
        read();
        done->set_value();
    }).detach();
    // A future taken from a promise doesn't wait in its destructor, as one from std::async would,
    // so a stuck `read` can't block the return here.
    return finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(JarIndexCentralDirectoryTest, RefusesWhatIsNoRegularFileAtOnce) {
    TempDir dir;
    const std::string fifo = dir.fifo("pipe.jar");
    const std::string directory = dir.mkdirs("folder.jar");
    // Opening a FIFO to read blocks until someone opens it to write, and /dev/zero never ends. A
    // reader that opened the one plainly, or read the other to its end, would hang.
    for (const std::string& path : {fifo, directory, "/dev/zero"s}) {
        SCOPED_TRACE(path);
        // `path` is captured by value because the thread can go on after the loop has moved to the
        // next one.
        EXPECT_TRUE(returnsAtOnce([path] {
            EXPECT_EQ(JarIndex::centralDirectory(path), std::nullopt);
            EXPECT_TRUE(JarIndex::manifestClassPath(path).empty());
        }));
    }
}

TEST(JarIndexCentralDirectoryTest, SixtyFourMebibytesAndNotAByteMore) {
    TempDir dir;
    // Sparse files: a directory record at the start, zeros after it, the end record.
    const auto fileWithDirectoryOf = [&dir](uint64_t size) {
        const std::string path = dir / ("large-" + std::to_string(size) + ".jar");
        std::ofstream out(path, std::ios::binary);
        out << "PK\x01\x02"s;
        // Seeking past the end leaves a hole that reads as zeros and takes little room on disk.
        // The end record then starts at offset `size`, so the directory is exactly the bytes from
        // 0 to `size`.
        out.seekp(static_cast<std::streamoff>(size));
        std::string end;
        put(end, 0x06054b50, 4);
        put(end, 0, 4);
        // One entry, in both counts: with none, the stated size and the counts would contradict
        // each other.
        put(end, 1, 2);
        put(end, 1, 2);
        put(end, size, 4);
        put(end, 0, 4);
        put(end, 0, 2);
        out << end;
        // Leaving the lambda closes `out`, so the whole file is written before the reader opens
        // it.
        return path;
    };
    const std::optional<std::string> largest =
        JarIndex::centralDirectory(fileWithDirectoryOf(JarIndex::maxCentralDirectoryBytes));
    ASSERT_TRUE(largest);
    // The whole range comes back, zeros included: past the first signature the reader doesn't
    // check the records here. One byte more is refused outright, not cut to the limit.
    EXPECT_EQ(largest->size(), JarIndex::maxCentralDirectoryBytes);
    EXPECT_EQ(
        JarIndex::centralDirectory(fileWithDirectoryOf(JarIndex::maxCentralDirectoryBytes + 1)),
        std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The manifest's Class-Path.

TEST(JarIndexClassPathTest, EntriesAsPaths) {
    TempDir dir;
    const std::string lib = dir / "lib";
    // The table fixes how a value is split and resolved. Relative entries are joined to the JAR's
    // folder without being normalised, so ../c.jar keeps its dots. A file: URL may name no host or
    // localhost; another host or scheme drops the entry, and c:/x.jar counts as scheme c. An
    // escape that isn't two hex digits stays as written, as in bad%2.jar.
    struct Case {
        const char* what;
        // Line rules that the cases rely on: a continuation loses exactly one leading space, so
        // "sec" and " ond.jar" join to second.jar, while "  third.jar" keeps one space and starts
        // a new entry. An attribute needs a colon and a space after its name, and a line counts
        // only once it is ended. The main section stops at the first empty line.
        std::string manifest;
        std::vector<std::string> expected;
    } cases[] = {
        {"several entries, relative and absolute",
         "Manifest-Version: 1.0\nClass-Path: a.jar  sub/b.jar ../c.jar /opt/d.jar\n",
         {lib + "/a.jar", lib + "/sub/b.jar", lib + "/../c.jar", "/opt/d.jar"}},
        {"file: URLs",
         "Class-Path: file:/opt/e.jar file:///opt/f.jar file://localhost/opt/g.jar "
         "FILE:/opt/h.jar file:rel.jar\n",
         {"/opt/e.jar", "/opt/f.jar", "/opt/g.jar", "/opt/h.jar", lib + "/rel.jar"}},
        {"other URLs dropped",
         "Class-Path: http://example.com/x.jar jrt:/java.base c:/x.jar file://host/y.jar "
         "kept.jar\n",
         {lib + "/kept.jar"}},
        {"a colon after a slash is no scheme", "Class-Path: dir/a:b.jar\n", {lib + "/dir/a:b.jar"}},
        {"escapes decoded",
         "Class-Path: my%20lib.jar file:/opt/%41%62.jar bad%2.jar %zz.jar\n",
         {lib + "/my lib.jar", "/opt/Ab.jar", lib + "/bad%2.jar", lib + "/%zz.jar"}},
        {"escapes to nothing or NUL dropped",
         "Class-Path: %00.jar file: #x ok.jar\n",
         {lib + "/ok.jar"}},
        {"a fragment cut off", "Class-Path: a.jar#part\n", {lib + "/a.jar"}},
        {"continuation lines, CRLF",
         "Manifest-Version: 1.0\r\nClass-Path: first.jar sec\r\n ond.jar\r\n  third.jar\r\n"
         "Created-By: hand\r\n\r\n",
         {lib + "/first.jar", lib + "/second.jar", lib + "/third.jar"}},
        {"CR alone ends lines",
         "Manifest-Version: 1.0\rClass-Path: a.jar\r  b.jar\r",
         {lib + "/a.jar", lib + "/b.jar"}},
        {"the name in any case", "class-PATH: a.jar\n", {lib + "/a.jar"}},
        {"the last of two", "Class-Path: a.jar\nClass-Path: b.jar\n", {lib + "/b.jar"}},
        {"tabs split too", "Class-Path: a.jar\tb.jar\n", {lib + "/a.jar", lib + "/b.jar"}},
        {"a later section's Class-Path ignored",
         "Manifest-Version: 1.0\n\nName: app/\nClass-Path: other.jar\n",
         {}},
        {"the main section's kept, a later one's ignored",
         "Class-Path: main.jar\r\n\r\nName: x\r\nClass-Path: other.jar\r\n",
         {lib + "/main.jar"}},
        {"a last line without an end is no line", "Manifest-Version: 1.0\nClass-Path: a.jar", {}},
        {"no value after a bare colon", "Class-Path:a.jar\n", {}},
        {"an empty value", "Class-Path: \n", {}},
        {"a name with a space is another name", "Class-Path : a.jar\n", {}},
        {"a continuation first goes nowhere", " Class-Path: a.jar\nX: y\n", {}},
        {"no attribute", "Manifest-Version: 1.0\n\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites lib/app.jar, so the expected paths share one folder.
        EXPECT_EQ(JarIndex::manifestClassPath(writeJar(dir, "lib/app.jar", manifest(c.manifest))),
                  c.expected);
    }
}

TEST(JarIndexClassPathTest, RelativeToTheJarsDirectoryAsGiven) {
    TempDir dir;
    const std::string jar = writeJar(dir, "app.jar", manifest("Class-Path: a.jar\n"));
    EXPECT_EQ(JarIndex::manifestClassPath(jar), std::vector<std::string>{dir / "a.jar"});
    const std::string cwd = std::filesystem::current_path().string();
    // The working directory belongs to the whole process, so it is put back below. The checks in
    // between are EXPECTs, which don't leave the test early and skip that.
    std::filesystem::current_path(dir.path());
    // A path without a folder resolves against ".", and the result stays relative, just as the
    // JAR's own path was given.
    EXPECT_EQ(JarIndex::manifestClassPath("app.jar"), std::vector<std::string>{"./a.jar"});
    std::filesystem::current_path(cwd);
}

TEST(JarIndexClassPathTest, StoredAndDeflatedManifests) {
    TempDir dir;
    const std::string lib = dir / "lib";
    const std::string text = "Manifest-Version: 1.0\r\nClass-Path: a.jar b.jar\r\n\r\n";
    const std::string name = "META-INF/MANIFEST.MF";
    // A member states its name, method, flags and sizes separately from its data, so a case can
    // make one of them wrong and leave the rest valid. Whatever can't be read in full gives no
    // entries, never the part read so far.
    struct Case {
        const char* what;
        Member member;
        std::vector<std::string> expected;
    } cases[] = {
        {"stored", stored(name, text), {lib + "/a.jar", lib + "/b.jar"}},
        {"deflated, fixed Huffman",
         deflated(name, text, DeflateStreams::fixedLiterals(text)),
         {lib + "/a.jar", lib + "/b.jar"}},
        {"deflated by zlib, dynamic Huffman",
         deflated(name, DeflateStreams::dynamicText(), DeflateStreams::dynamicStream()),
         {lib + "/lib/dependency-59.jar", lib + "/lib/other-10.jar"}},
        {"deflated, in stored blocks",
         [&] {
             // The byte 0x01 marks the last block and, with type bits 00, a stored one. The length
             // and its complement follow, 16 bits each: 50 bytes of text give 0x0032 and 0xffcd.
             // Then comes the text as it is.
             std::string stream = "\x01"s;
             put(stream, text.size(), 2);
             put(stream, ~text.size() & 0xffff, 2);
             return deflated(name, text, stream + text);
         }(),
         {lib + "/a.jar", lib + "/b.jar"}},
        {"the name in another case",
         stored("meta-inf/manifest.mf", text),
         {lib + "/a.jar", lib + "/b.jar"}},
        {"another name", stored("META-INF/MANIFEST.MF.bak", text), {}},
        {"a corrupt deflate stream",
         [&] {
             std::string stream = DeflateStreams::fixedLiterals(text);
             // Overwrites two bytes in the middle, past the start of a stream that begins validly.
             stream[stream.size() / 2] = '\xff';
             stream[stream.size() / 2 + 1] = '\xff';
             return deflated(name, text, stream);
         }(),
         {}},
        {"a deflate stream cut short",
         [&] {
             const std::string stream = DeflateStreams::fixedLiterals(text);
             // The lost bytes hold the end-of-block code, so the input runs out before the stream
             // says it is finished.
             return deflated(name, text, stream.substr(0, stream.size() - 3));
         }(),
         {}},
        {"garbage for a deflate stream", deflated(name, text, std::string(40, '\xff')), {}},
        {"inflating to less than the size stated",
         [&] {
             Member m = deflated(name, text, DeflateStreams::fixedLiterals(text));
             // The stream is sound and yields 50 bytes, but the directory now promises 51. The
             // next case promises 49. Both must be refused, as the stated size has to match
             // exactly.
             m.size += 1;
             return m;
         }(),
         {}},
        {"inflating to more than the size stated",
         [&] {
             Member m = deflated(name, text, DeflateStreams::fixedLiterals(text));
             m.size -= 1;
             return m;
         }(),
         {}},
        {"stored with another compressed size",
         [&] {
             Member m = stored(name, text);
             // Stored data has one length, so the two sizes in the directory must be equal; here
             // they differ by one.
             m.size -= 1;
             return m;
         }(),
         {}},
        {"bzip2",
         [&] {
             Member m = stored(name, text);
             // Method 12 is bzip2. The data is still the plain text, so only the method number can
             // cause the refusal.
             m.method = 12;
             return m;
         }(),
         {}},
        {"encrypted",
         [&] {
             Member m = stored(name, text);
             // Bit 0 of the flags marks an encrypted entry. The data is readable text all the
             // same, so the reader has to heed the flag.
             m.flags = 1;
             return m;
         }(),
         {}},
        {"a stated size over 1 MiB",
         [&] {
             Member m = deflated(name, text, DeflateStreams::fixedLiterals(text));
             // The stream inflates to 50 bytes only; the stated size by itself is over the limit.
             m.size = static_cast<uint32_t>(oneMiB + 1);
             return m;
         }(),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JarIndex::manifestClassPath(writeJar(dir, "lib/app.jar", c.member)), c.expected);
    }
}

TEST(JarIndexClassPathTest, AManifestOfOneMebibyteAndNotAByteMore) {
    TempDir dir;
    const std::string line = "Class-Path: a.jar\n";
    const std::string head = "Manifest-Version: 1.0\n";
    // An attribute of another name fills it up.
    std::string exact = head + line + "X: ";
    // Leaves one byte for the newline, so that the total is exactly 1 MiB and the last line is
    // ended.
    exact += std::string(oneMiB - exact.size() - 1, 'x') + "\n";
    ASSERT_EQ(exact.size(), oneMiB);
    EXPECT_EQ(JarIndex::manifestClassPath(writeJar(dir, "a.jar", manifest(exact))),
              std::vector<std::string>{dir / "a.jar"});
    EXPECT_EQ(JarIndex::manifestClassPath(writeJar(
                  dir, "b.jar",
                  deflated("META-INF/MANIFEST.MF", exact, DeflateStreams::fixedLiterals(exact)))),
              std::vector<std::string>{dir / "a.jar"});
    // The added newline is an empty line that would only end the main section. The text stays a
    // valid manifest, so nothing but its size can make it fail.
    const std::string over = exact + "\n";
    EXPECT_TRUE(JarIndex::manifestClassPath(writeJar(dir, "c.jar", manifest(over))).empty());
    // A stream that inflates to more than it states is stopped at 1 MiB all the same.
    Member lying = deflated("META-INF/MANIFEST.MF", over, DeflateStreams::fixedLiterals(over));
    // States exactly the limit, which passes a check of the stated size, while the stream holds
    // one byte more. The reader has to stop by what it inflates, too.
    lying.size = static_cast<uint32_t>(oneMiB);
    EXPECT_TRUE(JarIndex::manifestClassPath(writeJar(dir, "d.jar", lying)).empty());
}

TEST(JarIndexClassPathTest, ThroughZip64Fields) {
    TempDir dir;
    ZipOptions zip64;
    // The manifest is found through the directory, so this covers the whole way from ZIP64 end
    // records to the entry's data.
    zip64.zip64 = true;
    const std::string jar = writeJar(dir, "lib/app.jar", manifest("Class-Path: a.jar\n"), zip64);
    EXPECT_EQ(JarIndex::manifestClassPath(jar), std::vector<std::string>{dir / "lib/a.jar"});
}

// ---------------------------------------------------------------------------------------------
// JARs of the JDK's jar tool.

class JarIndexJarToolTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so `jar` is never called without a
        // tool.
        if (std::string(JAR_TOOL).empty()) {
            GTEST_SKIP() << "No JDK found when the build was configured (set JAVA_HOME or put "
                            "javac on the PATH): no jar tool to make JARs with";
        }
    }

    std::string jar(const std::string& name, const std::string& manifestText,
                    const std::string& data, bool compress = true) {
        // Both files are written anew on each call, so two JARs of one test differ only in what
        // the caller passes.
        dir.write("classes/app/Main.class", "\xca\xfe\xba\xbe not really a class"s);
        dir.write("classes/app/data.txt", data);
        const std::string manifestFile = dir.write("manifest.txt", manifestText);
        ChildProcess jarTool;
        jarTool.args = {JAR_TOOL, "--create", "--file", dir / name, "--manifest", manifestFile};
        if (!compress) {
            jarTool.args.push_back("--no-compress");
        }
        // -C makes the tool enter the classes folder and "." takes all in it, so entries are named
        // app/Main.class, without the folder's own path.
        jarTool.args.insert(jarTool.args.end(), {"-C", dir / "classes", "."});
        jarTool.timeout = std::chrono::seconds(120);
        const ProcessResult result = jarTool.run();
        // An EXPECT, because ASSERT can't be used in a function that returns a value. After a
        // failure the path is still returned, and the caller's checks fail on it as well.
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        return dir / name;
    }

    // GoogleTest makes a new fixture object for each test, so each starts with an empty folder.
    TempDir dir;
};

TEST_F(JarIndexJarToolTest, ReadsTheClassPathOfAJar) {
    // Longer than 72 bytes: the jar tool wraps it in continuation lines.
    const std::string classPath = "lib/first-dependency-with-a-long-name.jar ../shared/second.jar "
                                  "/opt/absolute/third.jar file:/opt/url%20with%20space.jar "
                                  "http://example.com/dropped.jar lib/last.jar";
    // In the order of the manifest, with the http entry dropped, the %20 decoded and "apps/.."
    // left as it is.
    const std::vector<std::string> expected = {
        dir / "apps/lib/first-dependency-with-a-long-name.jar", dir / "apps/../shared/second.jar",
        "/opt/absolute/third.jar", "/opt/url with space.jar", dir / "apps/lib/last.jar"};
    // `jar` writes its input files but doesn't create the folder that the archive goes into.
    dir.mkdirs("apps");
    const std::string compressed = jar("apps/app.jar", "Class-Path: " + classPath + "\n", "data");
    EXPECT_EQ(JarIndex::manifestClassPath(compressed), expected);
    const std::string uncompressed =
        jar("apps/stored.jar", "Class-Path: " + classPath + "\n", "data", false);
    EXPECT_EQ(JarIndex::manifestClassPath(uncompressed), expected);
    const std::string none = jar("apps/none.jar", "Main-Class: app.Main\n", "data");
    EXPECT_TRUE(JarIndex::manifestClassPath(none).empty());
}

TEST_F(JarIndexJarToolTest, CentralDirectoryNamesEveryEntryAndChangesWithThem) {
    const std::string first = jar("first.jar", "Main-Class: app.Main\n", "data");
    const std::optional<std::string> directory = JarIndex::centralDirectory(first);
    ASSERT_TRUE(directory);
    // A directory starts with a record's signature, so this shows that the result begins at the
    // first entry and not somewhere before it.
    EXPECT_EQ(directory->substr(0, 4), "PK\x01\x02");
    for (const char* name : {"META-INF/MANIFEST.MF", "app/Main.class", "app/data.txt"}) {
        // Entry names stand uncompressed in the directory, so a plain search finds them even
        // though the data is deflated.
        EXPECT_NE(directory->find(name), std::string::npos) << name;
    }
    // The same size, another CRC-32.
    const std::string second = jar("second.jar", "Main-Class: app.Main\n", "date");
    // Confirms that "data" and "date" pack to the same length, so the file size alone can't tell
    // the JARs apart.
    ASSERT_EQ(std::filesystem::file_size(first), std::filesystem::file_size(second));
    const std::optional<std::string> other = JarIndex::centralDirectory(second);
    ASSERT_TRUE(other);
    EXPECT_NE(*directory, *other);
}

} // namespace
