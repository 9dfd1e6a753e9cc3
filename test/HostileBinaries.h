// Files crafted against the check tool's readers: executables that make a reader which copies
// what it reads use far more memory than the file holds, and a property list that the property
// list library cannot hand over safely.
#ifndef HOSTILEBINARIES_H
#define HOSTILEBINARIES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A 64-bit little-endian ELF library for `machine` (e_machine) whose `symbols` exported
// dynamic symbols all name one string of `nameLength` bytes, followed by one more, the last,
// named JLI_Launch.
std::string elfOfOneLongNameForAll(uint16_t machine, size_t nameLength, size_t symbols);

// A thin arm64 Mach-O library whose export trie holds 65 025 names of about 4 000 bytes (a
// shared prefix of 4 000 bytes, then two bytes of 255 each) and, after them all, _JLI_Launch:
// about 530 KB that spell 260 MB of names.
std::string machOOfManyLongNames();

// A thin arm64 Mach-O library of about `size` bytes that is nothing but segment commands of 72
// bytes each, every one claiming as many sections as lie between its end and the file's, so
// that they overlap the commands after them.
std::string machOOfOverlappingSegments(size_t size);

// A universal file of `slices` entries that all point at the one thin file.
std::string universalOfOneThinFile(const std::string& thin, size_t slices);

// A thin arm64 Mach-O library of 2 MiB of code in pages of 2 bytes, signed ad hoc with hashes
// that match: as many page hashes as a code directory may hold (1 048 576) in a signature of
// 32 MiB, about 35.5 MB in all. The code is zeros, so that its hashes repeat and the file
// deflates to a few hundred KB. `codeDirectoryEntries` entries of the superblob's index point
// at its one code directory.
std::string machOOfTinyPages(size_t codeDirectoryEntries);

// A binary property list of `objects` (each object's bytes, its references `width` bytes each)
// with offsets of `width` bytes, whose top object is the first.
std::string binaryPlist(const std::vector<std::string>& objects, size_t width);

// A binary property list of `levels` arrays, each holding the next `width` times (the last one
// empty), with four-byte offsets and references: 5 + 4 * width bytes a level.
std::string binaryPlistOfArrays(size_t levels, size_t width);

// A binary property list of one pair, CFBundleExecutable and the UTF-16 string `utf16`
// (big-endian code units, at most 14 of them).
std::string binaryInfoPlistOfUtf16Executable(const std::string& utf16);

#endif // HOSTILEBINARIES_H
