// A Mach-O file as llvm-objdump reads it (the reader of the LLVM tools that macOS's own
// objdump is): the mach header, the load commands, the export trie and the fat header. For
// tests that look at a macOS executable as the system's loader will.
#ifndef OBJDUMPMACHO_H
#define OBJDUMPMACHO_H

#include <map>
#include <set>
#include <string>
#include <vector>

// One load command: "cmd" names its kind; the other keys are the fields objdump prints for it
// ("name" of a library without its "(offset …)", "platform", "minos", ...).
using LoadCommand = std::map<std::string, std::string>;

struct ObjdumpMachO {
    std::string objdump; // the llvm-objdump program
    std::string file;
    std::string arch; // the slice of a universal file; empty for a thin file

    // The mach header's fields by their column names ("cputype", "filetype", ...).
    std::map<std::string, std::string> header() const;
    std::vector<LoadCommand> loadCommands() const;
    // The names in the export trie, with the leading underscore of Mach-O symbols.
    std::set<std::string> exports() const;
    // The fat header's fields ("fat_magic", "nfat_arch") and the slices' architectures in
    // their order in the file.
    std::map<std::string, std::string> fatHeader(std::vector<std::string>& architectures) const;
    // The fat header's fields of each slice ("offset", "size", "align"), by architecture.
    std::map<std::string, std::map<std::string, std::string>> fatArchitectures() const;
    // The symbol table's names that objdump marks local ("l"), and the undefined ones, which
    // the loader binds from libraries.
    std::set<std::string> localSymbols() const;
    std::set<std::string> undefinedSymbols() const;

    // Throws std::runtime_error when objdump fails.
    std::string run(const std::string& option) const;
};

#endif // OBJDUMPMACHO_H
