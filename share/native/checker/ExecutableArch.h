// Which processor an executable or a library is built for, read from its file header: ELF
// and Mach-O (thin or universal). The configuration check compares the runtime's launcher
// library with the launcher, since a library of the wrong architecture cannot be loaded.
#ifndef EXECUTABLEARCH_H
#define EXECUTABLEARCH_H

#include <optional>
#include <string>
#include <vector>

struct ExecutableArch {
    // One entry per architecture the file holds, e.g. "ELF 64-bit x86-64" or
    // "Mach-O arm64"; empty when the file is no executable of a known format or cannot be read.
    std::vector<std::string> architectures;

    static ExecutableArch read(const std::string& path);

    // Whether the two files hold code for at least one architecture in common: a universal
    // launcher runs as one of its architectures, which a single-architecture runtime may match.
    bool sharesArchitectureWith(const ExecutableArch& other) const;

    // The first architecture of this file that `launcher` holds too: the slice of a universal
    // file that a launcher of that build loads. nullopt when they share none.
    std::optional<std::string> sliceMatching(const ExecutableArch& launcher) const;

    std::string describe() const;
};

#endif // EXECUTABLEARCH_H
