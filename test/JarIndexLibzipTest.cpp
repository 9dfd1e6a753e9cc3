// JarIndex on JARs that libzip writes (with zlib's deflate): an independent writer of the zip
// format, for the check tool's build machine only, as libzip is.
#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "applauncher/cds/JarIndex.h"

namespace {

// Writes a zip file of `entries`, deflated (zlib's choice of blocks) or stored.
void writeZip(const std::string& path, const std::map<std::string, std::string>& entries,
              bool deflate) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int error = 0;
    // ZIP_TRUNCATE replaces a file already there: the manifest test writes the same path twice,
    // first deflated, then stored.
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, content] : entries) {
        // The final 0 leaves the buffer with the caller. libzip reads it no later than zip_close,
        // so `entries` must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0);
        ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                           deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9),
                  0);
    }
    // The entries are compressed and written only here. On failure the archive stays open, and
    // zip_discard has to free it.
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        FAIL() << "cannot write " << path;
    }
}

TEST(JarIndexLibzipTest, ReadsStoredAndDeflatedManifests) {
    TempDir dir;
    // Long enough for zlib to choose a dynamic Huffman block.
    std::string classPath;
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        // 101 is prime, so the numbers run 0, 37, 74, 10 and on through 101 different values, then
        // repeat from i = 101. `expected` thus holds duplicates, which the reader must keep, in
        // order.
        const std::string name = "lib/dependency-" + std::to_string(i * 37 % 101) + ".jar";
        classPath += (i == 0 ? "" : " ") + name;
        expected.push_back(dir / ("app/" + name));
    }
    std::string manifest = "Manifest-Version: 1.0\r\nClass-Path:";
    std::string line = " ";
    for (const char c : classPath) {
        // A full line is one space and 70 bytes of value, so a break can fall inside a name. The
        // first line's space belongs after the colon; the later ones mark continuations.
        if (line.size() == 71) {
            manifest += line + "\r\n";
            line = " ";
        }
        line += c;
    }
    manifest += line + "\r\nCreated-By: libzip\r\n\r\n";
    for (const bool deflate : {true, false}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        const std::string jar = dir / "app/app.jar";
        writeZip(jar, {{"META-INF/MANIFEST.MF", manifest}, {"app/Main.class", "class"}}, deflate);
        EXPECT_EQ(JarIndex::manifestClassPath(jar), expected);
    }
}

TEST(JarIndexLibzipTest, CentralDirectoryTellsContentOfTheSameSizeApart) {
    TempDir dir;
    const std::string a = dir / "a/app.jar";
    const std::string b = dir / "b/app.jar";
    // Stored, so that the file size depends on lengths alone; the texts differ only in the case of
    // seven letters.
    writeZip(a, {{"Hello.class", "class bytes app-path: here"}}, false);
    writeZip(b, {{"Hello.class", "class bytes APP-PATH: here"}}, false);
    ASSERT_EQ(std::filesystem::file_size(a), std::filesystem::file_size(b));
    const std::optional<std::string> first = JarIndex::centralDirectory(a);
    const std::optional<std::string> second = JarIndex::centralDirectory(b);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->find("Hello.class"), std::string::npos);
    EXPECT_NE(*first, *second);
}

} // namespace
