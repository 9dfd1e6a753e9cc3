#include "CodeSignatureWriter.h"

#include <stdexcept>
#include <utility>

#include "TestFiles.h"
#include "checker/formats/BinaryBytes.h"
#include "checker/formats/ExecutableArch.h"
#include "checker/formats/MachOReader.h"
#include "checker/signing/CodeDigest.h"

namespace {

const uint32_t lcSegment64 = 0x19;
const uint32_t lcCodeSignature = 0x1d;
const uint32_t codeDirectoryVersion = 0x20400;
const uint32_t codeDirectoryHeaderSize = 88;
const uint32_t requirementsSlot = CodeSignature::requirementsSlot;

// Overwrites in place when the range exists and otherwise grows the string with zeros first, so
// the same helper appends (at equal to the size) and patches. Only the low width bytes of value
// are kept. For 0x0102 and width 4, big-endian gives 00 00 01 02 and little-endian 02 01 00 00.
void putBytes(std::string& bytes, uint64_t at, uint64_t value, unsigned width, bool bigEndian) {
    if (bytes.size() < at + width) {
        bytes.resize(at + width, '\0');
    }
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = 8 * (bigEndian ? width - 1 - i : i);
        bytes[at + i] = static_cast<char>((value >> shift) & 0xff);
    }
}

void append32(std::string& bytes, uint32_t value) {
    putBytes(bytes, bytes.size(), value, 4, true);
}

std::string blob(uint32_t magic, const std::string& content) {
    std::string bytes;
    append32(bytes, magic);
    // The length counts the 8 bytes of magic and length too, so a 4-byte content gives a 12-byte
    // blob with length 12.
    append32(bytes, static_cast<uint32_t>(8 + content.size()));
    return bytes + content;
}

// Every type other than sha1Type is hashed with SHA-256, which matches the 32-byte hash size that
// codeDirectoryHeader declares for them.
std::string digestOf(uint8_t hashType, std::string_view bytes) {
    return hashType == CodeSignature::sha1Type ? CodeDigest::sha1(bytes)
                                               : CodeDigest::sha256(bytes);
}

// The special slots' contents: the blobs beside the code directory, then what the options add.
std::map<unsigned, std::string> slotContents(const CodeSignatureWriter::Options& options,
                                             const std::map<uint32_t, std::string>& blobs) {
    std::map<unsigned, std::string> contents;
    for (const unsigned slot :
         {requirementsSlot, CodeSignature::entitlementsSlot, CodeSignature::derEntitlementsSlot}) {
        const auto found = blobs.find(slot);
        if (found != blobs.end()) {
            contents[slot] = found->second;
        }
    }
    for (const auto& [slot, content] : options.specialSlotContents) {
        contents[slot] = content;
    }
    for (const unsigned slot : options.unhashedSlots) {
        contents.erase(slot);
    }
    return contents;
}

std::string codeDirectoryHeader(const CodeSignatureWriter::Options& options, uint8_t hashType,
                                uint32_t length, uint32_t hashOffset, uint32_t specialSlots,
                                uint32_t codeSlots, uint64_t codeLimit) {
    std::string header;
    // The order of these fields is the on-disk layout. The identifier has no variable offset: it
    // starts right after the fixed header, so codeDirectoryHeaderSize serves as its offset.
    for (const uint32_t field :
         {0xfade0c02u, length, codeDirectoryVersion, options.flags, hashOffset,
          codeDirectoryHeaderSize, specialSlots, codeSlots, static_cast<uint32_t>(codeLimit)}) {
        append32(header, field);
    }
    header += static_cast<char>(hashType == CodeSignature::sha1Type ? 20 : 32);
    header += static_cast<char>(hashType);
    header += '\0'; // platform
    header += static_cast<char>(options.pageShift);
    // The team name follows the identifier and its terminating zero, in step with how
    // codeDirectory builds names. A 3-byte identifier puts it at 88 + 3 + 1 = 92; 0 means there is
    // no team.
    const uint32_t teamOffset =
        options.teamIdentifier.empty()
            ? 0
            : static_cast<uint32_t>(codeDirectoryHeaderSize + options.identifier.size() + 1);
    for (const uint32_t field : {0u, 0u, teamOffset}) { // spare2, scatter, team
        append32(header, field);
    }
    header.resize(codeDirectoryHeaderSize, '\0'); // spare3, codeLimit64, executable segment
    return header;
}

std::string codeDirectory(const CodeSignatureWriter::Options& options, uint8_t hashType,
                          std::string_view code, const std::map<unsigned, std::string>& slots) {
    // A page shift of 0 makes the whole code one page. Empty code then gives a page of 0, which is
    // why the slot count below tests for empty code before dividing.
    const uint64_t page = options.pageShift == 0 ? code.size() : uint64_t{1} << options.pageShift;
    // Rounds up so that a short last page gets its own slot: 10000 bytes with a shift of 12 give
    // (10000 + 4095) / 4096 = 3 slots, the last covering 1808 bytes.
    const uint32_t codeSlots =
        code.empty() ? 0 : static_cast<uint32_t>((code.size() + page - 1) / page);
    // The count is the highest slot number, not the number of entries, since slots are found by
    // position.
    const uint32_t specialSlots = slots.empty() ? 0 : slots.rbegin()->first;
    std::string names = options.identifier + '\0';
    if (!options.teamIdentifier.empty()) {
        names += options.teamIdentifier + '\0';
    }
    std::string hashes;
    // Special slots are stored in descending order, so slot n lies n hashes before hashOffset. A
    // gap is filled with a zero hash of full width to keep the others in position.
    for (uint32_t slot = specialSlots; slot >= 1; --slot) {
        const auto content = slots.find(slot);
        hashes += content == slots.end() ? std::string(hashType == 1 ? 20 : 32, '\0')
                                         : digestOf(hashType, content->second);
    }
    // Must be computed here, after the special hashes and before the code hashes, because it
    // points at the first code slot.
    const uint32_t hashOffset =
        static_cast<uint32_t>(codeDirectoryHeaderSize + names.size() + hashes.size());
    for (uint64_t at = 0; at < code.size(); at += page) {
        hashes += digestOf(hashType, code.substr(at, page));
    }
    const uint32_t length =
        static_cast<uint32_t>(codeDirectoryHeaderSize + names.size() + hashes.size());
    return codeDirectoryHeader(options, hashType, length, hashOffset, specialSlots, codeSlots,
                               code.size()) +
           names + hashes;
}

// The superblob of `blobs` by type, in the order of their types, the code directory listed
// `codeDirectoryEntries` times.
std::string superBlob(const std::map<uint32_t, std::string>& blobs, size_t codeDirectoryEntries) {
    const size_t entries = blobs.size() + (blobs.count(0) != 0 ? codeDirectoryEntries - 1 : 0);
    std::string index;
    std::string contents;
    const uint32_t start = static_cast<uint32_t>(12 + 8 * entries);
    for (const auto& [type, bytes] : blobs) {
        for (size_t i = 0; i < (type == 0 ? codeDirectoryEntries : 1); ++i) {
            append32(index, type);
            append32(index, static_cast<uint32_t>(start + contents.size()));
        }
        contents += bytes;
    }
    std::string header;
    append32(header, 0xfade0cc0);
    append32(header, static_cast<uint32_t>(start + contents.size()));
    append32(header, static_cast<uint32_t>(entries));
    return header + index + contents;
}

std::string signature(const CodeSignatureWriter::Options& options, std::string_view code) {
    std::map<uint32_t, std::string> blobs;
    if (options.requirements) {
        blobs[requirementsSlot] = blob(0xfade0c01, *options.requirements);
    }
    if (options.entitlementsXml) {
        blobs[CodeSignature::entitlementsSlot] = blob(0xfade7171, *options.entitlementsXml);
    }
    if (options.derEntitlements) {
        blobs[CodeSignature::derEntitlementsSlot] = blob(0xfade7172, *options.derEntitlements);
    }
    const std::map<unsigned, std::string> slots = slotContents(options, blobs);
    std::vector<std::string> directories;
    for (size_t i = 0; i < options.hashTypes.size(); ++i) {
        const uint32_t type = i == 0 ? 0 : static_cast<uint32_t>(0x1000 + i - 1);
        blobs[type] = codeDirectory(options, options.hashTypes[i], code, slots);
        directories.push_back(blobs[type]);
    }
    if (options.cmsSigner) {
        blobs[0x10000] = blob(0xfade0b01, options.cmsSigner(directories));
    } else if (options.cms) {
        blobs[0x10000] = blob(0xfade0b01, *options.cms);
    }
    return superBlob(blobs, options.codeDirectoryEntries);
}

// The offsets of LC_CODE_SIGNATURE and of __LINKEDIT's segment command.
std::pair<uint64_t, uint64_t> commandsOf(const std::string& machO) {
    const std::optional<MachOReader::MachOHeader> header = MachOReader::header(machO);
    if (!header || !header->wide || header->bigEndian) {
        throw std::runtime_error("no thin 64-bit little-endian Mach-O file");
    }
    const BinaryBytes file(machO);
    std::pair<uint64_t, uint64_t> found = {0, 0};
    const ReaderSpending spending(unlimitedBudget(), "the signature writer", "its Mach-O file");
    MachOReader::visitLoadCommands(file, *header, spending, [&](uint64_t cmd, uint64_t at) {
        if (cmd == lcCodeSignature) {
            found.first = at;
        } else if (cmd == lcSegment64 && file.sub(at + 8, 16).bytes().substr(0, 11) ==
                                             std::string_view("__LINKEDIT\0", 11)) {
            found.second = at;
        }
        return false;
    });
    if (found.first == 0 || found.second == 0) {
        throw std::runtime_error("no LC_CODE_SIGNATURE or no __LINKEDIT segment");
    }
    return found;
}

} // namespace

namespace CodeSignatureWriter {

uint64_t signatureOffset(const std::string& machO) {
    // The data offset is the 32-bit field 8 bytes into LC_CODE_SIGNATURE; the data size that sign
    // sets follows it at 12.
    return BinaryBytes(machO).uint(commandsOf(machO).first + 8, 4);
}

// The load commands that tell the signature's size lie in the first page: they are set before
// the pages are hashed, to the size that a signature of these options has whatever the hashes.
std::string sign(std::string machO, const Options& options) {
    const auto [command, linkedit] = commandsOf(machO);
    const uint64_t offset = signatureOffset(machO);
    machO.resize(offset);
    const uint64_t limit = options.codeLimit.value_or(offset);
    const uint64_t size = signature(options, std::string_view(machO).substr(0, limit)).size();
    putBytes(machO, command + 12, size, 4, false);
    const uint64_t fileSize = offset + size - BinaryBytes(machO).uint(linkedit + 40, 8);
    putBytes(machO, linkedit + 48, fileSize, 8, false);
    putBytes(machO, linkedit + 32, (fileSize + 0x3fff) & ~uint64_t{0x3fff}, 8, false);
    const std::string written = signature(options, std::string_view(machO).substr(0, limit));
    if (written.size() != size) {
        throw std::runtime_error("the CMS signer gave signatures of different sizes");
    }
    return machO + written;
}

// The header and both commands take 32 + 72 + 16 = 120 bytes, so size should be at least that.
// Both __LINKEDIT and the signature start at size with length 0, ready for sign to fill in.
std::string machO(uint32_t cpuType, uint64_t size, uint32_t fileType) {
    const uint32_t segmentSize = 72;
    const uint32_t signatureCommandSize = 16;
    std::string bytes;
    for (const uint32_t field :
         {0xfeedfacfu, cpuType, 0u, fileType, 2u, segmentSize + signatureCommandSize, 0u, 0u}) {
        putBytes(bytes, bytes.size(), field, 4, false);
    }
    putBytes(bytes, bytes.size(), lcSegment64, 4, false);
    putBytes(bytes, bytes.size(), segmentSize, 4, false);
    bytes += std::string("__LINKEDIT\0\0\0\0\0\0", 16);
    for (const uint64_t field :
         {uint64_t{0x100000000}, uint64_t{0}, size, uint64_t{0}}) { // vmaddr, vmsize, file
        putBytes(bytes, bytes.size(), field, 8, false);
    }
    for (const uint32_t field :
         {1u, 1u, 0u, 0u, lcCodeSignature, signatureCommandSize, static_cast<uint32_t>(size), 0u}) {
        putBytes(bytes, bytes.size(), field, 4, false);
    }
    for (uint64_t at = bytes.size(); at < size; ++at) {
        // The first term alone repeats every 256 bytes, which would make whole pages equal and
        // their hashes alike; the second shifts the pattern along the file.
        bytes += static_cast<char>((at * 7 + at / 251) & 0xff);
    }
    return bytes;
}

std::string unsignedMachO(uint32_t cpuType, uint64_t size, uint32_t fileType) {
    std::string bytes = machO(cpuType, size, fileType);
    const uint32_t segmentSize = 72;
    putBytes(bytes, 16, 1, 4, false);           // one load command,
    putBytes(bytes, 20, segmentSize, 4, false); // the segment alone
    const uint64_t signatureCommand = 32 + segmentSize;
    // Blanks the 16-byte signature command at offset 104 rather than erasing it, so the length and
    // all later bytes stay as machO made them.
    bytes.replace(signatureCommand, 16, std::string(16, '\0'));
    return bytes;
}

std::string universal(const std::vector<std::string>& slices) {
    const uint64_t align = 14;
    std::string bytes;
    append32(bytes, 0xcafebabe);
    append32(bytes, static_cast<uint32_t>(slices.size()));
    // The first slice starts at 16384, which leaves room for the 8-byte header and 20 bytes per
    // slice as long as the table fits below that.
    uint64_t offset = uint64_t{1} << align;
    for (const std::string& slice : slices) {
        const BinaryBytes header(slice);
        append32(bytes, static_cast<uint32_t>(header.uint(4, 4)));
        append32(bytes, static_cast<uint32_t>(header.uint(8, 4)));
        append32(bytes, static_cast<uint32_t>(offset));
        append32(bytes, static_cast<uint32_t>(slice.size()));
        append32(bytes, align);
        // Slices of 20000 and 5000 bytes land at 16384 and 49152, as the first takes up two 16 KiB
        // units.
        offset += (slice.size() + (1u << align) - 1) & ~((uint64_t{1} << align) - 1);
    }
    for (const std::string& slice : slices) {
        // Has to round just as the offsets above were rounded, or the table would point beside the
        // slices.
        bytes.resize((bytes.size() + (1u << align) - 1) & ~((uint64_t{1} << align) - 1), '\0');
        bytes += slice;
    }
    return bytes;
}

std::string cmsContent() {
    // A SEQUENCE holding the signed-data OID and the timestamp token attribute's OID.
    return std::string("\x30\x1c\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 13) +
           std::string("\x06\x0b\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x02\x0e", 13);
}

uint64_t blobOffset(const std::string& machO, uint64_t index) {
    const uint64_t signature = signatureOffset(machO);
    return signature + BinaryBytes(machO, true).uint(signature + 16 + 8 * index, 4);
}

uint64_t slotHashOffset(const std::string& machO, uint64_t directory, unsigned slot) {
    const BinaryBytes big(machO, true);
    return directory + big.uint(directory + 16, 4) - slot * big.uint(directory + 36, 1);
}

// Lets callers patch a big-endian field of a finished signature or universal header, with
// putBytes' rule of growing a string that is too short.
void putBigEndian32(std::string& bytes, uint64_t at, uint32_t value) {
    putBytes(bytes, at, value, 4, true);
}

} // namespace CodeSignatureWriter
