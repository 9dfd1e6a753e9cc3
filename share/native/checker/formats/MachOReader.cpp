// Mach-O: a thin file names its CPU in its header and points to its export trie from the load
// command LC_DYLD_INFO(_ONLY) or LC_DYLD_EXPORTS_TRIE; a universal file lists its slices, each
// a thin file at an offset of its own. The launcher's version is the content of its section,
// which a segment command (LC_SEGMENT or LC_SEGMENT_64) lists.
#include "checker/formats/MachOReader.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "applauncher/LauncherVersion.h"
#include "checker/formats/MachineNames.h"

namespace {

const uint64_t lcSegment = 0x1;
const uint64_t lcSegment64 = 0x19;
const uint64_t lcDyldInfo = 0x22;
const uint64_t lcDyldInfoOnly = 0x80000022;
const uint64_t lcDyldExportsTrie = 0x80000033;
// Bounds of a trie walk: no real library comes near them, a hostile one stops there.
const size_t maxTrieNodes = 1 << 16;
const size_t maxNameLength = 4096;
const unsigned maxTrieDepth = 256;
// Section types whose content is not in the file.
const uint64_t sZerofill = 0x1;
const uint64_t sGbZerofill = 0xc;
const uint64_t sThreadLocalZerofill = 0x12;

const MachineNames::CodeName machoCpus[] = {
    {7, "i386"},
    {0x01000007, "x86_64"},
    {12, "arm"},
    {0x0100000c, "arm64"},
};

std::string machoCpuName(uint64_t cpuType) {
    return MachineNames::nameOf(machoCpus, cpuType, "cpu type");
}

// Walks the trie depth first from the node at `node`, the edges so far spelling `prefix`.
// A node reached twice (a cycle, or a shared child) is walked once.
// The walk, its bounds and what it spends, shared by every node of it.
struct TrieWalk {
    const BinaryBytes& trie;
    std::set<uint64_t> seen;
    ExportedNameBudget& names;
    const ReaderSpending& spending;
    std::vector<std::string>& out;
};

void walkTrie(TrieWalk& walk, uint64_t node, const std::string& prefix, unsigned depth) {
    if (depth > maxTrieDepth || !walk.seen.insert(node).second || walk.seen.size() > maxTrieNodes) {
        return;
    }
    walk.spending.entries(1);
    const BinaryBytes& trie = walk.trie;
    uint64_t at = node;
    const uint64_t terminalSize = trie.uleb128(at);
    if (terminalSize > 0 && walk.names.keeps(prefix.size())) {
        walk.out.push_back(prefix);
    }
    at += terminalSize;
    const uint64_t children = trie.uint(at++, 1);
    for (uint64_t i = 0; i < children; ++i) {
        const std::string_view edge = trie.cString(at);
        at += edge.size() + 1;
        const uint64_t child = trie.uleb128(at);
        if (prefix.size() + edge.size() <= maxNameLength) {
            walkTrie(walk, child, prefix + std::string(edge), depth + 1);
        }
    }
}

// The export trie's place in the file: the offset and size fields of its load command.
bool findTrie(const BinaryBytes& file, const MachOReader::MachOHeader& header,
              const ReaderSpending& spending, uint64_t& offset, uint64_t& size) {
    return MachOReader::visitLoadCommands(file, header, spending, [&](uint64_t cmd, uint64_t at) {
        if (cmd == lcDyldInfo || cmd == lcDyldInfoOnly) {
            offset = file.uint(at + 40, 4);
            size = file.uint(at + 44, 4);
            return true;
        }
        if (cmd == lcDyldExportsTrie) {
            offset = file.uint(at + 8, 4);
            size = file.uint(at + 12, 4);
            return true;
        }
        return false;
    });
}

std::vector<std::string> readExports(const BinaryBytes& file,
                                     const MachOReader::MachOHeader& header,
                                     ExportedNameBudget& names, const ReaderSpending& spending) {
    std::vector<std::string> exports;
    try {
        uint64_t offset = 0;
        uint64_t size = 0;
        if (findTrie(file, header, spending, offset, size) && size > 0) {
            const BinaryBytes trie = file.sub(offset, size);
            TrieWalk walk{trie, {}, names, spending, exports};
            walkTrie(walk, 0, "", 0);
        }
    } catch (const BinaryBytes::OutOfBounds&) {
        exports.clear(); // a damaged trie exports nothing the loader could rely on
    }
    return exports;
}

// Where the fields of a segment command and its sections lie in the 32-bit and 64-bit layout.
struct SegmentLayout {
    bool wide;
    uint64_t command() const { return wide ? lcSegment64 : lcSegment; }
    uint64_t nsectsField() const { return wide ? 64 : 48; }
    uint64_t firstSection() const { return wide ? 72 : 56; }
    uint64_t sectionSize() const { return wide ? 80 : 68; }
    uint64_t sizeField() const { return wide ? 40 : 36; }
    unsigned sizeWidth() const { return wide ? 8 : 4; }
    uint64_t offsetField() const { return wide ? 48 : 40; }
    uint64_t flagsField() const { return wide ? 64 : 56; }
};

// A name of a section header: 16 bytes, NUL-padded unless it takes all 16.
std::string_view fixedName(const BinaryBytes& header, uint64_t at) {
    const std::string_view name = header.sub(at, 16).bytes();
    return name.substr(0, name.find('\0'));
}

// The content of the version section, when the segment command at `at` lists it. Only the
// sections that lie inside the command count, whatever its nsects claims: so every section
// header of the file is read once at the most, however the commands' claims overlap.
std::optional<BinaryBytes> versionSectionIn(const BinaryBytes& file, const SegmentLayout& layout,
                                            const ReaderSpending& spending, uint64_t at) {
    const uint64_t commandSize = file.uint(at + 4, 4);
    const uint64_t room = commandSize > layout.firstSection()
                              ? (commandSize - layout.firstSection()) / layout.sectionSize()
                              : 0;
    const uint64_t sections = std::min(file.uint(at + layout.nsectsField(), 4), room);
    for (uint64_t i = 0; i < sections; ++i) {
        spending.entries(1);
        const BinaryBytes section =
            file.sub(at + layout.firstSection() + i * layout.sectionSize(), layout.sectionSize());
        const uint64_t type = section.uint(layout.flagsField(), 4) & 0xff;
        if (fixedName(section, 0) == LAUNCHER_VERSION_MACHO_SECTION &&
            fixedName(section, 16) == LAUNCHER_VERSION_MACHO_SEGMENT && type != sZerofill &&
            type != sGbZerofill && type != sThreadLocalZerofill) {
            return file.sub(section.uint(layout.offsetField(), 4),
                            section.uint(layout.sizeField(), layout.sizeWidth()));
        }
    }
    return std::nullopt;
}

std::optional<std::string> readVersion(const BinaryBytes& file,
                                       const MachOReader::MachOHeader& header,
                                       const ReaderSpending& spending) {
    const SegmentLayout layout{header.wide};
    std::optional<BinaryBytes> content;
    try {
        MachOReader::visitLoadCommands(file, header, spending, [&](uint64_t cmd, uint64_t at) {
            content = cmd == layout.command() ? versionSectionIn(file, layout, spending, at)
                                              : std::nullopt;
            return content.has_value();
        });
    } catch (const BinaryBytes::OutOfBounds&) {
        return std::nullopt; // damaged load commands name no version
    }
    return content ? LauncherVersion::fromSection(content->bytes()) : std::nullopt;
}

// A thin file, or false when `bytes` is none.
bool readThin(std::string_view bytes, ExportedNameBudget& names, const ReaderSpending& spending,
              std::vector<ExecutableArch::Slice>& out) {
    const std::optional<MachOReader::MachOHeader> header = MachOReader::header(bytes);
    if (!header) {
        return false;
    }
    const BinaryBytes ordered(bytes, header->bigEndian);
    ExecutableArch::Slice& slice = out.emplace_back();
    slice.macho = true;
    slice.architecture = header->architecture;
    slice.exports = readExports(ordered, *header, names, spending);
    slice.launcherVersion = readVersion(ordered, *header, spending);
    return true;
}

bool isUniversalMagic(uint64_t magic) {
    return magic == 0xcafebabe || magic == 0xcafebabf;
}

bool isThinMagic(uint64_t magic) {
    return magic == 0xfeedface || magic == 0xfeedfacf || magic == 0xcefaedfe || magic == 0xcffaedfe;
}

// The entries of a universal file: big-endian, 20 bytes (32-bit offsets) or 32 bytes each.
std::vector<MachOReader::MachOSlice> universalSlices(const BinaryBytes& file) {
    const bool narrow = file.uint(0, 4) == 0xcafebabe;
    const uint64_t count = file.uint(4, 4);
    const uint64_t entrySize = narrow ? 20 : 32;
    const unsigned width = narrow ? 4 : 8;
    std::vector<MachOReader::MachOSlice> slices;
    if (file.size() < 8 + count * entrySize) {
        return slices;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const BinaryBytes entry = file.sub(8 + i * entrySize, entrySize);
        MachOReader::MachOSlice slice;
        slice.architecture = "Mach-O " + machoCpuName(entry.uint(0, 4));
        slice.offset = entry.uint(8, width);
        slice.size = entry.uint(8 + width, width);
        try {
            slice.bytes = file.sub(slice.offset, slice.size).bytes();
        } catch (const BinaryBytes::OutOfBounds&) {
        }
        slices.push_back(std::move(slice));
    }
    return slices;
}

// A slice that the table lists and that cannot be read or names another processor.
ExecutableArch::Slice unreadableSlice(const std::string& architecture) {
    ExecutableArch::Slice unreadable;
    unreadable.macho = true;
    unreadable.architecture = architecture;
    return unreadable;
}

} // namespace

namespace MachOReader {

bool isMachO(std::string_view bytes) {
    if (bytes.size() < 8) {
        return false;
    }
    const BinaryBytes file(bytes, true);
    const uint64_t magic = file.uint(0, 4);
    const uint64_t count = file.uint(4, 4);
    return isThinMagic(magic) || (isUniversalMagic(magic) && count > 0 && count <= maxSlices);
}

std::vector<MachOSlice> slices(std::string_view bytes) {
    if (!isMachO(bytes)) {
        return {};
    }
    const BinaryBytes file(bytes, true);
    if (isUniversalMagic(file.uint(0, 4))) {
        return universalSlices(file);
    }
    const std::optional<MachOHeader> thin = header(bytes);
    if (!thin) {
        return {};
    }
    return {MachOSlice{thin->architecture, 0, bytes.size(), bytes}};
}

std::optional<MachOHeader> header(std::string_view bytes) {
    if (bytes.size() < 28) {
        return std::nullopt;
    }
    const uint64_t magic = BinaryBytes(bytes, true).uint(0, 4);
    if (!isThinMagic(magic)) {
        return std::nullopt;
    }
    MachOHeader header;
    header.bigEndian = magic == 0xfeedface || magic == 0xfeedfacf;
    header.wide = magic == 0xfeedfacf || magic == 0xcffaedfe;
    header.size = header.wide ? 32 : 28;
    const BinaryBytes ordered(bytes, header.bigEndian);
    header.architecture = "Mach-O " + machoCpuName(ordered.uint(4, 4));
    header.fileType = static_cast<uint32_t>(ordered.uint(12, 4));
    return header;
}

bool visitLoadCommands(const BinaryBytes& file, const MachOHeader& header,
                       const ReaderSpending& spending,
                       const std::function<bool(uint64_t cmd, uint64_t at)>& visit) {
    const uint64_t commands = file.uint(16, 4);
    uint64_t at = header.size;
    for (uint64_t i = 0; i < commands; ++i) {
        spending.entries(1);
        const uint64_t cmd = file.uint(at, 4);
        const uint64_t cmdSize = file.uint(at + 4, 4);
        if (visit(cmd, at)) {
            return true;
        }
        if (cmdSize < 8) {
            break;
        }
        at += cmdSize;
    }
    return false;
}

bool overlapsEarlier(const std::vector<MachOSlice>& entries, size_t index) {
    const MachOSlice& entry = entries[index];
    return std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(index),
                       [&entry](const MachOSlice& earlier) {
                           const bool samePlace =
                               earlier.offset == entry.offset && earlier.size == entry.size;
                           return !samePlace && entry.size > 0 && earlier.size > 0 &&
                                  entry.offset < earlier.offset + earlier.size &&
                                  earlier.offset < entry.offset + entry.size;
                       });
}

// Each distinct slice is read once: an entry that repeats the place of one before it, which no
// real file does, stands for the same architecture and version without its exports again.
bool read(std::string_view bytes, ExportedNameBudget& names, const ReaderSpending& spending,
          std::vector<ExecutableArch::Slice>& out) {
    const std::vector<MachOSlice> entries = slices(bytes);
    std::map<std::pair<uint64_t, uint64_t>, size_t> read; // place -> index in `out`
    for (size_t i = 0; i < entries.size(); ++i) {
        spending.entries(1);
        const MachOSlice& entry = entries[i];
        const std::pair<uint64_t, uint64_t> place = {entry.offset, entry.size};
        const size_t before = out.size();
        const auto earlier = read.find(place);
        if (earlier != read.end()) {
            ExecutableArch::Slice again = out[earlier->second];
            again.exports.clear();
            out.push_back(std::move(again));
        } else if (entry.bytes && !overlapsEarlier(entries, i)) {
            readThin(*entry.bytes, names, spending, out);
        }
        if (out.size() > before && out.back().architecture == entry.architecture) {
            read.emplace(place, before);
            continue;
        }
        out.resize(before);
        out.push_back(unreadableSlice(entry.architecture));
    }
    return !entries.empty();
}

} // namespace MachOReader
