// The check's own reader of executables and libraries: headers of ELF and Mach-O files, and
// the symbols they export, checked against llvm-objdump as an independent reader.
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "HostileBinaries.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "Texts.h"
#include "checker/formats/ExecutableArch.h"
#include "checker/formats/ExportedNameBudget.h"

namespace fs = std::filesystem;

namespace {

// Both readers' lists pass through here before they are compared, since neither has to list names
// in the other's order. Duplicates stay in, so a name that one reader reports twice and the other
// once still makes the comparison fail.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The check of the exit status is not fatal: after a failed run the output, perhaps empty, still
// goes to the parser, and the test continues with stderr in its failure message.
std::string objdump(const std::vector<std::string>& args) {
    ChildProcess child;
    child.args = {LLVM_OBJDUMP};
    child.args.insert(child.args.end(), args.begin(), args.end());
    const ProcessResult r = child.run();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
}

// The defined global and weak symbols of `llvm-objdump -T`: "<address> <flags> <section>
// <size> [<version>] <name>", the flags seven columns wide.
std::vector<std::string> objdumpElfExports(const std::string& path) {
    std::vector<std::string> names;
    std::istringstream in(objdump({"-T", path}));
    for (std::string line; std::getline(in, line);) {
        // A symbol line starts with exactly 16 hex digits, so headings and blank lines drop out,
        // and so would the 8-digit addresses of a 32-bit file. The length test comes first because
        // substr() below throws when its start lies behind the end of the line.
        if (line.size() < 26 || line.find_first_not_of("0123456789abcdef") != 16) {
            continue;
        }
        // Columns are fixed up to here: address in 0 to 15, a space, flags in 17 to 23, a space,
        // then the section from 25. The flags themselves contain blanks, so splitting the line at
        // white space would miscount the fields.
        const std::string flags = line.substr(17, 7);
        std::istringstream rest(line.substr(25));
        std::string section;
        rest >> section;
        const bool exported = flags[0] == 'g' || flags[0] == 'u' || flags[1] == 'w';
        if (section != "*UND*" && exported) {
            // The name is taken from the end of the line because the version before it is
            // optional; counting fields from the left would sometimes yield the version instead.
            names.push_back(line.substr(line.find_last_of(" \t") + 1));
        }
    }
    return sorted(names);
}

// `llvm-objdump --macho --exports-trie --arch all`: per slice a line "(architecture <arch>)"
// (none for a thin file), then "0x<address>  <name>" lines.
std::map<std::string, std::vector<std::string>> objdumpMachOExports(const std::string& path) {
    std::map<std::string, std::vector<std::string>> slices;
    // A thin file prints no architecture line, so its names stay under this key, and the caller
    // has to look them up as "thin".
    std::string arch = "thin";
    std::istringstream in(objdump({"--macho", "--exports-trie", "--arch", "all", path}));
    for (std::string line; std::getline(in, line);) {
        const size_t named = line.find("(architecture ");
        if (named != std::string::npos) {
            // 14 is the length of "(architecture " with its blank. The name runs from there to the
            // closing bracket, so "(architecture arm64)" gives "arm64", which holds for the
            // address lines until the next such heading.
            arch = line.substr(named + 14, line.find(')', named) - named - 14);
        } else if (line.rfind("0x", 0) == 0) {
            std::istringstream fields(line);
            std::string address, name;
            fields >> address >> name;
            slices[arch].push_back(name);
        }
    }
    for (auto& slice : slices) {
        slice.second = sorted(slice.second);
    }
    return slices;
}

std::string machoFixture(const std::string& name) {
    return std::string(MACHO_FIXTURE_DIR) + "/" + name;
}

void requireLlvmTools() {
    if (std::string(LLVM_OBJDUMP).empty() || std::string(MACHO_FIXTURE_DIR).empty()) {
        GTEST_SKIP() << "llvm-objdump-" LLVM_VERSION ", clang and ld64.lld-" LLVM_VERSION
                        " (Debian's llvm-" LLVM_VERSION ", clang, lld-" LLVM_VERSION
                        ") are needed to make and read the Mach-O fixtures";
    }
}

TEST(ExecutableArchTest, ReadsElfAndMachOHeaders) {
    const TempDir dir;
    auto bytes = [](std::initializer_list<int> values) {
        std::string text;
        for (int v : values) {
            text += static_cast<char>(v);
        }
        return text + std::string(64, '\0');
    };
    struct Case {
        const char* name;
        std::string header;
        std::string expected;
    } cases[] = {
        {"elf x86-64",
         bytes({0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 62, 0}),
         "ELF 64-bit x86-64"},
        {"elf arm 32",
         bytes({0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 40, 0}),
         "ELF 32-bit arm"},
        {"elf big-endian",
         bytes({0x7f, 'E', 'L', 'F', 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 183}),
         "ELF 64-bit aarch64"},
        {"mach-o arm64", bytes({0xcf, 0xfa, 0xed, 0xfe, 0x0c, 0, 0, 0x01}), "Mach-O arm64"},
        {"mach-o x86_64", bytes({0xcf, 0xfa, 0xed, 0xfe, 0x07, 0, 0, 0x01}), "Mach-O x86_64"},
        {"universal", bytes({0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 2, 0x01, 0, 0, 0x07, 0, 0, 0,   3, 0,
                             0,    0,    0,    0,    0, 0, 0, 0, 0,    0, 0, 0x01, 0, 0, 0x0c}),
         "Mach-O x86_64, Mach-O arm64"},
        {"java class file", bytes({0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 61}), "unknown"},
        {"text", "#!/bin/sh\n", "unknown"},
        {"empty", "", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecutableArch::read(TestFiles(), dir.write(c.name, c.header)).describe(),
                  c.expected);
    }
    EXPECT_EQ(ExecutableArch::read(TestFiles(), dir / "missing").describe(), "unknown");
    EXPECT_EQ(ExecutableArch::read(TestFiles(), dir.fifo("fifo")).describe(), "unknown");
}

// Builds a file description without any bytes on disk. Slices are marked as Mach-O whatever their
// name says, and carry the export with the leading underscore that Mach-O puts before C names; the
// lookups in the tests below depend on that.
ExecutableArch slices(std::initializer_list<const char*> names) {
    ExecutableArch file;
    for (const char* name : names) {
        file.slices.push_back(ExecutableArch::Slice{name, true, {"_JLI_Launch"}, std::nullopt});
    }
    return file;
}

TEST(ExecutableArchTest, UniversalLauncherSharesAnArchitectureWithAThinRuntime) {
    const ExecutableArch universal = slices({"Mach-O x86_64", "Mach-O arm64"});
    const ExecutableArch arm = slices({"Mach-O arm64"});
    const ExecutableArch elf = slices({"ELF 64-bit x86-64"});
    EXPECT_TRUE(universal.sharesArchitectureWith(arm));
    EXPECT_TRUE(arm.sharesArchitectureWith(universal));
    EXPECT_FALSE(arm.sharesArchitectureWith(elf));
    // Two files without slices have no architecture in common, so two unreadable files do not
    // count as a match.
    EXPECT_FALSE(ExecutableArch{}.sharesArchitectureWith(ExecutableArch{}));
    // Callers ask for the C name, and the lookup accounts for the Mach-O underscore itself. Asking
    // for "_JLI_Launch" therefore fails, although that is the literal text in the slice. The ELF
    // pairing fails earlier, for want of a common architecture.
    EXPECT_TRUE(universal.exportsFunctionFor(arm, "JLI_Launch"));
    EXPECT_FALSE(arm.exportsFunctionFor(elf, "JLI_Launch"));
    EXPECT_FALSE(arm.exportsFunctionFor(universal, "_JLI_Launch"));
}

TEST(ExecutableArchTest, SliceMatchingTheLauncher) {
    const ExecutableArch universal = slices({"Mach-O x86_64", "Mach-O arm64"});
    // With several common architectures the order of the file being asked decides, not the
    // launcher's: the launcher listing arm64 first still gets x86_64, the first slice of
    // `universal`. Without a common one the result is nullopt.
    struct Case {
        ExecutableArch launcher;
        std::optional<std::string> expected;
    } cases[] = {
        {slices({"Mach-O arm64"}), "Mach-O arm64"},
        {slices({"Mach-O x86_64"}), "Mach-O x86_64"},
        {slices({"Mach-O arm64", "Mach-O x86_64"}), "Mach-O x86_64"},
        {slices({"ELF 64-bit aarch64"}), std::nullopt},
        {ExecutableArch{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher.describe());
        EXPECT_EQ(universal.sliceMatching(c.launcher), c.expected);
    }
}

TEST(ExecutableArchTest, ElfExportsAgreeWithLlvmObjdump) {
    if (std::string(LLVM_OBJDUMP).empty()) {
        GTEST_SKIP() << "llvm-objdump-" LLVM_VERSION " (Debian's llvm-" LLVM_VERSION
                        ") is needed as the independent reader";
    }
    for (const char* path : {STAND_IN_JLI, STAND_IN_JLI_WITHOUT_ENTRY, DLL_TEST_LIBRARY,
                             APPLAUNCHER, HOSTILE_JLI_CRASH}) {
        SCOPED_TRACE(path);
        const ExecutableArch file = ExecutableArch::read(TestFiles(), path);
        ASSERT_EQ(file.slices.size(), 1u);
        EXPECT_FALSE(file.slices[0].macho);
        const std::vector<std::string> expected = objdumpElfExports(path);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(sorted(file.slices[0].exports), expected);
    }
    EXPECT_TRUE(
        ExecutableArch::read(TestFiles(), STAND_IN_JLI).slices[0].exportsFunction("JLI_Launch"));
    EXPECT_FALSE(ExecutableArch::read(TestFiles(), STAND_IN_JLI_WITHOUT_ENTRY)
                     .slices[0]
                     .exportsFunction("JLI_Launch"));
}

TEST(ExecutableArchTest, MachOExportTriesAgreeWithLlvmObjdump) {
    requireLlvmTools();
    struct Case {
        const char* file;
        size_t slices;
    } cases[] = {
        {"libjli-arm64.dylib", 1},
        {"libjli-x86_64.dylib", 1},
        {"libjli-universal.dylib", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ExecutableArch file = ExecutableArch::read(TestFiles(), machoFixture(c.file));
        const auto expected = objdumpMachOExports(machoFixture(c.file));
        ASSERT_EQ(file.slices.size(), c.slices);
        ASSERT_EQ(expected.size(), c.slices);
        for (const ExecutableArch::Slice& slice : file.slices) {
            // llvm-objdump names the slices of a universal file only.
            const std::string arch = c.slices == 1 ? "thin" : slice.architecture.substr(7);
            EXPECT_TRUE(slice.macho);
            ASSERT_EQ(expected.count(arch), 1u) << arch;
            EXPECT_EQ(sorted(slice.exports), expected.at(arch));
            EXPECT_TRUE(slice.exportsFunction("JLI_Launch"));
        }
    }
    EXPECT_EQ(ExecutableArch::read(TestFiles(), machoFixture("libjli-universal.dylib")).describe(),
              "Mach-O x86_64, Mach-O arm64");
}

// Every prefix of real libraries, and copies with bytes overwritten, read without a fault (the
// sanitizer build would stop at one) and never invent an export.
TEST(ExecutableArchTest, DamagedFilesReadSafely) {
    std::vector<std::string> files = {STAND_IN_JLI};
    if (!std::string(MACHO_FIXTURE_DIR).empty()) {
        files.push_back(machoFixture("libjli-universal.dylib"));
    }
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::string bytes = readFile(path);
        std::vector<std::string> known;
        for (const ExecutableArch::Slice& slice :
             ExecutableArch::parse(bytes, unlimitedBudget(), "the test's bytes").slices) {
            known.insert(known.end(), slice.exports.begin(), slice.exports.end());
        }
        for (size_t size = 0; size < bytes.size(); size += 7) {
            for (const auto& slice :
                 ExecutableArch::parse(bytes.substr(0, size), unlimitedBudget(), "the test's bytes")
                     .slices) {
                for (const std::string& name : slice.exports) {
                    EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name;
                }
            }
            std::string flipped = bytes;
            flipped[size] = static_cast<char>(~flipped[size]);
            static_cast<void>(
                ExecutableArch::parse(flipped, unlimitedBudget(), "the test's bytes"));
        }
    }
}

} // namespace

namespace {

// Counts a name as often as it is kept, so repeated names weigh as much as they cost in memory.
// Terminators and the strings' own overhead are left out.
size_t keptBytes(const ExecutableArch& file) {
    size_t bytes = 0;
    for (const ExecutableArch::Slice& slice : file.slices) {
        for (const std::string& name : slice.exports) {
            bytes += name.size();
        }
    }
    return bytes;
}

// Names that would cost many times the file are kept only up to a bound, and the one name that
// matters is still found behind them all.
TEST(ExecutableArchTest, NamesCostingMoreThanTheFileAreNotAllKept) {
    const std::string elf = elfOfOneLongNameForAll(62, 65536, 11500);
    const ExecutableArch elfFile =
        ExecutableArch::parse(elf, unlimitedBudget(), "the test's bytes");
    ASSERT_EQ(elfFile.slices.size(), 1u);
    EXPECT_TRUE(elfFile.slices[0].exportsFunction("JLI_Launch"));
    EXPECT_EQ(elfFile.slices[0].exports.size(), 17u); // 16 long names fill the first MiB
    EXPECT_LE(keptBytes(elfFile), ExportedNameBudget::maxKeptBytes + 10);

    const std::string thin = machOOfManyLongNames();
    EXPECT_LT(thin.size(), 540000u);
    const ExecutableArch universal = ExecutableArch::parse(universalOfOneThinFile(thin, 16),
                                                           unlimitedBudget(), "the test's bytes");
    ASSERT_EQ(universal.slices.size(), 16u);
    EXPECT_EQ(universal.describe(),
              ExecutableArch::parse(thin, unlimitedBudget(), "the test's bytes").describe() +
                  repeat(", Mach-O arm64", 15));
    EXPECT_TRUE(universal.slices[0].exportsFunction("JLI_Launch"));
    EXPECT_TRUE(universal.exportsFunctionFor(universal, "JLI_Launch"));
    for (size_t i = 1; i < universal.slices.size(); ++i) {
        EXPECT_TRUE(universal.slices[i].exports.empty()) << i; // read once, in the first
    }
    EXPECT_LE(keptBytes(universal), ExportedNameBudget::maxKeptBytes + 11);
}

} // namespace
