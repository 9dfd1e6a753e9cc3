// Reads the macOS launcher that the cross build made (cmake --workflow --preset macos-cross)
// as macOS will: each slice's processor, kind and entry point, the oldest system it runs on,
// the libraries it loads, the names it exports, the version it carries, its page alignment,
// its stack protector, its symbols, its header room and its signature, and no path of the
// build machine inside it.
// The cross build is the one whose directory KELVOR_MACOS_CROSS_DIR names in this build's cache
// (CI passes the one it made): given one, the tests need its files; without one they are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "MachOSignatureLayout.h"
#include "ObjdumpMachO.h"
#include "SectionStrings.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "applauncher/LauncherVersion.h"
#include "checker/formats/ExecutableArch.h"
#include "checker/signing/CodeSignature.h"

namespace {

const std::string crossDir = MACOS_CROSS_DIR;

bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

// Why the inputs are not there, for a failure; nothing when they are.
std::optional<std::string> missingInput(const std::string& file) {
    if (std::string(LLVM_OBJDUMP).empty() || std::string(LLVM_READOBJ).empty()) {
        return "llvm-objdump-" LLVM_VERSION " or llvm-readobj-" LLVM_VERSION
               " not found (apt-get install llvm-" LLVM_VERSION ")";
    }
    if (!exists(file)) {
        return "no macOS cross build at " + file +
               " (cmake --workflow --preset macos-cross makes one)";
    }
    return std::nullopt;
}

#define REQUIRE_INPUT(file)                                                                        \
    do {                                                                                           \
        if (crossDir.empty()) {                                                                    \
            GTEST_SKIP() << "no macOS cross build to inspect: configure this build with "          \
                            "-DKELVOR_MACOS_CROSS_DIR=<the build directory of the macos-cross "    \
                            "preset>";                                                             \
        }                                                                                          \
        if (const std::optional<std::string> why = missingInput(file)) {                           \
            FAIL() << *why;                                                                        \
        }                                                                                          \
    } while (false)

// The value of `name` in the cross build's cache, or "".
std::string cacheValue(const std::string& name) {
    std::istringstream in(readFile(crossDir + "/CMakeCache.txt"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return line.substr(line.find('=') + 1);
        }
    }
    return "";
}

std::string parentOf(const std::string& path, int steps) {
    std::string result = path;
    for (int i = 0; i < steps; ++i) {
        result = result.substr(0, result.rfind('/'));
    }
    return result;
}

struct Slice {
    const char* name;
    std::string file;
    const char* arch; // of a universal file; "" for a thin one
    const char* cpuType;
    const char* archName; // as ExecutableArch names it
    uint64_t pageSize;    // of the processor's Macs: 16 KiB on Apple's own
};

const Slice slices[] = {
    {"arm64", crossDir + "/applauncher", "", "ARM64", "Mach-O arm64", 0x4000},
    {"x86_64", crossDir + "/x86_64/applauncher", "", "X86_64", "Mach-O x86_64", 0x1000},
    {"universal_arm64", crossDir + "/universal/applauncher", "arm64", "ARM64", "Mach-O arm64",
     0x4000},
    {"universal_x86_64", crossDir + "/universal/applauncher", "x86_64", "X86_64", "Mach-O x86_64",
     0x1000},
};

// The bytes of the slice: the whole of a thin file, or the part the fat header points to.
std::string sliceBytes(const std::string& file, const std::string& arch) {
    std::string bytes = readFile(file);
    if (arch.empty()) {
        return bytes;
    }
    const auto fields = ObjdumpMachO{LLVM_OBJDUMP, file, ""}.fatArchitectures().at(arch);
    return bytes.substr(std::stoull(fields.at("offset")), std::stoull(fields.at("size")));
}

// GoogleTest finds the printer of a parameter by this name.
void PrintTo(const Slice& slice, std::ostream* os) { // NOLINT(readability-identifier-naming)
    *os << slice.name;
}

class MachOSliceTest : public ::testing::TestWithParam<Slice> {
protected:
    ObjdumpMachO reader() const { return {LLVM_OBJDUMP, GetParam().file, GetParam().arch}; }
    std::vector<LoadCommand> commandsOf(const std::string& kind) const {
        std::vector<LoadCommand> result;
        for (const LoadCommand& command : reader().loadCommands()) {
            if (command.at("cmd") == kind) {
                result.push_back(command);
            }
        }
        return result;
    }
};

TEST_P(MachOSliceTest, ExecutableForItsProcessorWithAnEntryPoint) {
    REQUIRE_INPUT(GetParam().file);
    const auto header = reader().header();
    EXPECT_EQ(header.at("magic"), "MH_MAGIC_64");
    EXPECT_EQ(header.at("cputype"), GetParam().cpuType);
    // Plain arm64, which every Apple processor runs, not arm64e, whose ABI is not stable.
    EXPECT_EQ(header.at("cpusubtype"), "ALL");
    EXPECT_EQ(header.at("filetype"), "EXECUTE");
    EXPECT_EQ(commandsOf("LC_MAIN").size(), 1u);
    EXPECT_EQ(commandsOf("LC_LOAD_DYLINKER").at(0).at("name"), "/usr/lib/dyld");
}

TEST_P(MachOSliceTest, BuiltForMacOS11) {
    REQUIRE_INPUT(GetParam().file);
    const auto versions = commandsOf("LC_BUILD_VERSION");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].at("platform"), "macos");
    EXPECT_EQ(versions[0].at("minos"), "11.0");
    // The SDK the system takes the executable to be built with; zero would make macOS treat it
    // as older than any SDK and apply old behaviours.
    EXPECT_EQ(versions[0].at("sdk"), "11.0");
    EXPECT_TRUE(commandsOf("LC_VERSION_MIN_MACOSX").empty());
}

// libc++ is linked statically here; a native build also loads the system's own.
TEST_P(MachOSliceTest, LoadsOnlySystemLibrariesByTheirInstallNames) {
    REQUIRE_INPUT(GetParam().file);
    const std::set<std::string> allowed = {
        "/usr/lib/libSystem.B.dylib", "/usr/lib/libc++.1.dylib",
        "/System/Library/Frameworks/Cocoa.framework/Versions/A/Cocoa"};
    std::set<std::string> loaded;
    for (const LoadCommand& command : reader().loadCommands()) {
        const std::string& kind = command.at("cmd");
        EXPECT_TRUE(kind != "LC_RPATH" && kind != "LC_LOAD_WEAK_DYLIB" &&
                    kind != "LC_REEXPORT_DYLIB" && kind != "LC_LAZY_LOAD_DYLIB")
            << kind;
        if (kind == "LC_LOAD_DYLIB") {
            EXPECT_EQ(allowed.count(command.at("name")), 1u) << command.at("name");
            loaded.insert(command.at("name"));
        }
    }
    EXPECT_EQ(loaded.count("/usr/lib/libSystem.B.dylib"), 1u);
    EXPECT_EQ(loaded.count("/System/Library/Frameworks/Cocoa.framework/Versions/A/Cocoa"), 1u);
}

TEST_P(MachOSliceTest, ExportsMainAndTheCInterfaceOnly) {
    REQUIRE_INPUT(GetParam().file);
    const std::set<std::string> expected = {"_main", "_jvmLauncherGetAPI",
                                            "_jvmLauncherCreateJvmlLauncherData",
                                            "_jvmLauncherStartJvm", "_jvmLauncherLog"};
    EXPECT_EQ(reader().exports(), expected);
    // The check tool's own reader of the export trie finds the same names in the same slice.
    const ExecutableArch read = ExecutableArch::read(TestFiles(), GetParam().file);
    const auto slice =
        std::find_if(read.slices.begin(), read.slices.end(), [](const ExecutableArch::Slice& s) {
            return s.architecture == GetParam().archName;
        });
    ASSERT_NE(slice, read.slices.end());
    EXPECT_EQ(std::set<std::string>(slice->exports.begin(), slice->exports.end()), expected);
}

// The text of the version section, as llvm-readobj reads it, is the project's version; the
// check tool's reader finds the same in the same slice.
TEST_P(MachOSliceTest, CarriesTheProjectVersion) {
    REQUIRE_INPUT(GetParam().file);
    const std::vector<std::string> text = {"applauncher " APPLAUNCHER_VERSION};
    const auto slices =
        sectionStrings(LLVM_READOBJ, GetParam().file, LAUNCHER_VERSION_MACHO_SECTION);
    EXPECT_EQ(slices, std::vector<std::vector<std::string>>(slices.size(), text));
    EXPECT_EQ(slices.size(), std::string(GetParam().arch).empty() ? 1u : 2u);
    const ExecutableArch read = ExecutableArch::read(TestFiles(), GetParam().file);
    for (const ExecutableArch::Slice& slice : read.slices) {
        EXPECT_EQ(slice.launcherVersion, APPLAUNCHER_VERSION) << slice.architecture;
    }
    EXPECT_EQ(read.launcherVersion(), APPLAUNCHER_VERSION);
}

// The kernel maps segments by whole pages of the processor's Macs.
TEST_P(MachOSliceTest, SegmentsAlignedToThePageSize) {
    REQUIRE_INPUT(GetParam().file);
    const auto segments = commandsOf("LC_SEGMENT_64");
    ASSERT_GE(segments.size(), 4u); // __PAGEZERO, __TEXT, __DATA_CONST or __DATA, __LINKEDIT
    for (const LoadCommand& segment : segments) {
        SCOPED_TRACE(segment.at("segname"));
        EXPECT_EQ(std::stoull(segment.at("vmaddr"), nullptr, 0) % GetParam().pageSize, 0u);
        EXPECT_EQ(std::stoull(segment.at("fileoff"), nullptr, 0) % GetParam().pageSize, 0u);
    }
}

// Functions with arrays or addresses of locals check a guard value before they return.
TEST_P(MachOSliceTest, ImportsTheStackProtector) {
    REQUIRE_INPUT(GetParam().file);
    const std::set<std::string> undefined = reader().undefinedSymbols();
    EXPECT_EQ(undefined.count("___stack_chk_fail"), 1u);
    EXPECT_EQ(undefined.count("___stack_chk_guard"), 1u);
}

// Local symbols are stripped; the header's own symbol is what the loader needs.
TEST_P(MachOSliceTest, NoLocalSymbolsButTheHeader) {
    REQUIRE_INPUT(GetParam().file);
    EXPECT_EQ(reader().localSymbols(), std::set<std::string>{"__mh_execute_header"});
}

// Room after the load commands for a library path of the longest length a loader takes, so
// that a packager's tools can add or change a load command without relinking.
TEST_P(MachOSliceTest, RoomInTheHeaderForAnotherLoadCommand) {
    REQUIRE_INPUT(GetParam().file);
    const auto layout = MachOSignatureLayout::read(sliceBytes(GetParam().file, GetParam().arch));
    EXPECT_GE(layout.firstSectionOffset - layout.loadCommandsEnd, 1024u);
}

// The linker's ad hoc signature, in every slice, still covering the file after the build
// stripped it: the signature is the last thing in __LINKEDIT, which ends the file, and its code
// directory hashes everything before it.
TEST_P(MachOSliceTest, SignedOverTheWholeFile) {
    REQUIRE_INPUT(GetParam().file);
    EXPECT_EQ(commandsOf("LC_CODE_SIGNATURE").size(), 1u);
    const std::string bytes = sliceBytes(GetParam().file, GetParam().arch);
    const auto layout = MachOSignatureLayout::read(bytes);
    ASSERT_TRUE(layout.signature.has_value());
    const auto& signature = *layout.signature;
    EXPECT_EQ(uint64_t{signature.dataOffset} + signature.dataSize, layout.linkeditEnd);
    EXPECT_EQ(layout.linkeditEnd, bytes.size());
    EXPECT_EQ(signature.codeLimit, signature.dataOffset);
}

// The check tool's signature reader finds the same signature valid: every page hash matches,
// and the linker signed it ad hoc (the strip tool renews the linker's signature).
TEST_P(MachOSliceTest, SignatureVerifiesWithTheCheckToolsReader) {
    REQUIRE_INPUT(GetParam().file);
    const std::string bytes = sliceBytes(GetParam().file, GetParam().arch);
    const CodeSignature signature =
        CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes");
    EXPECT_EQ(signature.problem, std::nullopt);
    EXPECT_EQ(signature.signer, CodeSignature::Signer::LINKER);
    EXPECT_EQ(signature.hashType, CodeSignature::sha256Type);
    EXPECT_EQ(signature.identifier, "applauncher");
    EXPECT_EQ(signature.codeLimit, MachOSignatureLayout::read(bytes).signature->codeLimit);
    EXPECT_GT(signature.pageCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(CrossBuild, MachOSliceTest, ::testing::ValuesIn(slices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MachOUniversalTest, FatHeaderWithBothSlices) {
    const std::string file = crossDir + "/universal/applauncher";
    REQUIRE_INPUT(file);
    std::vector<std::string> architectures;
    const auto header = ObjdumpMachO{LLVM_OBJDUMP, file, ""}.fatHeader(architectures);
    EXPECT_EQ(header.at("fat_magic"), "FAT_MAGIC");
    EXPECT_EQ(header.at("nfat_arch"), "2");
    std::sort(architectures.begin(), architectures.end());
    EXPECT_EQ(architectures, (std::vector<std::string>{"arm64", "x86_64"}));
}

// lipo copies each thin file into the universal one unchanged, signature included.
TEST(MachOUniversalTest, EachSliceIsItsThinFile) {
    const std::string universal = crossDir + "/universal/applauncher";
    REQUIRE_INPUT(universal);
    for (const Slice& thin : {slices[0], slices[1]}) {
        SCOPED_TRACE(thin.name);
        REQUIRE_INPUT(thin.file);
        const std::string bytes = readFile(thin.file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(sliceBytes(universal, thin.name) == bytes);
    }
}

// Read as one file, the universal launcher's slices are signed and verify, in objdump's order.
TEST(MachOUniversalTest, EverySliceVerifiesWithTheCheckToolsReader) {
    const std::string universal = crossDir + "/universal/applauncher";
    REQUIRE_INPUT(universal);
    std::vector<std::string> objdumpSlices;
    ObjdumpMachO{LLVM_OBJDUMP, universal, ""}.fatHeader(objdumpSlices);
    const std::vector<SignedSlice> slices =
        SignedSlice::readFile(readFile(universal), unlimitedBudget(), "the test's bytes");
    ASSERT_EQ(slices.size(), objdumpSlices.size());
    for (size_t i = 0; i < slices.size(); ++i) {
        SCOPED_TRACE(slices[i].architecture);
        EXPECT_EQ(slices[i].architecture, "Mach-O " + objdumpSlices[i]);
        EXPECT_EQ(slices[i].signature->problem, std::nullopt);
        EXPECT_EQ(slices[i].signature->signer, CodeSignature::Signer::LINKER);
    }
}

std::vector<std::string> architecturesOf(const ExecutableArch& file) {
    std::vector<std::string> architectures;
    for (const ExecutableArch::Slice& slice : file.slices) {
        architectures.push_back(slice.architecture);
    }
    return architectures;
}

// The check tool's own reader of file headers tells the same slices as objdump, in the same
// order, and which of them a launcher of one architecture loads.
TEST(MachOUniversalTest, CheckToolReaderAgreesWithObjdump) {
    const std::string universal = crossDir + "/universal/applauncher";
    REQUIRE_INPUT(universal);
    std::vector<std::string> objdumpSlices;
    ObjdumpMachO{LLVM_OBJDUMP, universal, ""}.fatHeader(objdumpSlices);
    std::vector<std::string> expected;
    expected.reserve(objdumpSlices.size());
    for (const std::string& arch : objdumpSlices) {
        expected.push_back("Mach-O " + arch);
    }
    const ExecutableArch read = ExecutableArch::read(TestFiles(), universal);
    EXPECT_EQ(architecturesOf(read), expected);
    for (const Slice& thin : {slices[0], slices[1]}) {
        SCOPED_TRACE(thin.name);
        REQUIRE_INPUT(thin.file);
        const ExecutableArch launcher = ExecutableArch::read(TestFiles(), thin.file);
        EXPECT_EQ(architecturesOf(launcher), std::vector<std::string>{thin.archName});
        EXPECT_EQ(read.sliceMatching(launcher), std::optional<std::string>(thin.archName));
    }
}

// Debug maps, source positions and the like would name the build machine's directories;
// prefix maps and the stripped debug map keep them out.
TEST(MachOPathsTest, NoPathOfTheBuildMachine) {
    const std::string zig = cacheValue("KELVOR_ZIG");
    const std::string runtime = cacheValue("KELVOR_CROSS_RUNTIME_LIBRARIES");
    const std::vector<std::string> prefixes = {
        SOURCE_DIR, crossDir, parentOf(zig, 1),
        parentOf(runtime.substr(0, runtime.find(';')), 3)}; // <cache>/o/<hash>/libc++.a
    for (const std::string& file : {slices[0].file, slices[1].file, slices[2].file}) {
        SCOPED_TRACE(file);
        REQUIRE_INPUT(file);
        const std::string bytes = readFile(file);
        for (const std::string& prefix : prefixes) {
            ASSERT_GT(prefix.size(), 1u) << "a directory the cross build's cache should name";
            const size_t at = bytes.find(prefix);
            EXPECT_EQ(at, std::string::npos)
                << "\"" << bytes.substr(at, bytes.find('\0', at) - at) << "\"";
        }
    }
}

} // namespace
