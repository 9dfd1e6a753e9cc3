// ELF: the header names the machine; the section of type SHT_DYNSYM, with the string table its
// sh_link names, lists the dynamic symbols. A symbol is exported when it is defined, global or
// weak, and visible (default or protected visibility). The launcher's version is the content of
// the section of its name, found through the section name table that e_shstrndx names.
#include "checker/formats/ElfReader.h"

#include <functional>
#include <optional>
#include <string_view>

#include "applauncher/LauncherVersion.h"
#include "checker/formats/BinaryBytes.h"
#include "checker/formats/MachineNames.h"

namespace {

const uint64_t shtDynsym = 11;
const uint64_t shtNobits = 8;

const MachineNames::CodeName elfMachines[] = {
    {3, "x86"}, {40, "arm"}, {62, "x86-64"}, {183, "aarch64"}, {243, "riscv"},
};

// Where the fields of the headers lie in the 32-bit and the 64-bit layout.
struct ElfLayout {
    bool wide;
    uint64_t shoff() const { return wide ? 0x28 : 0x20; }
    uint64_t shentsize() const { return wide ? 0x3a : 0x2e; }
    uint64_t shstrndx() const { return wide ? 0x3e : 0x32; }
    unsigned word() const { return wide ? 8 : 4; }
    uint64_t shOffsetField() const { return wide ? 24 : 16; }
    uint64_t shSizeField() const { return wide ? 32 : 20; }
    uint64_t shLinkField() const { return wide ? 40 : 24; }
    uint64_t symSize() const { return wide ? 24 : 16; }
    uint64_t symInfoField() const { return wide ? 4 : 12; }
    uint64_t symShndxField() const { return wide ? 6 : 14; }
};

struct Section {
    uint64_t name; // offset in the section name table
    uint64_t type;
    uint64_t offset;
    uint64_t size;
    uint64_t link;
};

Section readSection(const BinaryBytes& file, const ElfLayout& layout, uint64_t index) {
    const uint64_t entrySize = file.uint(layout.shentsize(), 2);
    const uint64_t count = file.uint(layout.shentsize() + 2, 2);
    if (index >= count || entrySize < layout.shLinkField() + 4) {
        throw BinaryBytes::OutOfBounds();
    }
    const BinaryBytes header =
        file.sub(file.uint(layout.shoff(), layout.word()) + index * entrySize, entrySize);
    return Section{
        header.uint(0, 4), header.uint(4, 4), header.uint(layout.shOffsetField(), layout.word()),
        header.uint(layout.shSizeField(), layout.word()), header.uint(layout.shLinkField(), 4)};
}

// A string table whose names are read no further than a caller wants: what a name holds past
// that is never looked at, so that names that all run into one huge text cost their bound.
class StringTable {
public:
    explicit StringTable(const BinaryBytes& bytes)
        : bytes(bytes.bytes()), lastNul(bytes.bytes().rfind('\0')) {}

    // The name at `at` when it is at most `longest` bytes; nothing when it is longer. Throws
    // BinaryBytes::OutOfBounds when no NUL follows `at`, as for a table cut short.
    std::optional<std::string_view> name(uint64_t at, size_t longest) const {
        if (lastNul == std::string_view::npos || at > lastNul) {
            throw BinaryBytes::OutOfBounds();
        }
        const std::string_view rest = bytes.substr(at, longest + 1);
        const size_t end = rest.find('\0');
        return end == std::string_view::npos ? std::nullopt
                                             : std::optional<std::string_view>(rest.substr(0, end));
    }

private:
    std::string_view bytes;
    size_t lastNul;
};

bool isExported(const BinaryBytes& symbol, const ElfLayout& layout) {
    const uint64_t info = symbol.uint(layout.symInfoField(), 1);
    const uint64_t binding = info >> 4;
    const uint64_t visibility = symbol.uint(layout.symInfoField() + 1, 1) & 3;
    const bool defined = symbol.uint(layout.symShndxField(), 2) != 0;
    return defined && (binding == 1 || binding == 2 || binding == 10) &&
           (visibility == 0 || visibility == 3);
}

void readSymbols(const BinaryBytes& file, const ElfLayout& layout, const Section& symbols,
                 ExportedNameBudget& budget, const ReaderSpending& spending,
                 std::vector<std::string>& out) {
    const Section strings = readSection(file, layout, symbols.link);
    const BinaryBytes table = file.sub(symbols.offset, symbols.size);
    const StringTable names(file.sub(strings.offset, strings.size));
    for (uint64_t at = 0; at + layout.symSize() <= table.size(); at += layout.symSize()) {
        spending.entries(1);
        const BinaryBytes symbol = table.sub(at, layout.symSize());
        if (!isExported(symbol, layout)) {
            continue;
        }
        const std::optional<std::string_view> name =
            names.name(symbol.uint(0, 4), budget.longestWanted());
        if (!name) {
            budget.passOver();
        } else if (budget.keeps(name->size())) {
            out.emplace_back(*name);
        }
    }
}

// The first section that `wanted` accepts, in file order. Throws OutOfBounds.
std::optional<Section> findSection(const BinaryBytes& file, const ElfLayout& layout,
                                   const ReaderSpending& spending,
                                   const std::function<bool(const Section&)>& wanted) {
    const uint64_t count = file.uint(layout.shentsize() + 2, 2);
    for (uint64_t i = 0; i < count; ++i) {
        spending.entries(1);
        const Section section = readSection(file, layout, i);
        if (wanted(section)) {
            return section;
        }
    }
    return std::nullopt;
}

std::vector<std::string> readExports(const BinaryBytes& file, const ElfLayout& layout,
                                     ExportedNameBudget& budget, const ReaderSpending& spending) {
    std::vector<std::string> exports;
    try {
        const auto symbols = findSection(file, layout, spending,
                                         [](const Section& s) { return s.type == shtDynsym; });
        if (symbols) {
            readSymbols(file, layout, *symbols, budget, spending, exports);
        }
    } catch (const BinaryBytes::OutOfBounds&) {
        exports.clear(); // a damaged table exports nothing the loader could rely on
    }
    return exports;
}

std::optional<std::string> readVersion(const BinaryBytes& file, const ElfLayout& layout,
                                       const ReaderSpending& spending) {
    try {
        const Section names = readSection(file, layout, file.uint(layout.shstrndx(), 2));
        const StringTable nameTable(file.sub(names.offset, names.size));
        const std::string_view wanted = LAUNCHER_VERSION_ELF_SECTION;
        const auto version = findSection(file, layout, spending, [&](const Section& s) {
            return s.type != shtNobits && nameTable.name(s.name, wanted.size()) == wanted;
        });
        if (version) {
            return LauncherVersion::fromSection(file.sub(version->offset, version->size).bytes());
        }
    } catch (const BinaryBytes::OutOfBounds&) {
        // a damaged table names no version
    }
    return std::nullopt;
}

} // namespace

namespace ElfReader {

// e_ident: class at 4 (1: 32-bit, 2: 64-bit), data at 5 (1: little, 2: big); e_machine at 18.
bool read(std::string_view bytes, ExportedNameBudget& names, const ReaderSpending& spending,
          std::vector<ExecutableArch::Slice>& out) {
    if (bytes.size() < 20 || bytes.substr(0, 4) != "\x7f"
                                                   "ELF") {
        return false;
    }
    spending.entries(1);
    const BinaryBytes file(bytes, bytes[5] == 2);
    const ElfLayout layout{bytes[4] == 2};
    ExecutableArch::Slice& slice = out.emplace_back();
    slice.architecture = std::string("ELF ") + (layout.wide ? "64-bit " : "32-bit ") +
                         MachineNames::nameOf(elfMachines, file.uint(18, 2), "machine");
    slice.exports = readExports(file, layout, names, spending);
    slice.launcherVersion = readVersion(file, layout, spending);
    return true;
}

} // namespace ElfReader
