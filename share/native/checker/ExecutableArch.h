// What an executable or a library holds, read from its file and never by loading it: the
// processors it is built for (ELF; Mach-O thin or universal) and, per slice, the symbols it
// exports (the ELF dynamic symbol table; the Mach-O export trie) and the launcher version it
// carries (LauncherVersion.h). The configuration check decides from this whether the launcher
// could load the runtime's launcher library, so the library's own code never runs in the
// checker. Both formats are read on every platform.
#ifndef EXECUTABLEARCH_H
#define EXECUTABLEARCH_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
} // namespace ExecutableFormats

#endif // EXECUTABLEARCH_H
