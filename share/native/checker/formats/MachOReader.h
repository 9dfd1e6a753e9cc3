// The Mach-O reader of ExecutableArch, and the structure of a Mach-O file that the signature
// reader shares with it: the slices of a universal file, the header of a thin one and the walk
// of its load commands. Everything is read from the file's bytes in either byte order.
#ifndef KELVOR_CHECKER_FORMATS_MACHOREADER_H
#define KELVOR_CHECKER_FORMATS_MACHOREADER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/formats/BinaryBytes.h"
#include "checker/formats/CheckBudget.h"
#include "checker/formats/ExecutableArch.h"
#include "checker/formats/ExportedNameBudget.h"

namespace MachOReader {

// The most entries a universal file is read with: a Java class file starts with the universal
// magic too, followed by its major version, 45 or more, where the slice count would be.
constexpr uint64_t maxSlices = 44;

// Whether `bytes` (at least 8 of them) start a Mach-O file: a thin file's magic in either byte
// order, or a universal file's with 1 to maxSlices slices.
bool isMachO(std::string_view bytes);

// Appends the slices of the thin or universal Mach-O file in `bytes` to `out`, each as soon as
// its architecture is known, names kept as `names` allows; whether `bytes` is one. A slice that
// cannot be read, or overlaps another (overlapsEarlier), is one of its architecture without
// names or version. Spends an entry for each slice, load command, section and trie node.
// Throws ReaderSpending::Refused when the budget refuses, `out` then holding what was read;
// never throws for the content.
bool read(std::string_view bytes, ExportedNameBudget& names, const ReaderSpending& spending,
          std::vector<ExecutableArch::Slice>& out);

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
std::vector<MachOSlice> slices(std::string_view bytes);

// Whether entries[index] shares bytes with an earlier entry at another place. No real universal
// file has such slices, and reading each would read the same bytes again for every entry, so
// the readers take them for slices that cannot be read. Entries at one place are one slice.
bool overlapsEarlier(const std::vector<MachOSlice>& entries, size_t index);

// The header of a thin Mach-O file: its byte order, word size and processor.
struct MachOHeader {
    bool bigEndian = false;
    bool wide = false;        // 64-bit
    uint64_t size = 0;        // of the mach header, where the load commands start
    std::string architecture; // e.g. "Mach-O x86_64"
    uint32_t fileType = 0;    // MH_EXECUTE (2), MH_DYLIB (6), MH_BUNDLE (8), ...
};
// Nothing when `bytes` is no thin Mach-O file with a whole header.
std::optional<MachOHeader> header(std::string_view bytes);

// Calls `visit` with the kind and the offset of each load command of the thin file `file` (read
// in its own byte order), in file order, until it returns true; whether one did. Spends an
// entry for each command. Throws BinaryBytes::OutOfBounds when a command lies outside the file,
// ReaderSpending::Refused when the budget refuses.
bool visitLoadCommands(const BinaryBytes& file, const MachOHeader& header,
                       const ReaderSpending& spending,
                       const std::function<bool(uint64_t cmd, uint64_t at)>& visit);

} // namespace MachOReader

#endif // KELVOR_CHECKER_FORMATS_MACHOREADER_H
