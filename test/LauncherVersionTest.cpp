// The launcher's version as its file carries it: the section's format, the check tool's reading
// of it from crafted ELF and Mach-O files (thin and universal), and from real ones: the built
// launcher, and programs linked so that the linker drops every section nothing refers to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SectionStrings.h"
#include "TestFiles.h"
#include "applauncher/LauncherVersion.h"
#include "checker/formats/ExecutableArch.h"

namespace {

using Version = std::optional<std::string>;

// Mach-O CPU type numbers: the high byte 0x01 marks the 64-bit ABI, the low byte names the family
// (12 for ARM, 7 for x86).
const uint32_t cpuArm64 = 0x0100000c;
const uint32_t cpuX86_64 = 0x01000007;

// The bytes of a crafted file: integers of a given width, in the file's byte order, and texts,
// written at given offsets; the file grows with zero bytes to hold them.
class CraftedFile {
public:
    explicit CraftedFile(bool bigEndian) : big(bigEndian) {}

    // Writes the low `width` bytes of `value` one at a time, so the result does not depend on the
    // byte order of the machine that runs the test. The value 62 at width 2 becomes 00 3e in a
    // big-endian file and 3e 00 in a little-endian one. Higher bytes are dropped silently, and
    // `width` must not exceed 8, or the shift would be as wide as the value.
    CraftedFile& put(size_t at, uint64_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = 8 * (big ? width - 1 - i : i);
            place(at + i, std::string(1, static_cast<char>(value >> shift)));
        }
        return *this;
    }
    // Adds no zero byte of its own: a shorter text in a fixed field is ended by the zeros already
    // there. A later write over the same bytes wins, so the order of calls matters where pieces
    // could overlap.
    CraftedFile& text(size_t at, const std::string& text) {
        place(at, text);
        return *this;
    }
    // Grows the file with zero bytes to at least `size` bytes.
    CraftedFile& reach(size_t size) {
        // The maximum keeps a smaller `size` from cutting off bytes already written.
        data.resize(std::max(size, data.size()), '\0');
        return *this;
    }
    const std::string& bytes() const { return data; }

private:
    void place(size_t at, const std::string& text) {
        // Must come before the replace, which throws for a position behind the end. With the room
        // made first, the replaced range and the text have the same length, so bytes behind them
        // stay where they are.
        reach(at + text.size());
        data.replace(at, text.size(), text);
    }

    bool big;
    std::string data;
};

std::string versionText(const std::string& version) {
    // The zero byte is appended as a string of one character, since the literal "\0" would count
    // as an empty C string and add nothing.
    return LAUNCHER_VERSION_PREFIX + version + std::string(1, '\0');
}

struct ElfSection {
    std::string name;
    uint64_t type; // SHT_PROGBITS (1), SHT_NOBITS (8)
    // With SHT_NOBITS these bytes still go into the file, so a reader that ignores the type would
    // find a version there and fail the case.
    std::string content;
    bool inFile; // else the header points past the file's end
};

// An ELF file for x86-64 with three section headers at 0x200: the null one, the section name
// table (its index in e_shstrndx) and `section`, whose content lies at 0x180.
std::string craftElf(bool wide, bool big, const ElfSection& section) {
    // The fixed places leave 0x80 bytes each for the names (from 0x100) and the content (from
    // 0x180). Longer content would overwrite the section headers, because it is written after
    // them.
    const uint64_t headers = 0x200;
    const uint64_t entry = wide ? 64 : 40;
    const unsigned word = wide ? 8 : 4;
    CraftedFile file(big);
    // The literal is split because a hex escape takes as many hex digits as follow, and the E of
    // ELF is one. The numbers after it are the class, the byte order, the version, the machine (62
    // is x86-64), then the offset, entry size and count of the section headers and the index of
    // the name table. Fields not set here stay zero.
    file.text(0, "\x7f"
                 "ELF")
        .put(4, wide ? 2 : 1, 1)
        .put(5, big ? 2 : 1, 1)
        .put(6, 1, 1)
        .put(18, 62, 2)
        .put(wide ? 0x28 : 0x20, headers, word)
        .put(wide ? 0x3a : 0x2e, entry, 2)
        .put(wide ? 0x3c : 0x30, 3, 2)
        .put(wide ? 0x3e : 0x32, 1, 2);
    // `name` is an offset into the section name table, not a text. Offset and size are 8 bytes
    // wide in a 64-bit header and 4 in a 32-bit one, which also moves them. Index 0 is never
    // written, so the null header consists of the zeros the file grows with.
    auto header = [&](uint64_t index, uint64_t name, uint64_t type, uint64_t offset,
                      uint64_t size) {
        const uint64_t at = headers + index * entry;
        file.put(at, name, 4)
            .put(at + 4, type, 4)
            .put(at + (wide ? 24 : 16), offset, word)
            .put(at + (wide ? 32 : 20), size, word);
    };
    // The length 11 is given because the constructor would otherwise stop at the leading zero
    // byte. It counts that byte, the nine characters of .shstrtab and their zero byte, so
    // .shstrtab starts at 1 and the section's own name at 11, the two name offsets used below.
    const std::string names = std::string("\0.shstrtab\0", 11) + section.name + '\0';
    file.text(0x100, names);
    header(1, 1, 3, 0x100, names.size());
    header(2, 11, section.type, section.inFile ? 0x180 : 0x10000, section.content.size());
    // Makes the last header complete, including its unset tail. The file then ends at 0x2c0
    // (64-bit) or 0x278 (32-bit) unless the content reaches further, so 0x10000 is well past the
    // end while the headers themselves can be read.
    file.reach(headers + 3 * entry);
    if (section.inFile) {
        file.text(0x180, section.content);
    }
    return file.bytes();
}

// Segment and section names have fields of 16 bytes in the file; a longer text would run into the
// field behind it.
struct MachOSection {
    std::string segment;
    std::string name;
    uint64_t flags; // S_REGULAR (0), S_ZEROFILL (1)
    std::string content;
    bool inFile; // else the header points past the file's end
};

// A Mach-O library for `cpu` with one segment command that lists `section`, whose content lies
// at 0x200.
std::string craftMachO(bool wide, bool big, uint32_t cpu, const MachOSection& section) {
    // The segment command follows the file header, and its one section header follows the
    // command's fixed part. For 64 bits: command at 32, section header at 104, end at 184, command
    // size 152; for 32 bits: 28, 84, 152 and 124. Both end below 0x200, where the content goes.
    const uint64_t command = wide ? 32 : 28;
    const uint64_t header = command + (wide ? 72 : 56);
    const uint64_t commandEnd = header + (wide ? 80 : 68);
    const uint64_t commandSize = commandEnd - command;
    CraftedFile file(big);
    // The magic number goes through put like the other integers, so its bytes show the file's
    // order: fe ed fa cf for big-endian, cf fa ed fe for little-endian. The section's size grows
    // to 8 bytes in the 64-bit layout, but its file offset stays at 4.
    file.put(0, wide ? 0xfeedfacf : 0xfeedface, 4)
        .put(4, cpu, 4)
        .put(12, 6, 4) // MH_DYLIB
        .put(16, 1, 4)
        .put(20, commandSize, 4)
        .put(command, wide ? 0x19 : 0x1, 4)
        .put(command + 4, commandSize, 4)
        .text(command + 8, section.segment)
        .put(command + (wide ? 64 : 48), 1, 4)
        .text(header, section.name)
        .text(header + 16, section.segment)
        .put(header + (wide ? 40 : 36), section.content.size(), wide ? 8 : 4)
        .put(header + (wide ? 48 : 40), section.inFile ? 0x200 : 0x10000, 4)
        .put(header + (wide ? 64 : 56), section.flags, 4)
        .reach(commandEnd);
    // Without the content the file ends at the end of the command, so the header is whole and just
    // the place it points to is out of range.
    if (section.inFile) {
        file.text(0x200, section.content);
    }
    return file.bytes();
}

// A universal file of thin files, each for the CPU it is given with.
std::string craftUniversal(const std::vector<std::pair<uint32_t, std::string>>& slices) {
    // The universal header is big-endian whatever the byte order of the slices, which are copied
    // in as finished bytes.
    CraftedFile file(true);
    file.put(0, 0xcafebabe, 4).put(4, slices.size(), 4);
    for (size_t i = 0; i < slices.size(); ++i) {
        // Slices start at 0x1000, 0x2000 and so on, so each must stay within 0x1000 bytes or the
        // next one overwrites its end. The table's entries are 20 bytes long from offset 8; their
        // CPU subtype and alignment stay zero.
        const uint64_t offset = 0x1000 * (i + 1);
        file.put(8 + 20 * i, slices[i].first, 4)
            .put(16 + 20 * i, offset, 4)
            .put(20 + 20 * i, slices[i].second.size(), 4)
            .text(offset, slices[i].second);
    }
    return file.bytes();
}

// A crafted file for a reader: its layout (64 or 32 bits, byte order), its section and the
// version the reader must find in it.
template <class Section>
struct ReaderCase {
    const char* name;
    bool wide;
    bool big;
    Section section;
    Version expected;
};

// Keeps the order of the slices and an empty entry for a slice without a version, so a comparison
// also catches a version found in the wrong slice.
std::vector<Version> sliceVersions(const ExecutableArch& file) {
    std::vector<Version> versions;
    for (const ExecutableArch::Slice& slice : file.slices) {
        versions.push_back(slice.launcherVersion);
    }
    return versions;
}

TEST(LauncherVersionTest, SectionContentGivesTheVersionOrNothing) {
    using namespace std::string_literals;
    // Exactly at the limit a version is accepted; one byte more must give nothing, not a shortened
    // version.
    const std::string longest(LauncherVersion::maxLength, '9');
    // The s suffix keeps the zero bytes inside the literals; without it the string would end at
    // the first one, and the padding case would lose its junk.
    struct Case {
        const char* name;
        std::string section;
        Version expected;
    } cases[] = {
        {"as the build writes it", "applauncher 1.0.0\0"s, "1.0.0"},
        {"padding after the NUL", "applauncher 1.0.0\0\0\0junk"s, "1.0.0"},
        {"no NUL: up to the end", "applauncher 1.0.0", "1.0.0"},
        {"a suffix", "applauncher 2.1.0-rc.1+g1234\0"s, "2.1.0-rc.1+g1234"},
        {"the longest", "applauncher " + longest, longest},
        {"one byte too long", "applauncher " + longest + "9", std::nullopt},
        {"no version", "applauncher \0"s, std::nullopt},
        {"no space", "applauncher1.0.0\0"s, std::nullopt},
        {"another name", "Applauncher 1.0.0\0"s, std::nullopt},
        {"a space in it", "applauncher 1.0 beta\0"s, std::nullopt},
        {"a control byte", "applauncher 1.0\n\0"s, std::nullopt},
        {"a byte above ASCII", "applauncher 1.0\xc3\xa9\0"s, std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LauncherVersion::fromSection(c.section), c.expected);
    }
}

TEST(LauncherVersionReaderTest, ElfSectionOfItsName) {
    const std::string name = LAUNCHER_VERSION_ELF_SECTION;
    const uint64_t progbits = 1;
    const uint64_t nobits = 8;
    // The last case has the right section name and type but lacks the prefix, so finding the
    // section is not enough to yield a version.
    const ReaderCase<ElfSection> cases[] = {
        {"64-bit", true, false, {name, progbits, versionText("1.0.0"), true}, "1.0.0"},
        {"32-bit big-endian", false, true, {name, progbits, versionText("3.2"), true}, "3.2"},
        {"another section",
         true,
         false,
         {".applauncher.versio", progbits, versionText("1.0.0"), true},
         std::nullopt},
        {"no bits in the file",
         true,
         false,
         {name, nobits, versionText("1.0.0"), true},
         std::nullopt},
        {"content past the end",
         true,
         false,
         {name, progbits, versionText("1.0.0"), false},
         std::nullopt},
        {"another text", true, false, {name, progbits, "version 1.0.0", true}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExecutableArch file = ExecutableArch::parse(craftElf(c.wide, c.big, c.section),
                                                          unlimitedBudget(), "the test's bytes");
        // Stops the test when the count is wrong, since indexing the slices below would then be
        // out of bounds.
        ASSERT_EQ(file.slices.size(), 1u);
        // The architecture is checked in the failing cases too: a version section that cannot be
        // used must not keep the rest of the file from being read.
        EXPECT_EQ(file.slices[0].architecture,
                  std::string("ELF ") + (c.wide ? "64" : "32") + "-bit x86-64");
        EXPECT_EQ(file.slices[0].launcherVersion, c.expected);
        // With a single slice, the version of the file is that of the slice, or none.
        EXPECT_EQ(file.launcherVersion(), c.expected);
    }
}

TEST(LauncherVersionReaderTest, MachOSectionOfItsSegmentAndName) {
    const std::string text = LAUNCHER_VERSION_MACHO_SEGMENT;
    const std::string name = LAUNCHER_VERSION_MACHO_SECTION;
    const uint64_t regular = 0;
    const uint64_t zerofill = 1;
    // The longer name is 16 characters and fills its field without a zero byte, so the reader must
    // stop at the field's end. The zero-fill case has its content in the file all the same, so the
    // flags have to decide.
    const ReaderCase<MachOSection> cases[] = {
        {"64-bit", true, false, {text, name, regular, versionText("1.0.0"), true}, "1.0.0"},
        {"32-bit big-endian", false, true, {text, name, regular, versionText("3.2"), true}, "3.2"},
        {"another segment",
         true,
         false,
         {"__DATA", name, regular, versionText("1.0.0"), true},
         std::nullopt},
        {"a longer name",
         true,
         false,
         {text, "__version_of_all", regular, versionText("1.0.0"), true},
         std::nullopt},
        {"zero-fill",
         true,
         false,
         {text, name, zerofill, versionText("1.0.0"), true},
         std::nullopt},
        {"content past the end",
         true,
         false,
         {text, name, regular, versionText("1.0.0"), false},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses the arm64 CPU number, the 32-bit one included, which is why one
        // architecture text fits them all.
        const ExecutableArch file = ExecutableArch::parse(
            craftMachO(c.wide, c.big, cpuArm64, c.section), unlimitedBudget(), "the test's bytes");
        ASSERT_EQ(file.slices.size(), 1u);
        EXPECT_EQ(file.slices[0].architecture, "Mach-O arm64");
        EXPECT_EQ(file.slices[0].launcherVersion, c.expected);
    }
}

// Each slice of a universal file carries a version of its own; the file's is theirs, or each
// different one when they disagree.
TEST(LauncherVersionReaderTest, UniversalFileReadsEachSlice) {
    // No version means a section that is present but empty, not a missing section.
    auto slice = [](uint32_t cpu, const Version& version) {
        const MachOSection section{LAUNCHER_VERSION_MACHO_SEGMENT, LAUNCHER_VERSION_MACHO_SECTION,
                                   0, version ? versionText(*version) : "", true};
        return std::make_pair(cpu, craftMachO(true, false, cpu, section));
    };
    // Equal versions are reported once, different ones in slice order. A slice without a version
    // shows as "unknown" beside one that has it, but when neither has one the file's version is
    // empty rather than "unknown".
    struct Case {
        Version arm64;
        Version x86_64;
        Version expected;
    } cases[] = {
        {"1.0.0", "1.0.0", "1.0.0"},
        {"1.0.0", "2.0.0", "1.0.0, 2.0.0"},
        {"1.0.0", std::nullopt, "1.0.0, unknown"},
        {std::nullopt, "1.0.0", "unknown, 1.0.0"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.value_or("(none)"));
        const ExecutableArch file = ExecutableArch::parse(
            craftUniversal({slice(cpuArm64, c.arm64), slice(cpuX86_64, c.x86_64)}),
            unlimitedBudget(), "the test's bytes");
        EXPECT_EQ(file.describe(), "Mach-O arm64, Mach-O x86_64");
        EXPECT_EQ(sliceVersions(file), (std::vector<Version>{c.arm64, c.x86_64}));
        EXPECT_EQ(file.launcherVersion(), c.expected);
    }
}

TEST(LauncherVersionReaderTest, BuiltLauncherCarriesTheProjectVersion) {
    EXPECT_EQ(ExecutableArch::read(TestFiles(), APPLAUNCHER).launcherVersion(),
              APPLAUNCHER_VERSION);
    // The check tool and the runtime's library are built from the same units, without it.
    for (const char* other : {APPLAUNCHER_CHECK, STAND_IN_JLI}) {
        SCOPED_TRACE(other);
        const ExecutableArch file = ExecutableArch::read(TestFiles(), other);
        // Shows that the file was recognised as an executable with one slice, so the missing
        // version below cannot come from a file that was not understood.
        ASSERT_EQ(file.slices.size(), 1u);
        EXPECT_EQ(file.launcherVersion(), std::nullopt);
    }
}

TEST(LauncherVersionReaderTest, BuiltLauncherAgreesWithLlvmReadobj) {
    if (std::string(LLVM_READOBJ).empty()) {
        GTEST_SKIP() << "llvm-readobj-" LLVM_VERSION " (Debian's llvm-" LLVM_VERSION
                        ") is needed as the independent reader";
    }
    // Compares the section with another tool's reading, which would reveal a mistake that the
    // project's reader and the crafted files share. The outer list has one entry for the launcher,
    // the inner one its single string.
    EXPECT_EQ(sectionStrings(LLVM_READOBJ, APPLAUNCHER, LAUNCHER_VERSION_ELF_SECTION),
              (std::vector<std::vector<std::string>>{{"applauncher " APPLAUNCHER_VERSION}}));
}

// Linked with --gc-sections (-dead_strip on macOS), which drops a section nothing refers to
// unless it is marked to stay.
TEST(LauncherVersionReaderTest, MarkerSurvivesTheLinkersGarbageCollection) {
    // The probe is expected to carry a test version, told apart from the launcher's by its own
    // macro.
    EXPECT_EQ(ExecutableArch::read(TestFiles(), VERSION_MARKER_PROBE).launcherVersion(),
              TEST_MARKER_VERSION);
}

TEST(LauncherVersionReaderTest, MachOMarkerSurvivesDeadStrip) {
    // Both the fixtures and the reader are needed, so the test is skipped when either is not
    // configured.
    if (std::string(MACHO_FIXTURE_DIR).empty() || std::string(LLVM_READOBJ).empty()) {
        GTEST_SKIP() << "llvm-readobj-" LLVM_VERSION ", clang and ld64.lld-" LLVM_VERSION
                        " (Debian's llvm-" LLVM_VERSION ", clang, lld-" LLVM_VERSION
                        ") are needed to make and read the Mach-O fixtures";
    }
    const std::string dir = MACHO_FIXTURE_DIR;
    struct Case {
        const char* file;
        std::vector<Version> slices;
    } cases[] = {
        {"versioned-arm64.dylib", {TEST_MARKER_VERSION}},
        {"versioned-x86_64.dylib", {TEST_MARKER_VERSION}},
        {"versioned-universal.dylib", {TEST_MARKER_VERSION, TEST_MARKER_VERSION}},
        {"libjli-universal.dylib", {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(sliceVersions(ExecutableArch::read(TestFiles(), dir + "/" + c.file)), c.slices);
        // One inner list for each slice: its marker text, or an empty list where it has no
        // version. The universal library without a marker thus expects two empty lists, not an
        // empty outer list.
        std::vector<std::vector<std::string>> expected;
        for (const Version& version : c.slices) {
            expected.push_back(version ? std::vector<std::string>{"applauncher " + *version}
                                       : std::vector<std::string>{});
        }
        EXPECT_EQ(sectionStrings(LLVM_READOBJ, dir + "/" + c.file, LAUNCHER_VERSION_MACHO_SECTION),
                  expected);
    }
}

} // namespace
