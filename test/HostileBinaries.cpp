#include "HostileBinaries.h"

#include <algorithm>
#include <vector>

#include "CodeSignatureWriter.h"
#include "checker/formats/BinaryBytes.h"

namespace {

// Bytes of `value` beyond `size` are dropped silently, so the caller must pick a wide enough
// field; `size` may be at most 8, as a longer shift is undefined. 0x0100000c in 4 bytes gives 0c
// 00 00 01.
std::string littleEndian(uint64_t value, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    return bytes;
}

std::string bigEndian(uint64_t value, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[size - 1 - i] = static_cast<char>(value >> (8 * i));
    }
    return bytes;
}

// An unsigned LEB128 number in exactly three bytes, so that node offsets can be laid out first.
std::string uleb3(uint64_t value) {
    // The first two bytes carry the continuation bit even when the rest is zero: 4021 becomes b5
    // 9f 00. Three groups of 7 bits hold values up to 2097151; larger ones would lose their upper
    // bits.
    return {static_cast<char>((value & 0x7f) | 0x80),
            static_cast<char>(((value >> 7) & 0x7f) | 0x80),
            static_cast<char>((value >> 14) & 0x7f)};
}

// Makes the 64 bytes of an ELF64 section header. The entry size of 24 is that of one elfSymbol(),
// and the two must stay equal.
std::string elfSectionHeader(uint32_t type, uint64_t offset, uint64_t size, uint32_t link) {
    return littleEndian(0, 4) + littleEndian(type, 4) + littleEndian(0, 8) + littleEndian(0, 8) +
           littleEndian(offset, 8) + littleEndian(size, 8) + littleEndian(link, 4) +
           littleEndian(0, 4) + littleEndian(0, 8) + littleEndian(24, 8);
}

std::string elfSymbol(uint32_t name) {
    // STB_GLOBAL, STT_FUNC; default visibility; defined in section 1.
    return littleEndian(name, 4) + '\x12' + '\0' + littleEndian(1, 2) + littleEndian(0, 8) +
           littleEndian(0, 8);
}

} // namespace

std::string elfOfOneLongNameForAll(uint16_t machine, size_t nameLength, size_t symbols) {
    // Offset 0 holds the customary empty name, the long name starts at 1, and JLI_Launch at
    // nameLength + 2, behind the long name's terminator. With 65536 that is 65538, the offset
    // given to the last symbol.
    const std::string strings = '\0' + std::string(nameLength, 'a') + '\0' + "JLI_Launch" + '\0';
    std::string table;
    for (size_t i = 0; i < symbols; ++i) {
        table += elfSymbol(1);
    }
    table += elfSymbol(static_cast<uint32_t>(nameLength + 2));
    const uint64_t tableAt = 64;
    const uint64_t stringsAt = tableAt + table.size();
    const uint64_t sectionsAt = stringsAt + strings.size();
    // The literal is split because a hex escape takes in all hex digits that follow, and the E of
    // "ELF" is one.
    std::string header = "\x7f"
                         "ELF\x02\x01\x01";
    header.resize(16, '\0');
    header += littleEndian(3, 2) + littleEndian(machine, 2) + littleEndian(1, 4) +
              littleEndian(0, 8) + littleEndian(0, 8) + littleEndian(sectionsAt, 8) +
              littleEndian(0, 4) + littleEndian(64, 2) + littleEndian(0, 2) + littleEndian(0, 2) +
              littleEndian(64, 2) + littleEndian(3, 2) + littleEndian(0, 2);
    // Section 1, the dynamic symbols, names section 2 as its string table through its link field,
    // so the order of these headers matters. The header before them is exactly 64 bytes, as
    // tableAt assumes.
    return header + table + strings + elfSectionHeader(0, 0, 0, 0) +
           elfSectionHeader(11, tableAt, table.size(), 2) +
           elfSectionHeader(3, stringsAt, strings.size(), 0);
}

std::string machOOfManyLongNames() {
    const size_t fanOut = 255;
    const std::string prefix(4000, 'a');
    // Node sizes are known beforehand because every child offset takes 3 bytes; sizeof counts the
    // terminator of the label too. The root takes 4021 bytes, the 256 inner nodes 1277 each, so
    // the leaves start at 330933 and the entry point's leaf at 526008.
    const uint64_t rootSize = 2 + (prefix.size() + 1 + 3) + (sizeof("_JLI_Launch") + 3);
    const uint64_t innerSize = 2 + fanOut * 5;
    const uint64_t firstInner = rootSize;
    const uint64_t firstLeaf = firstInner + (1 + fanOut) * innerSize;
    const uint64_t entryPoint = firstLeaf + fanOut * fanOut * 3;
    const auto inner = [&](size_t children, uint64_t firstChild, uint64_t childSize) {
        // The child count is a single byte, hence the fan-out of 255. Labels are the bytes 1 to
        // 255, since 0 would end the label.
        std::string node = std::string(1, '\0') + static_cast<char>(children);
        for (size_t k = 0; k < children; ++k) {
            node +=
                std::string(1, static_cast<char>(k + 1)) + '\0' + uleb3(firstChild + k * childSize);
        }
        return node;
    };
    std::string trie = std::string(1, '\0') + '\x02' + prefix + '\0' + uleb3(firstInner) +
                       "_JLI_Launch" + '\0' + uleb3(entryPoint);
    trie += inner(fanOut, firstInner + innerSize, innerSize);
    for (size_t k = 0; k < fanOut; ++k) {
        trie += inner(fanOut, firstLeaf + k * fanOut * 3, 3);
    }
    const std::string leaf = std::string("\x01\x00\x00", 3); // terminal, flags 0, no children
    // The loop runs once more than there are long names: the extra leaf belongs to _JLI_Launch.
    // The 255 * 255 others stand for names of 4002 bytes each, about 248 MiB in total.
    for (size_t i = 0; i <= fanOut * fanOut; ++i) {
        trie += leaf;
    }
    // mach_header_64 for arm64 with one LC_DYLD_EXPORTS_TRIE command; the trie at 64.
    std::string file = littleEndian(0xfeedfacf, 4) + littleEndian(0x0100000c, 4) +
                       littleEndian(0, 4) + littleEndian(6, 4) + littleEndian(1, 4) +
                       littleEndian(16, 4) + littleEndian(0, 4) + littleEndian(0, 4);
    file += littleEndian(0x80000033, 4) + littleEndian(16, 4) + littleEndian(64, 4) +
            littleEndian(trie.size(), 4);
    file.resize(64, '\0');
    return file + trie;
}

std::string machOOfOverlappingSegments(size_t size) {
    const uint64_t commandSize = 72; // a segment_command_64 without sections
    const uint64_t sectionSize = 80; // a section_64
    const uint64_t commands = (size - 32) / commandSize;
    std::string file = littleEndian(0xfeedfacf, 4) + littleEndian(0x0100000c, 4) +
                       littleEndian(0, 4) + littleEndian(6, 4) + littleEndian(commands, 4) +
                       littleEndian(commands * commandSize, 4) + littleEndian(0, 4) +
                       littleEndian(0, 4);
    file.reserve(32 + commands * commandSize);
    for (uint64_t i = 0; i < commands; ++i) {
        // As many sections as lie between the command's end and the file's.
        const uint64_t claimed = (commands - i - 1) * commandSize / sectionSize;
        std::string segment = littleEndian(0x19, 4) + littleEndian(commandSize, 4);
        segment.resize(64, '\0');
        file += segment + littleEndian(claimed, 4) + littleEndian(0, 4);
    }
    return file;
}

std::string universalOfOneThinFile(const std::string& thin, size_t slices) {
    // The slice table takes 8 + 20 * slices bytes and must fit before this offset, so up to 204
    // slices; with more, the resize below would cut the table. The alignment is given as a power
    // of two: 12 means 4096.
    const uint64_t thinAt = 4096;
    std::string file = bigEndian(0xcafebabe, 4) + bigEndian(slices, 4);
    for (size_t i = 0; i < slices; ++i) {
        file += bigEndian(0x0100000c, 4) + bigEndian(0, 4) + bigEndian(thinAt, 4) +
                bigEndian(thin.size(), 4) + bigEndian(12, 4);
    }
    file.resize(thinAt, '\0');
    return file + thin;
}

std::string machOOfTinyPages(size_t codeDirectoryEntries) {
    const uint64_t codeSize = uint64_t{2} << 20;
    std::string code =
        CodeSignatureWriter::machO(0x0100000c, codeSize, SignedSlice::libraryFileType);
    const uint64_t commandsEnd = 32 + BinaryBytes(code).uint(20, 4);
    std::fill(code.begin() + static_cast<std::ptrdiff_t>(commandsEnd), code.end(), '\0');
    CodeSignatureWriter::Options options;
    options.pageShift = 1;
    options.codeDirectoryEntries = codeDirectoryEntries;
    return CodeSignatureWriter::sign(code, options);
}

// Objects come already encoded, the first being the root. `width` serves both as the size of an
// offset and as that of a reference inside the objects, so they must be encoded with the same one,
// and with width 1 the objects must start below 256. The trailer is 32 bytes long.
std::string binaryPlist(const std::vector<std::string>& objects, size_t width) {
    std::string plist = "bplist00";
    std::string offsets;
    for (const std::string& object : objects) {
        offsets += bigEndian(plist.size(), width);
        plist += object;
    }
    const uint64_t offsetTable = plist.size();
    return plist + offsets + std::string(6, '\0') + static_cast<char>(width) +
           static_cast<char>(width) + bigEndian(objects.size(), 8) + bigEndian(0, 8) +
           bigEndian(offsetTable, 8);
}

// Each array refers `width` times to the next, so a reader that follows every reference visits the
// innermost width^(levels - 1) times: 3 levels of width 2 are 3 objects but 4 visits. The count
// sits in the low 4 bits of the marker, where 15 means that a longer count follows, so `width` may
// be at most 14.
std::string binaryPlistOfArrays(size_t levels, size_t width) {
    std::vector<std::string> objects;
    for (size_t i = 0; i + 1 < levels; ++i) {
        std::string array(1, static_cast<char>(0xa0 + width));
        for (size_t k = 0; k < width; ++k) {
            array += bigEndian(i + 1, 4);
        }
        objects.push_back(array);
    }
    objects.push_back("\xa0");
    return binaryPlist(objects, 4);
}

// The key has 18 characters, too many for the marker's low 4 bits, so 5f 10 announces a count in
// one byte. The value uses the short form, which limits it to 14 UTF-16 units; the format expects
// them in big-endian order.
std::string binaryInfoPlistOfUtf16Executable(const std::string& utf16) {
    const std::string key = "CFBundleExecutable";
    return binaryPlist({std::string("\xd1\x01\x02", 3),
                        "\x5f\x10" + std::string(1, static_cast<char>(key.size())) + key,
                        static_cast<char>(0x60 + utf16.size() / 2) + utf16},
                       1);
}
