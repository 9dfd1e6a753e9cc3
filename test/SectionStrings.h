// What a named section of an ELF or Mach-O file holds, as llvm-readobj (the reader of the LLVM
// tools) dumps it: an independent reader to check the check tool's own against.
#ifndef SECTIONSTRINGS_H
#define SECTIONSTRINGS_H

#include <string>
#include <vector>

// The NUL-terminated strings of the section named `section` (an ELF section name, or a Mach-O
// section name without its segment), one list per slice of `file` in llvm-readobj's order;
// a slice without the section has an empty list. `readobj` is the llvm-readobj program.
// Throws std::runtime_error when it fails.
std::vector<std::vector<std::string>>
sectionStrings(const std::string& readobj, const std::string& file, const std::string& section);

#endif // SECTIONSTRINGS_H
