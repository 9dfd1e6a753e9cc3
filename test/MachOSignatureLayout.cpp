/*
 * Walks the load commands of a Mach-O image held in a string and collects file offsets from them.
 * read() steps from command to command by each one's stated size, passing segments to readSegment
 * and following the signature command into its super blob with codeLimitOf. Load commands are read
 * with le32, signature blobs with be32, because the blobs are big-endian whatever the file's own
 * order. Both go through readInt, whose bounds check turns a truncated field into an exception.
 */
#include "MachOSignatureLayout.h"

#include <stdexcept>

namespace {

constexpr uint32_t segment64Command = 0x19;
constexpr uint32_t codeSignatureCommand = 0x1d;
constexpr uint32_t codeDirectoryMagic = 0xfade0c02;
constexpr uint32_t machHeader64Size = 32;

// Reads an unsigned integer of `size` bytes at `offset`, little- or big-endian.
uint64_t readInt(const std::string& bytes, uint64_t offset, int size, bool bigEndian) {
    // Testing the offset first keeps the subtraction from wrapping. In a 10-byte string, 4 bytes
    // at offset 8 leave 2 < 4 and throw.
    if (offset > bytes.size() || bytes.size() - offset < static_cast<uint64_t>(size)) {
        throw std::runtime_error("Mach-O field at " + std::to_string(offset) + " past the end");
    }
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        const int at = bigEndian ? i : size - 1 - i;
        value = value << 8 | static_cast<unsigned char>(bytes[offset + at]);
    }
    return value;
}

uint32_t le32(const std::string& bytes, uint64_t offset) {
    return static_cast<uint32_t>(readInt(bytes, offset, 4, false));
}

uint32_t be32(const std::string& bytes, uint64_t offset) {
    return static_cast<uint32_t>(readInt(bytes, offset, 4, true));
}

// The code limit of the first code directory in the signature's super blob at `offset`.
uint32_t codeLimitOf(const std::string& bytes, uint64_t offset) {
    const uint32_t count = be32(bytes, offset + 8);
    for (uint32_t i = 0; i < count; ++i) {
        // Index entries of 8 bytes follow a 12-byte header, and an entry's second word is relative
        // to the super blob: entry 1's lies at offset + 24.
        const uint64_t blob = offset + be32(bytes, offset + 12 + uint64_t{8} * i + 4);
        if (be32(bytes, blob) == codeDirectoryMagic) {
            return be32(bytes, blob + 32);
        }
    }
    throw std::runtime_error("code signature without a code directory");
}

// Takes in the sections of the segment command at `offset`, and __LINKEDIT's end.
void readSegment(const std::string& bytes, uint64_t offset, MachOSignatureLayout& layout) {
    const uint32_t sections = le32(bytes, offset + 64);
    // The name field is 16 bytes, so the explicit length keeps the zero padding in the comparison.
    if (bytes.compare(offset + 8, 16, std::string("__LINKEDIT\0\0\0\0\0\0", 16)) == 0) {
        layout.linkeditEnd =
            readInt(bytes, offset + 40, 8, false) + readInt(bytes, offset + 48, 8, false);
    }
    for (uint32_t i = 0; i < sections; ++i) {
        const uint32_t sectionOffset = le32(bytes, offset + 72 + uint64_t{80} * i + 48);
        // A section without file contents, such as zero-filled data, has offset 0 and must not
        // become the minimum; a stored 0 means none found yet.
        if (sectionOffset != 0 &&
            (layout.firstSectionOffset == 0 || sectionOffset < layout.firstSectionOffset)) {
            layout.firstSectionOffset = sectionOffset;
        }
    }
}

} // namespace

MachOSignatureLayout MachOSignatureLayout::read(const std::string& bytes) {
    if (le32(bytes, 0) != 0xfeedfacf) {
        throw std::runtime_error("not a thin little-endian 64-bit Mach-O file");
    }
    MachOSignatureLayout layout;
    layout.loadCommandsEnd = machHeader64Size + le32(bytes, 20);
    uint64_t offset = machHeader64Size;
    for (uint32_t i = 0, count = le32(bytes, 16); i < count; ++i) {
        const uint32_t kind = le32(bytes, offset);
        if (kind == segment64Command) {
            readSegment(bytes, offset, layout);
        } else if (kind == codeSignatureCommand) {
            Signature signature{le32(bytes, offset + 8), le32(bytes, offset + 12), 0};
            signature.codeLimit = codeLimitOf(bytes, signature.dataOffset);
            layout.signature = signature;
        }
        offset += le32(bytes, offset + 4);
    }
    return layout;
}
