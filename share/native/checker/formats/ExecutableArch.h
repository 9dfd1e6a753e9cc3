// What an executable or a library holds, read from its file and never by loading it: the
// processors it is built for (ELF; Mach-O thin or universal) and, per slice, the symbols it
// exports (the ELF dynamic symbol table; the Mach-O export trie) and the launcher version it
// carries (LauncherVersion.h). The configuration check decides from this whether the launcher
// could load the runtime's launcher library, so the library's own code never runs in the
// checker. Both formats are read on every platform (ElfReader, MachOReader).
#ifndef KELVOR_CHECKER_FORMATS_EXECUTABLEARCH_H
#define KELVOR_CHECKER_FORMATS_EXECUTABLEARCH_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/formats/BundleFiles.h"

struct ExecutableArch {
    // One architecture of the file: a thin file has one, a universal file one per slice.
    struct Slice {
        std::string architecture; // e.g. "ELF 64-bit x86-64" or "Mach-O arm64"
        bool macho = false;
        // Exported names as the file spells them (a Mach-O name starts with '_'), in file
        // order, as far as ExportedNameBudget keeps them; empty when the file
        // exports nothing or its table cannot be read.
        std::vector<std::string> exports;
        // The version in the slice's launcher version section; none without a readable one.
        std::optional<std::string> launcherVersion;

        // Whether it exports the C function `name` (the Mach-O leading '_' is added here).
        bool exportsFunction(const std::string& name) const;
    };

    // Empty when the file is no executable of a known format or cannot be read.
    std::vector<Slice> slices;
    // False when the check's budget ran out before the file was read whole: `slices` holds what
    // was read before, and what the file lacks here must not be held against it.
    bool readWhole = true;

    // Reads the file at `path` through `files`, as the launcher and the loader see it, when it
    // is a regular file of at most maxFileSize bytes; else the result has no slices. Spends from
    // the budget of `files`. Never throws for the file's content.
    static ExecutableArch read(const BundleFiles& files, const std::string& path);
    // The same for a file's bytes already in memory, which may be anything, named `where` in
    // the budget's note: spends an entry for each slice, load command, section, symbol and
    // trie node it visits, and stops where the budget refuses.
    static ExecutableArch parse(std::string_view bytes, CheckBudget& budget,
                                const std::string& where);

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

#endif // KELVOR_CHECKER_FORMATS_EXECUTABLEARCH_H
