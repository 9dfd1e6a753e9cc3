// What an executable or a library holds, read from its file and never by loading it: the
// processors it is built for (ELF; Mach-O thin or universal) and, per slice, the symbols it
// exports (the ELF dynamic symbol table; the Mach-O export trie) and the launcher version it
// carries (LauncherVersion.h). The configuration check decides from this whether the launcher
// could load the runtime's launcher library, so the library's own code never runs in the
// checker. Both formats are read on every platform.
#ifndef KELVOR_CHECKER_FORMATS_EXECUTABLEARCH_H
#define KELVOR_CHECKER_FORMATS_EXECUTABLEARCH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/formats/BinaryBytes.h"

struct ExecutableArch {
    // One architecture of the file: a thin file has one, a universal file one per slice.
    struct Slice {
        std::string architecture; // e.g. "ELF 64-bit x86-64" or "Mach-O arm64"
        bool macho = false;
        // Exported names as the file spells them (a Mach-O name starts with '_'), in file
        // order, as far as ExecutableFormats::NameBudget keeps them; empty when the file
        // exports nothing or its table cannot be read.
        std::vector<std::string> exports;
        // The version in the slice's launcher version section; none without a readable one.
        std::optional<std::string> launcherVersion;

        // Whether it exports the C function `name` (the Mach-O leading '_' is added here).
        bool exportsFunction(const std::string& name) const;
    };

    // Empty when the file is no executable of a known format or cannot be read.
    std::vector<Slice> slices;

    // Reads the file at `path` when it is a regular file of at most maxFileSize bytes; else
    // the result has no slices. Never throws for the file's content.
    static ExecutableArch read(const std::string& path);
    // The same for a file's bytes already in memory, which may be anything.
    static ExecutableArch parse(std::string_view bytes);

    static constexpr size_t maxFileSize = 512u << 20;

    // Whether the two files hold code for at least one architecture in common: a universal
    // launcher runs as one of its architectures, which a single-architecture runtime may match.
    bool sharesArchitectureWith(const ExecutableArch& other) const;
    // Whether a slice of an architecture that `launcher` also holds exports the C function
    // `name`: what the launcher needs of the runtime's library to start it.
    bool exportsFunctionFor(const ExecutableArch& launcher, const std::string& name) const;

    // The first architecture of this file that `launcher` holds too: the slice of a universal
    // file that a launcher of that build loads. nullopt when they share none.
    std::optional<std::string> sliceMatching(const ExecutableArch& launcher) const;

    // The architectures joined by ", ", or "unknown".
    std::string describe() const;
    // The launcher version of the file: that of its slices, or where they differ each one once
    // in slice order, joined by ", " ("unknown" for a slice without one). nullopt when no slice
    // carries one.
    std::optional<std::string> launcherVersion() const;
};

namespace ExecutableFormats {
// A number that a format gives a machine, with the name the report uses for it.
struct CodeName {
    uint64_t code;
    const char* name;
};

// The name of `code` in `names`, or "<kind> <code in decimal>" for a code without one.
template <size_t N>
std::string nameOf(const CodeName (&names)[N], uint64_t code, const char* kind) {
    for (const CodeName& known : names) {
        if (known.code == code) {
            return known.name;
        }
    }
    return std::string(kind) + " " + std::to_string(code);
}

// How many bytes of exported names the reading of one file keeps, over all its slices: every
// name while they come to at most maxKeptBytes in all, then only names of at most
// maxShortLength bytes, which a launcher's entry point is and which cost no more than the
// string object that holds them. So a file whose symbols all name one long string, or one
// text's many suffixes, costs about its own size and still tells whether it exports
// JLI_Launch, whichever symbol that is.
class NameBudget {
public:
    static constexpr size_t maxKeptBytes = 1u << 20;
    static constexpr size_t maxShortLength = 15;

    // Whether a name of `length` bytes is kept; counts it when it is.
    bool keeps(size_t length) {
        if (kept + length <= maxKeptBytes) {
            kept += length;
            return true;
        }
        return length <= maxShortLength;
    }

private:
    size_t kept = 0;
};

// The slices of an ELF file, or false when `bytes` is no ELF file.
bool readElf(std::string_view bytes, NameBudget& budget, std::vector<ExecutableArch::Slice>& out);
// The slices of a thin or universal Mach-O file, or false when `bytes` is none.
bool readMachO(std::string_view bytes, NameBudget& budget, std::vector<ExecutableArch::Slice>& out);

// Whether `bytes` (at least 8 of them) start a Mach-O file: a thin file's magic in either byte
// order, or a universal file's with 1 to 16 slices. A Java class file starts with the universal
// magic too, followed by its version, which is far more than 16.
bool isMachO(std::string_view bytes);

// One slice of a Mach-O file as its universal header lists it; a thin file is its own only
// slice. The architecture is the one the entry names (a thin file's header), e.g.
// "Mach-O arm64"; `bytes` is a view of `file`'s bytes, none when the entry's place lies outside.
struct MachOSlice {
    std::string architecture;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::optional<std::string_view> bytes;
};
// The slices of the Mach-O file in `bytes` in file order; empty when it is no Mach-O file or
// its header or slice table is cut short.
std::vector<MachOSlice> machOSlices(std::string_view bytes);

// The header of a thin Mach-O file: its byte order, word size and processor.
struct MachOHeader {
    bool bigEndian = false;
    bool wide = false;        // 64-bit
    uint64_t size = 0;        // of the mach header, where the load commands start
    std::string architecture; // e.g. "Mach-O x86_64"
    uint32_t fileType = 0;    // MH_EXECUTE (2), MH_DYLIB (6), MH_BUNDLE (8), ...
};
// Nothing when `bytes` is no thin Mach-O file with a whole header.
std::optional<MachOHeader> machOHeader(std::string_view bytes);

// Calls `visit` with the kind and the offset of each load command of the thin file `file` (read
// in its own byte order), in file order, until it returns true; whether one did. Throws
// BinaryBytes::OutOfBounds when a command lies outside the file.
bool visitLoadCommands(const BinaryBytes& file, const MachOHeader& header,
                       const std::function<bool(uint64_t cmd, uint64_t at)>& visit);
} // namespace ExecutableFormats

#endif // KELVOR_CHECKER_FORMATS_EXECUTABLEARCH_H
