// applauncher-check on bundles crafted to crash it, exhaust its memory or keep it busy: each
// case must end in time with a truthful verdict, and its peak memory must stay within 64 MiB
// plus eight times the size of what the check reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "CheckTool.h"
#include "HostileBinaries.h"
#include "JavaFixtures.h"
#include "SealWriter.h"
#include "TempDir.h"
#include "Texts.h"
#include "checker/formats/MachOReader.h"
#include "checker/signing/CodeDigest.h"
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

const std::string startingCfg = "[Application]\napp.classpath=$APPDIR\napp.mainclass=demo.Main\n";

// A stored JAR in the application directory whose manifest's Class-Path is `classPath`, in
// continuation lines as the jar tool writes long values; returns the JAR's size.
size_t writeClassPathJar(const Bundle& b, const std::string& classPath) {
    std::string manifest = "Manifest-Version: 1.0\r\nClass-Path: ";
    for (size_t at = 0; at < classPath.size(); at += 70) {
        manifest += (at == 0 ? "" : "\r\n ") + classPath.substr(at, 70);
    }
    const std::string jar = b.appDir + "/big.jar";
    writeJar(jar, {{"META-INF/MANIFEST.MF", manifest + "\r\n\r\n"}}, JarCompression::STORED);
    return fs::file_size(jar);
}

// "a0.jar a1.jar …", `count` names.
std::string manyJars(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "a" : " a") + std::to_string(i) + ".jar";
    }
    return text;
}

// The launcher's own e_machine, so that a crafted library matches it.
uint16_t launcherMachine() {
    const std::string header = readFile(APPLAUNCHER).substr(0, 20);
    return static_cast<uint16_t>(static_cast<unsigned char>(header[18]) |
                                 static_cast<unsigned char>(header[19]) << 8);
}

size_t writeRuntimeLibrary(const Bundle& b, const std::string& bytes) {
    writeFile(b.root + "/Contents/runtime/Contents/Home/lib/libjli.dylib", bytes);
    return bytes.size();
}

// Seals the bundle as signing would, with one more rule of `expression`, which seals no file;
// returns the seal's size.
size_t writeSealWithRule(const Bundle& b, const std::string& expression) {
    const std::string contents = b.root + "/Contents";
    const std::string seal = SealWriter::seal(contents, b.executable.substr(contents.size() + 1),
                                              {}, {{expression, 30, true}});
    return fs::file_size(seal);
}

// A universal library of as many entries as the check reads, all of them the one thin file of
// tiny pages (its code directory listed `codeDirectoryEntries` times).
std::string universalOfTinyPages(size_t codeDirectoryEntries) {
    return universalOfOneThinFile(machOOfTinyPages(codeDirectoryEntries), MachOReader::maxSlices);
}

// Writes `bytes` to Contents/Frameworks/tiny0.dylib and hard links tiny1.dylib, … to it,
// `names` names in all; returns the size of the one file, which the check reads through each.
size_t writeFrameworkLinks(const Bundle& b, const std::string& bytes, size_t names) {
    const std::string first = b.root + "/Contents/Frameworks/tiny0.dylib";
    writeFile(first, bytes);
    for (size_t i = 1; i < names; ++i) {
        fs::create_hard_link(first,
                             b.root + "/Contents/Frameworks/tiny" + std::to_string(i) + ".dylib");
    }
    return bytes.size();
}

// How a finding names a file of universalOfTinyPages: "<path> (arm64, arm64, …)", each entry's
// slice once.
std::string withEveryEntry(const std::string& path) {
    std::string text = path + " (arm64";
    for (uint64_t i = 1; i < MachOReader::maxSlices; ++i) {
        text += ", arm64";
    }
    return text + ")";
}

// Deflated JARs on the class path, `jars` of them, whose `copies` entries are each `bytes`;
// returns their size.
size_t writeCodeJars(const Bundle& b, const std::string& bytes, size_t jars, size_t copies) {
    std::string classPath;
    size_t size = 0;
    for (size_t j = 0; j < jars; ++j) {
        std::map<std::string, std::string> entries;
        for (size_t i = 0; i < copies; ++i) {
            entries["native/tiny" + std::to_string(i) + ".dylib"] = bytes;
        }
        const std::string name = "code" + std::to_string(j) + ".jar";
        writeJar(b.appDir + "/" + name, entries, JarCompression::DEFLATED);
        size += fs::file_size(b.appDir + "/" + name);
        classPath += "$APPDIR/" + name + ":";
    }
    b.writeConfig("[Application]\napp.classpath=" + classPath +
                  "$APPDIR\napp.mainclass=demo.Main\n");
    return size;
}

// Seals the bundle with one entry of `path` (relative to Contents) whose SHA-256 is that of
// "sealed"; returns the seal's size.
size_t writeSealOf(const Bundle& b, const std::string& path) {
    const std::string contents = b.root + "/Contents";
    SealWriter::Entry entry{path};
    entry.hash2 = CodeDigest::sha256("sealed");
    const std::string seal = SealWriter::writeCodeResources(
        contents, SealWriter::codeResources({entry}, SealWriter::defaultRules()));
    return fs::file_size(seal);
}

struct Case {
    const char* name;
    // Writes the crafted files into the bundle; returns how many bytes of them the check reads.
    std::function<size_t(const Bundle&)> craft;
    int status;
    std::string kind;    // a finding the report must hold; "" for none at all
    std::string message; // a text that finding's message must hold
};

const Case cases[] = {
    {"a sealed file of 20 GB that occupies no block on disk",
     [](const Bundle& b) {
         const std::string sparse = b.root + "/Contents/Resources/sparse.bin";
         writeFile(sparse, "");
         fs::resize_file(sparse, uint64_t(20) << 30);
         return writeSealOf(b, "Resources/sparse.bin");
     },
     3, "not-looked-at", "not looked at: what the seal's hashing had left to read at "},
    {"seal entries reached through a link to the root of the file system",
     [](const Bundle& b) {
         fs::create_directories(b.root + "/Contents/Resources");
         fs::create_directory_symlink("/", b.root + "/Contents/Resources/r");
         return writeSealOf(b, "Resources/r/etc/passwd");
     },
     1, "sealed-file-changed",
     "Contents/Resources/r/etc/passwd: the way to it runs through a symbolic link, which the "
     "seal does not follow ("},
    {"a binary Info.plist of 100 000 levels",
     [](const Bundle& b) {
         const std::string plist = binaryPlistOfArrays(100000, 1);
         writeFile(b.root + "/Contents/Info.plist", plist);
         return plist.size();
     },
     2, "info-plist-unreadable",
     "/Contents/Info.plist cannot be read: it nests arrays and dictionaries more than 512 levels "
     "deep; the executable is found as when there is none"},
    {"a binary Info.plist of 40 levels whose arrays share their elements",
     [](const Bundle& b) {
         const std::string plist = binaryPlistOfArrays(40, 2);
         writeFile(b.root + "/Contents/Info.plist", plist);
         return plist.size();
     },
     2, "info-plist-unreadable",
     "/Contents/Info.plist cannot be read: it holds more than 100000 values, counting each "
     "reference to an element; the executable is found as when there is none"},
    {"a binary Info.plist whose CFBundleExecutable holds a NUL",
     [](const Bundle& b) {
         // "De\0mo" in UTF-16, which the library turns into five bytes with a NUL among them.
         const std::string plist =
             binaryInfoPlistOfUtf16Executable(std::string("\0D\0e\0\0\0m\0o", 10));
         writeFile(b.root + "/Contents/Info.plist", plist);
         return plist.size();
     },
     0, "", ""},
    {"an XML Info.plist of 1 000 000 levels",
     [](const Bundle& b) {
         const std::string plist = "<?xml version=\"1.0\"?><plist version=\"1.0\">" +
                                   repeat("<array>", 1000000) + repeat("</array>", 1000000) +
                                   "</plist>";
         writeFile(b.root + "/Contents/Info.plist", plist);
         return plist.size();
     },
     2, "info-plist-unreadable", "more than 512 levels deep"},
    {"an ELF library whose 11 500 symbols all name one string of 64 KiB",
     [](const Bundle& b) {
         return writeRuntimeLibrary(b, elfOfOneLongNameForAll(launcherMachine(), 65536, 11500));
     },
     0, "", ""},
    {"an ELF library whose symbols all name one string of 4 MiB",
     [](const Bundle& b) {
         return writeRuntimeLibrary(b, elfOfOneLongNameForAll(launcherMachine(), 4 << 20, 400000));
     },
     0, "", ""},
    {"a Mach-O library of 8 MiB of segment commands that each claim the whole file's sections",
     [](const Bundle& b) { return writeRuntimeLibrary(b, machOOfOverlappingSegments(8 << 20)); }, 1,
     "architecture-mismatch", "the launcher library is built for Mach-O arm64, "},
    {"a universal library of 17 entries, each an unsigned arm64 library",
     [](const Bundle& b) {
         std::string thin("\xcf\xfa\xed\xfe\x0c\x00\x00\x01\x00\x00\x00\x00\x06", 13);
         thin.resize(32, '\0'); // a mach_header_64 of a library, without load commands
         return writeRuntimeLibrary(b, universalOfOneThinFile(thin, 17));
     },
     1, "code-unsigned", "libjli.dylib (arm64) is not signed: Apple silicon Macs refuse"},
    {"a universal library of 16 slices that all are one thin file of 260 MB of names",
     [](const Bundle& b) {
         return writeRuntimeLibrary(b, universalOfOneThinFile(machOOfManyLongNames(), 16));
     },
     1, "architecture-mismatch", "the launcher library is built for Mach-O arm64, "},
    {"a universal library of 44 entries at one place, each 1 048 576 pages of 2 bytes",
     [](const Bundle& b) { return writeFrameworkLinks(b, universalOfTinyPages(1), 1); }, 2,
     "not-notarizable", withEveryEntry("/Contents/Frameworks/tiny0.dylib")},
    {"that universal library under four names, hard links to one file",
     [](const Bundle& b) { return writeFrameworkLinks(b, universalOfTinyPages(1), 4); }, 2,
     "not-notarizable", withEveryEntry("/Contents/Frameworks/tiny3.dylib")},
    // Each copy hashes 34 MiB (its pages and its code directory of 1 048 576 hashes) and
    // inflates 35 MB: fourteen are more than the budget of the bundle allows, 8 times its 0.6
    // MB plus 256 MiB, and more than that of the sanitizers' build too, whose launcher in the
    // bundle is 14 MB. Seven a JAR, as a JAR inflates no more than 256 MiB. Which of the two
    // readers, the JAR's or the signature's, meets the end of the budget depends on its size.
    {"fourteen copies of that universal library in two deflated JARs on the class path",
     [](const Bundle& b) { return writeCodeJars(b, universalOfTinyPages(1), 2, 7); }, 3,
     "not-looked-at", " reader had left to read at "},
    {"a universal library of 44 entries at one place whose index lists one code directory 63 "
     "times (and the requirements: 64 entries)",
     [](const Bundle& b) { return writeFrameworkLinks(b, universalOfTinyPages(63), 1); }, 2,
     "not-notarizable", withEveryEntry("/Contents/Frameworks/tiny0.dylib")},
    {"a manifest Class-Path of 160 000 entries",
     [](const Bundle& b) {
         b.writeConfig("[Application]\napp.classpath=$APPDIR/big.jar:$APPDIR\n"
                       "app.mainclass=demo.Main\n");
         return writeClassPathJar(b, manyJars(160000));
     },
     2, "class-path-too-long",
     "the class path with the Class-Path attributes of its JARs names more than 4096 entries; "
     "the check looked for the main class in the first 4096 only"},
    {"a manifest of 15 MiB",
     [](const Bundle& b) {
         b.writeConfig("[Application]\napp.classpath=$APPDIR/big.jar:$APPDIR\n"
                       "app.mainclass=demo.Main\n");
         // Just within the check's 16 MiB for one JAR entry, continuation lines included.
         return writeClassPathJar(b, manyJars(1250000));
     },
     2, "class-path-too-long", "more than 4096 entries"},
    // The C library expands bounded repetitions as it compiles: 13.6 GB and 13.5 s for six
    // levels, 694 MB for five.
    {"a seal rule of 37 bytes whose six levels of bounds repeat 20 times each",
     [](const Bundle& b) { return writeSealWithRule(b, "((((((a{20}){20}){20}){20}){20}){20})"); },
     0, "not-looked-at",
     "not looked at: the seal's rule \"((((((a{20}){20}){20}){20}){20}){20})\": it repeats more "
     "than 1000 times, counting repetitions inside repetitions; without it no file is judged "
     "for being outside the seal"},
    {"a seal rule of five levels of bounds",
     [](const Bundle& b) { return writeSealWithRule(b, "(((((a{20}){20}){20}){20}){20})"); }, 0,
     "not-looked-at",
     "not looked at: the seal's rule \"(((((a{20}){20}){20}){20}){20})\": it repeats more than "
     "1000 times"},
};

TEST(CheckHostileInputTest, EndsInTimeWithATruthfulVerdictWithinItsMemory) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bundle bundle;
        prepareStartingBundle(bundle);
        bundle.writeConfig(startingCfg);
        // The crafted files may write a configuration of their own.
        const size_t crafted = c.craft(bundle);
        const ProcessResult r = runCheck({"--json", bundle.root});
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.termSignal, 0);
        EXPECT_EQ(r.err, "");
        const nlohmann::json report = nlohmann::json::parse(r.out);
        EXPECT_EQ(r.exitStatus, c.status) << r.out.substr(0, 2000);
        EXPECT_EQ(report["launcher"].get<std::string>(), bundle.executable);
        bool found = false;
        for (const nlohmann::json& finding : report["warnings"]) {
            found = found ||
                    (finding["kind"].get<std::string>() == c.kind &&
                     finding["message"].get<std::string>().find(c.message) != std::string::npos);
        }
        if (c.kind.empty()) {
            EXPECT_TRUE(report["warnings"].empty()) << r.out.substr(0, 2000);
            EXPECT_TRUE(report["launcherLibrary"]["loads"].get<bool>());
        } else {
            EXPECT_TRUE(found) << r.out.substr(0, 2000);
        }
#ifdef KELVOR_SANITIZE
        static_cast<void>(crafted); // the sanitizers' shadow memory would count against the bound
#else
        const size_t bound = (size_t(64) << 20) + 8 * crafted;
        EXPECT_LE(r.maxResidentBytes, bound) << crafted << " bytes crafted";
#endif
    }
}

} // namespace
