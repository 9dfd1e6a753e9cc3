// The embedded signature: a big-endian superblob whose index points to its blobs, at the place
// that LC_CODE_SIGNATURE (in the slice's own byte order) gives. Every bound is checked before
// anything is allocated or hashed, and every malformation ends the reading with its reason.
#include "checker/signing/CodeSignature.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <numeric>
#include <utility>

#include "checker/formats/BinaryBytes.h"
#include "checker/formats/MachOReader.h"
#include "checker/signing/CodeDigest.h"
#include "checker/signing/CodeEntitlements.h"

namespace {

const uint64_t lcCodeSignature = 0x1d;
const uint64_t superBlobMagic = 0xfade0cc0;
const uint64_t codeDirectoryMagic = 0xfade0c02;
const uint64_t entitlementsMagic = 0xfade7171;
const uint64_t cmsMagic = 0xfade0b01;
const uint64_t codeDirectoryType = 0;
const uint64_t requirementsType = 2;
const uint64_t entitlementsType = 5;
const uint64_t derEntitlementsType = 7;
const uint64_t firstAlternateType = 0x1000;
const uint64_t lastAlternateType = 0x1004;
const uint64_t cmsType = 0x10000;
// Code directory versions that add fields, and where those fields lie.
const uint64_t teamVersion = 0x20200;
const uint64_t codeLimit64Version = 0x20300;
// The fields below this size are in each version. The team offset at 48 takes 4 bytes, which gives
// the 52-byte header of 0x20200, and the limit at 56 takes 8, which gives the 64 bytes of 0x20300;
// readCodeDirectory holds a blob to headerSizeOf before such a field is read.
const uint64_t baseHeaderSize = 44;
const uint64_t teamOffsetField = 48;
const uint64_t codeLimit64Field = 56;

// Why the signature cannot be read; thrown within this file only, and caught where
// signatureOf turns it into the problem.
struct Unreadable {
    std::string reason;
};

// Digits go in at the front, lowest first: 0x1004 grows as 4, 04, 004, 1004. The loop runs at
// least once, so that 0 gives "0x0".
std::string hexNumber(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

// What `read` returns, or Unreadable{reason} when it leaves the bytes it reads.
template <typename Read>
auto orUnreadable(const std::string& reason, Read read) {
    // Only leaving the bytes is translated; ReaderSpending::Refused passes through as it is. This
    // serves reads whose offsets come from the file and have no check of their own beforehand.
    try {
        return read();
    } catch (const BinaryBytes::OutOfBounds&) {
        throw Unreadable{reason};
    }
}

// One blob of the superblob, its 8-byte header included.
struct Blob {
    uint64_t type;
    uint64_t offset; // in the superblob
    BinaryBytes bytes;
};

// The index of the superblob at the start of `signature`, each blob checked to lie inside it.
std::vector<Blob> readBlobs(const BinaryBytes& signature, const ReaderSpending& spending) {
    // The header is three big-endian 4-byte numbers: magic, length and blob count. The size test
    // keeps the magic from being read out of too few bytes.
    if (signature.size() < 12 || signature.uint(0, 4) != superBlobMagic) {
        throw Unreadable{"the code signature is no embedded signature (magic 0xfade0cc0)"};
    }
    const uint64_t length = signature.uint(4, 4);
    if (length < 12 || length > signature.size()) {
        throw Unreadable{"the embedded signature's length " + std::to_string(length) +
                         " does not fit the " + std::to_string(signature.size()) +
                         " bytes that LC_CODE_SIGNATURE gives it"};
    }
    const BinaryBytes superBlob = signature.sub(0, length);
    const uint64_t count = superBlob.uint(8, 4);
    if (count > CodeSignature::maxBlobs) {
        throw Unreadable{"the embedded signature lists " + std::to_string(count) +
                         " blobs, more than " + std::to_string(CodeSignature::maxBlobs)};
    }
    // The index holds 8 bytes a blob, so with 3 blobs it ends at 12 + 24 = 36, and no blob may
    // start before that. The numbers are 4-byte values in 64-bit arithmetic, so the sums here
    // cannot overflow.
    if (12 + count * 8 > length) {
        throw Unreadable{"the embedded signature's index of " + std::to_string(count) +
                         " blobs runs past its end"};
    }
    std::vector<Blob> blobs;
    for (uint64_t i = 0; i < count; ++i) {
        spending.entries(1);
        const uint64_t type = superBlob.uint(12 + i * 8, 4);
        const uint64_t offset = superBlob.uint(16 + i * 8, 4);
        const std::string name = "blob " + std::to_string(i + 1) + " of " + std::to_string(count) +
                                 " (type " + hexNumber(type) + ")";
        // Proves that the blob's own 8-byte header is there before its length is read, and that
        // `length - offset` below cannot wrap.
        if (offset < 12 + count * 8 || offset + 8 > length) {
            throw Unreadable{name + " at offset " + std::to_string(offset) +
                             " lies outside the embedded signature of " + std::to_string(length) +
                             " bytes"};
        }
        const uint64_t blobLength = superBlob.uint(offset + 4, 4);
        if (blobLength < 8 || blobLength > length - offset) {
            throw Unreadable{name + " of " + std::to_string(blobLength) +
                             " bytes runs past the embedded signature's end"};
        }
        blobs.push_back({type, offset, superBlob.sub(offset, blobLength)});
    }
    return blobs;
}

bool isCodeDirectory(uint64_t type) {
    return type == codeDirectoryType || (type >= firstAlternateType && type <= lastAlternateType);
}

std::string codeDirectoryName(uint64_t type) {
    return type == codeDirectoryType ? "the code directory"
                                     : "the alternate code directory " + hexNumber(type);
}

std::string digestOf(uint8_t hashType, std::string_view bytes) {
    return hashType == CodeSignature::sha1Type ? CodeDigest::sha1(bytes)
                                               : CodeDigest::sha256(bytes);
}

std::string hashName(uint8_t hashType) {
    return hashType == CodeSignature::sha1Type ? "SHA-1" : "SHA-256";
}

// A code directory's fields, checked against its own length and the slice's.
struct CodeDirectory {
    CodeDirectory(uint64_t type, const BinaryBytes& blob)
        : type(type), name(codeDirectoryName(type)), blob(blob) {}

    uint64_t type;
    std::string name;
    BinaryBytes blob;
    uint32_t version = 0;
    uint32_t flags = 0;
    uint8_t hashType = 0;
    uint8_t hashSize = 0;
    // 0 means that the code is hashed as one page of codeLimit bytes.
    uint32_t pageSize = 0;
    uint64_t codeLimit = 0;
    // Where code slot 0 lies. Code slots run upwards from it, and special slots lie below it: slot
    // n starts n hashes before.
    uint64_t hashOffset = 0;
    uint64_t specialSlots = 0;
    uint64_t codeSlots = 0;
    std::string identifier;
    std::string teamIdentifier;

    // Has no check of its own: readSlotCounts has shown that the slots, from the lowest special
    // one to the last code slot, lie in the blob.
    std::string hashAt(uint64_t offset) const {
        return std::string(blob.sub(offset, hashSize).bytes());
    }
};

void readHashFormat(CodeDirectory& directory) {
    directory.hashSize = static_cast<uint8_t>(directory.blob.uint(36, 1));
    directory.hashType = static_cast<uint8_t>(directory.blob.uint(37, 1));
    const uint64_t pageShift = directory.blob.uint(39, 1);
    if (directory.hashType != CodeSignature::sha1Type &&
        directory.hashType != CodeSignature::sha256Type) {
        throw Unreadable{directory.name + " uses hash type " + std::to_string(directory.hashType) +
                         ", which is neither SHA-1 (1) nor SHA-256 (2)"};
    }
    const size_t digestSize = directory.hashType == CodeSignature::sha1Type ? 20 : 32;
    if (directory.hashSize != digestSize) {
        throw Unreadable{directory.name + " gives " + std::to_string(directory.hashSize) +
                         "-byte hashes for " + hashName(directory.hashType) +
                         ", whose digests are " + std::to_string(digestSize) + " bytes long"};
    }
    // A shift of 32 or more would be undefined on a uint32_t. A shift of 12 gives pages of 4096
    // bytes; 0 does not mean 1-byte pages but the one-page form.
    if (pageShift >= 32) {
        throw Unreadable{directory.name + " gives pages of 2^" + std::to_string(pageShift) +
                         " bytes"};
    }
    directory.pageSize = pageShift == 0 ? 0 : uint32_t{1} << pageShift;
}

void readSlotCounts(CodeDirectory& directory) {
    directory.hashOffset = directory.blob.uint(16, 4);
    directory.specialSlots = directory.blob.uint(24, 4);
    directory.codeSlots = directory.blob.uint(28, 4);
    if (directory.codeSlots > CodeSignature::maxCodeSlots) {
        throw Unreadable{directory.name + " has " + std::to_string(directory.codeSlots) +
                         " code slots, more than " + std::to_string(CodeSignature::maxCodeSlots)};
    }
    if (directory.specialSlots > CodeSignature::maxSpecialSlots) {
        throw Unreadable{directory.name + " has " + std::to_string(directory.specialSlots) +
                         " special slots, more than " +
                         std::to_string(CodeSignature::maxSpecialSlots)};
    }
    // Special slots need room before hashOffset and code slots after it. With 32-byte hashes, 7
    // special and 10 code slots, hashOffset must be at least 224 and the blob must reach
    // hashOffset + 320.
    if (directory.hashOffset < directory.specialSlots * directory.hashSize ||
        directory.hashOffset + directory.codeSlots * directory.hashSize > directory.blob.size()) {
        throw Unreadable{directory.name + "'s hash slots lie outside it"};
    }
}

void readNames(CodeDirectory& directory) {
    directory.identifier = orUnreadable(directory.name + "'s identifier lies outside it", [&] {
        return std::string(directory.blob.cString(directory.blob.uint(20, 4)));
    });
    // Versions below 0x20200 have no such field and count as offset 0, which means no team;
    // teamIdentifier then stays empty.
    const uint64_t teamOffset =
        directory.version >= teamVersion ? directory.blob.uint(teamOffsetField, 4) : 0;
    if (teamOffset != 0) {
        directory.teamIdentifier =
            orUnreadable(directory.name + "'s team identifier lies outside it",
                         [&] { return std::string(directory.blob.cString(teamOffset)); });
    }
}

// How many pages a code directory of `directory`'s limit and page size hashes.
uint64_t pagesOf(const CodeDirectory& directory) {
    if (directory.pageSize == 0) {
        return directory.codeLimit == 0 ? 0 : 1;
    }
    // Rounded up for a short last page: 10000 bytes in pages of 4096 give (10000 + 4095) / 4096 =
    // 3.
    return (directory.codeLimit + directory.pageSize - 1) / directory.pageSize;
}

void readCodeLimit(CodeDirectory& directory, uint64_t sliceSize) {
    directory.codeLimit = directory.blob.uint(32, 4);
    // The 64-bit limit replaces the 4-byte one only where it is set; 0 leaves the old field in
    // force.
    if (directory.version >= codeLimit64Version && directory.blob.uint(codeLimit64Field, 8) != 0) {
        directory.codeLimit = directory.blob.uint(codeLimit64Field, 8);
    }
    // Keeps the pages inside the slice for verifyPages, and must precede pagesOf, whose sum then
    // cannot overflow.
    if (directory.codeLimit > sliceSize) {
        throw Unreadable{directory.name + " covers " + std::to_string(directory.codeLimit) +
                         " bytes, more than the file's " + std::to_string(sliceSize)};
    }
    // Too few slots would leave bytes below the limit without a hash, and too many would be hashes
    // of no page.
    if (directory.codeSlots != pagesOf(directory)) {
        throw Unreadable{directory.name + " has " + std::to_string(directory.codeSlots) +
                         " code slots for " + std::to_string(directory.codeLimit) +
                         " bytes in pages of " + std::to_string(directory.pageSize) +
                         " bytes, not " + std::to_string(pagesOf(directory))};
    }
}

// Tested from the newest down, so a version between or above the listed ones gets the size of the
// nearest older one: 0x20500 needs 88 bytes, 0x20001 needs 44.
uint64_t headerSizeOf(uint64_t version) {
    return version >= 0x20400   ? 88
           : version >= 0x20300 ? 64
           : version >= 0x20200 ? 52
           : version >= 0x20100 ? 48
                                : baseHeaderSize;
}

CodeDirectory readCodeDirectory(const Blob& blob, uint64_t sliceSize,
                                const ReaderSpending& spending) {
    spending.entries(1);
    CodeDirectory directory{blob.type, blob.bytes};
    if (blob.bytes.uint(0, 4) != codeDirectoryMagic) {
        throw Unreadable{directory.name + " has magic " + hexNumber(blob.bytes.uint(0, 4)) +
                         " instead of 0xfade0c02"};
    }
    // The version lies at bytes 8 to 11, but readBlobs only promises 8 bytes. A blob under 44
    // bytes gets version 0, whose header is 44 bytes, and so fails the next check.
    directory.version =
        blob.bytes.size() < baseHeaderSize ? 0 : static_cast<uint32_t>(blob.bytes.uint(8, 4));
    if (blob.bytes.size() < headerSizeOf(directory.version)) {
        throw Unreadable{directory.name + " of " + std::to_string(blob.bytes.size()) +
                         " bytes is shorter than its header"};
    }
    directory.flags = static_cast<uint32_t>(blob.bytes.uint(12, 4));
    // The order matters: the slot bounds need hashSize, and the check of the code limit needs
    // pageSize and codeSlots.
    readHashFormat(directory);
    readSlotCounts(directory);
    readNames(directory);
    readCodeLimit(directory, sliceSize);
    return directory;
}

// The code directory that macOS uses: the SHA-256 one where there are several.
const CodeDirectory& chosenOf(const std::vector<CodeDirectory>& directories) {
    // The first SHA-256 directory in index order, else the first one, so the list must not be
    // empty. The result refers into `directories`, which verifyDirectories relies on when it
    // compares addresses.
    const auto sha256 =
        std::find_if(directories.begin(), directories.end(), [](const CodeDirectory& directory) {
            return directory.hashType == CodeSignature::sha256Type;
        });
    return sha256 != directories.end() ? *sha256 : directories.front();
}

// The hash that special slot `slot` of `directory` holds; nothing when the directory has fewer
// slots or that one is all zero bytes, as signers leave a slot for what is not there.
std::optional<std::string> slotHash(const CodeDirectory& directory, uint64_t slot) {
    // Slots count from 1, since 0 would land on code slot 0. Slot 5 of a SHA-256 directory starts
    // 5 * 32 = 160 bytes before hashOffset.
    if (slot > directory.specialSlots) {
        return std::nullopt;
    }
    std::string hash = directory.hashAt(directory.hashOffset - slot * directory.hashSize);
    if (hash.find_first_not_of('\0') == std::string::npos) {
        return std::nullopt;
    }
    return hash;
}

void takeFields(const CodeDirectory& directory, CodeSignature& signature) {
    signature.version = directory.version;
    signature.flags = directory.flags;
    signature.hashType = directory.hashType;
    signature.identifier = directory.identifier;
    signature.teamIdentifier = directory.teamIdentifier;
    signature.pageSize = directory.pageSize;
    signature.codeLimit = directory.codeLimit;
    signature.pageCount = directory.codeSlots;
    // Slots that are zero get no entry, so the key alone tells whether specialSlots has a real
    // hash.
    for (uint64_t slot = 1; slot <= directory.specialSlots; ++slot) {
        if (std::optional<std::string> hash = slotHash(directory, slot)) {
            signature.specialSlots.emplace(static_cast<unsigned>(slot), std::move(*hash));
        }
    }
}

// Throws Unreadable naming the first page whose hash does not match the slice's bytes.
void verifyPages(const CodeDirectory& directory, std::string_view slice, const std::string& where,
                 const ReaderSpending& spending) {
    const uint64_t pages = pagesOf(directory);
    // Unpaged code is one page as long as the limit. With no bytes to cover there are no pages,
    // and the loop does not run.
    const uint64_t pageSize = directory.pageSize == 0 ? directory.codeLimit : directory.pageSize;
    for (uint64_t i = 0; i < pages; ++i) {
        const uint64_t begin = i * pageSize;
        // The last page stops at the limit: of 10000 bytes in pages of 4096 it runs from 8192 to
        // 10000, 1808 bytes, which the reason gives as 8192-9999.
        const uint64_t end = std::min(begin + pageSize, directory.codeLimit);
        spending.bytes(end - begin);
        if (digestOf(directory.hashType, slice.substr(begin, end - begin)) !=
            directory.hashAt(directory.hashOffset + i * directory.hashSize)) {
            throw Unreadable{"page " + std::to_string(i + 1) + " of " + std::to_string(pages) +
                             " (bytes " + std::to_string(begin) + "-" + std::to_string(end - 1) +
                             ") does not match its hash" + where};
        }
    }
}

void readEntitlements(const BinaryBytes& blob, CodeSignature& signature) {
    // A wrong magic only sets entitlementsProblem, unlike in readCms, so the reading goes on and
    // verifyBoundBlobs still judges the blob's hash.
    if (blob.uint(0, 4) != entitlementsMagic) {
        signature.entitlementsProblem = "the entitlements blob has magic " +
                                        hexNumber(blob.uint(0, 4)) + " instead of 0xfade7171";
        return;
    }
    CodeEntitlements::Granted granted = CodeEntitlements::read(std::string(blob.bytes().substr(8)));
    signature.entitlements = std::move(granted.names);
    signature.entitlementsProblem = std::move(granted.problem);
}

void readCms(const BinaryBytes& blob, CodeSignature& signature) {
    if (blob.uint(0, 4) != cmsMagic) {
        throw Unreadable{"the CMS blob has magic " + hexNumber(blob.uint(0, 4)) +
                         " instead of 0xfade0b01"};
    }
    // A blob that is nothing but its header counts as EMPTY, and signerOf then does not take the
    // code for an identity's.
    signature.cms = blob.size() == 8 ? CodeSignature::Cms::EMPTY : CodeSignature::Cms::PRESENT;
}

// The code directories as the CMS signature binds them, in the order of their types, each
// with the hash that codeDirectoryHashes holds for it.
std::vector<CmsSignature::Directory> cmsDirectories(const std::vector<CodeDirectory>& directories,
                                                    const CodeSignature& signature) {
    // Sorts positions rather than directories, since codeDirectoryHashes is in index order and `i`
    // must fit both. If the index lists 0x1000 and then 0, the order is {1, 0} and slot 0's
    // directory comes first, as CmsSignature::verify requires. The sort is stable, so directories
    // of one type keep their index order.
    std::vector<size_t> order(directories.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&directories](size_t left, size_t right) {
        return directories[left].type < directories[right].type;
    });
    std::vector<CmsSignature::Directory> bound;
    for (const size_t i : order) {
        const CodeDirectory& directory = directories[i];
        bound.push_back({directory.blob.bytes(),
                         directory.name + " (" + hashName(directory.hashType) + ")",
                         directory.hashType, signature.codeDirectoryHashes[i]});
    }
    return bound;
}

// An identity's CMS signature binds the code directory of slot 0 to its signer, and the others
// through its signed attributes.
void verifyCms(std::string_view der, const std::vector<CodeDirectory>& directories,
               const ReaderSpending& spending, CodeSignature& signature) {
    // Type 0 sorts lowest, so once a directory has it, cmsDirectories puts such a one first;
    // without this check an alternate could be compared with messageDigest. It also keeps the list
    // from being empty.
    if (std::none_of(directories.begin(), directories.end(), [](const CodeDirectory& directory) {
            return directory.type == codeDirectoryType;
        })) {
        throw Unreadable{"the embedded signature holds no code directory of slot 0, which its "
                         "CMS signature signs"};
    }
    const CmsSignature verdict =
        CmsSignature::verify(der, cmsDirectories(directories, signature), signature.teamIdentifier,
                             std::time(nullptr), spending);
    // Copied before the problem is thrown, so that a failed signature still reports how far its
    // judging got.
    signature.timestamp = verdict.timestamp;
    signature.cmsSigner = verdict.signer;
    signature.chain = verdict.chain;
    if (verdict.problem) {
        throw Unreadable{*verdict.problem};
    }
}

// An identity's signature carries a CMS blob with content; without one (and without the ad hoc
// flag, which no real signer leaves out) only the hashes vouch for the code, as ad hoc.
CodeSignature::Signer signerOf(const CodeSignature& signature) {
    // Reads cms and flags, so it has to follow readBlobContents and takeFields. CMS content
    // without the ad hoc flag wins over the linker's flag.
    if (signature.cms == CodeSignature::Cms::PRESENT &&
        (signature.flags & CodeSignature::adhocFlag) == 0) {
        return CodeSignature::Signer::IDENTITY;
    }
    if ((signature.flags & CodeSignature::linkerSignedFlag) != 0) {
        return CodeSignature::Signer::LINKER;
    }
    return CodeSignature::Signer::ADHOC;
}

// The embedded signature's place: LC_CODE_SIGNATURE's data, or nothing without the command.
std::optional<BinaryBytes> signatureBytes(std::string_view slice, const ReaderSpending& spending) {
    const std::optional<MachOReader::MachOHeader> header = MachOReader::header(slice);
    if (!header) {
        throw Unreadable{"the slice is no Mach-O file"};
    }
    // Load commands are in the slice's own byte order, while the signature they lead to is read as
    // big-endian, hence the `true` below.
    const BinaryBytes file(slice, header->bigEndian);
    uint64_t offset = 0;
    uint64_t size = 0;
    const bool found = orUnreadable("the load commands run past the end of the file", [&] {
        return MachOReader::visitLoadCommands(file, *header, spending,
                                              [&](uint64_t cmd, uint64_t at) {
                                                  if (cmd == lcCodeSignature) {
                                                      // After the command's number and its size, 4 bytes
                                                      // each, come the offset of its data, counted from
                                                      // the slice's start, and the data's size.
                                                      offset = file.uint(at + 8, 4);
                                                      size = file.uint(at + 12, 4);
                                                  }
                                                  return cmd == lcCodeSignature;
                                              });
    });
    if (!found) {
        return std::nullopt;
    }
    if (size > CodeSignature::maxSignatureSize) {
        throw Unreadable{"the code signature of " + std::to_string(size) +
                         " bytes is larger than " +
                         std::to_string(CodeSignature::maxSignatureSize)};
    }
    return orUnreadable("the code signature of " + std::to_string(size) + " bytes at offset " +
                            std::to_string(offset) + " lies outside the file of " +
                            std::to_string(slice.size()) + " bytes",
                        [&] { return BinaryBytes(slice, offset, size, true); });
}

// Whether an earlier index entry gave a code directory at `blob`'s offset.
bool listedBefore(const std::vector<Blob>& directoryBlobs, const Blob& blob) {
    // The offset is enough, as a blob's length stands in the blob itself: the same offset means
    // the same bytes. The type of the first entry to give it is the one kept.
    return std::any_of(directoryBlobs.begin(), directoryBlobs.end(),
                       [&blob](const Blob& earlier) { return earlier.offset == blob.offset; });
}

// The blobs that a code directory binds, each hashed as embedded (its header included) into
// the special slot numbered as the blob's type.
const struct {
    uint64_t type;
    const char* name;
} boundBlobs[] = {
    {requirementsType, "requirements"},
    {entitlementsType, "entitlements"},
    {derEntitlementsType, "DER entitlements"},
};

bool isBound(uint64_t type) {
    return std::any_of(std::begin(boundBlobs), std::end(boundBlobs),
                       [type](const auto& bound) { return bound.type == type; });
}

// What the blobs hold beyond what they read into the signature: the code directories, each
// blob once however often the index lists it (up to maxBlobs times, each a verification of up
// to maxCodeSlots pages), and the bound blobs for their slots, as views of the signature.
struct BlobContents {
    std::vector<CodeDirectory> directories;
    std::map<uint64_t, std::string_view> bound; // by type
    std::string_view cms;                       // the CMS blob's DER, without the blob's header
};

BlobContents readBlobContents(const BinaryBytes& bytes, uint64_t sliceSize,
                              const ReaderSpending& spending, CodeSignature& signature) {
    std::vector<Blob> directoryBlobs;
    BlobContents contents;
    for (const Blob& blob : readBlobs(bytes, spending)) {
        // Tested apart from the branches below, because an entitlements blob is both kept for its
        // slot and read. A later entry of the same type replaces an earlier one.
        if (isBound(blob.type)) {
            contents.bound[blob.type] = blob.bytes.bytes();
        }
        if (isCodeDirectory(blob.type)) {
            if (!listedBefore(directoryBlobs, blob)) {
                directoryBlobs.push_back(blob);
                contents.directories.push_back(readCodeDirectory(blob, sliceSize, spending));
            }
        } else if (blob.type == entitlementsType) {
            // Copied and parsed: each blob's bytes are read once more.
            spending.bytes(blob.bytes.size());
            readEntitlements(blob.bytes, signature);
        } else if (blob.type == derEntitlementsType) {
            // Only its presence is noted; verifyBoundBlobs holds the content to its hash, and it
            // is not parsed here.
            signature.derEntitlements = true;
        } else if (blob.type == cmsType) {
            spending.bytes(blob.bytes.size());
            readCms(blob.bytes, signature);
            contents.cms = blob.bytes.bytes().substr(8);
        }
    }
    return contents;
}

// The digests of the bound blobs by type and hash type: each blob is hashed and spent once for
// each hash type, however many code directories of that type compare it.
using BoundDigests = std::map<std::pair<uint64_t, uint8_t>, std::string>;

const std::string& boundDigest(BoundDigests& digests, uint64_t type, std::string_view blob,
                               uint8_t hashType, const ReaderSpending& spending) {
    // try_emplace leaves an empty digest for a new pair, which is filled at once, and finds the
    // earlier one otherwise. With the 3 bound blobs and directories in both hash types, at most 6
    // digests are computed. A std::map keeps the returned reference valid as it grows.
    const auto [found, added] = digests.try_emplace({type, hashType});
    if (added) {
        spending.bytes(blob.size());
        found->second = digestOf(hashType, blob);
    }
    return found->second;
}

// Throws Unreadable naming the first bound blob that `directory` (`holder` in the reason) does
// not bind as it is: its slot's hash differs from the blob's, the slot holds a hash and the
// blob is absent, or the blob is there and its slot is absent or zero.
void verifyBoundBlobs(const CodeDirectory& directory, const std::string& holder,
                      const BlobContents& contents, BoundDigests& digests,
                      const ReaderSpending& spending) {
    // Blob and hash must both be there and agree, or both be missing, which passes without a word.
    // A blob added to a signature is thus noticed as well as one taken out or changed.
    for (const auto& bound : boundBlobs) {
        const std::optional<std::string> hash = slotHash(directory, bound.type);
        const auto blob = contents.bound.find(bound.type);
        const std::string slot = " (slot -" + std::to_string(bound.type) + ")";
        if (blob == contents.bound.end()) {
            if (hash) {
                throw Unreadable{holder + " holds a hash of " + bound.name +
                                 " that the signature does not carry" + slot};
            }
        } else if (!hash) {
            throw Unreadable{"its " + std::string(bound.name) + " have no hash in " + holder +
                             slot};
        } else if (*hash !=
                   boundDigest(digests, bound.type, blob->second, directory.hashType, spending)) {
            throw Unreadable{"its " + std::string(bound.name) + " do not match the hash " + holder +
                             " holds" + slot};
        }
    }
}

// Throws Unreadable naming the first bound blob or page that a code directory does not match,
// the one macOS uses first.
void verifyDirectories(const std::vector<CodeDirectory>& directories, const CodeDirectory& chosen,
                       const BlobContents& contents, std::string_view slice,
                       const ReaderSpending& spending) {
    BoundDigests digests;
    // The chosen directory goes first and is called "its code directory", with nothing added to a
    // page's reason; the others are given by name. In each directory the blobs come before the
    // pages.
    verifyBoundBlobs(chosen, "its code directory", contents, digests, spending);
    verifyPages(chosen, slice, "", spending);
    for (const CodeDirectory& directory : directories) {
        // Compared by address, as several directories may share a type; `chosen` must therefore
        // refer into `directories` and not be a copy.
        if (&directory != &chosen) {
            verifyBoundBlobs(directory, directory.name, contents, digests, spending);
            verifyPages(directory, slice, " in " + directory.name, spending);
        }
    }
}

void readSignature(std::string_view slice, const ReaderSpending& spending,
                   CodeSignature& signature) {
    spending.entries(1);
    const std::optional<BinaryBytes> bytes = signatureBytes(slice, spending);
    // No load command means unsigned code, not a malformed signature, so nothing is filled in and
    // no problem is set.
    if (!bytes) {
        return;
    }
    const BlobContents contents = readBlobContents(*bytes, slice.size(), spending, signature);
    const std::vector<CodeDirectory>& directories = contents.directories;
    // chosenOf takes the front of the list, so an empty one has to end the reading here.
    if (directories.empty()) {
        throw Unreadable{"the embedded signature holds no code directory"};
    }
    const CodeDirectory& chosen = chosenOf(directories);
    takeFields(chosen, signature);
    for (const CodeDirectory& directory : directories) {
        spending.bytes(directory.blob.size());
        // In the order of `directories`, which cmsDirectories depends on, and each in the
        // directory's own hash type over its whole blob. This must be done before verifyCms.
        signature.codeDirectoryHashes.push_back(
            digestOf(directory.hashType, directory.blob.bytes()));
    }
    // Set before any page or bound blob is verified, so code that fails still tells what kind of
    // signer it claims.
    signature.signer = signerOf(signature);
    verifyDirectories(directories, chosen, contents, slice, spending);
    // The CMS signature vouches for the directories alone; verifyDirectories has by now tied those
    // to the code's bytes and the bound blobs.
    if (signature.signer == CodeSignature::Signer::IDENTITY) {
        verifyCms(contents.cms, directories, spending, signature);
    }
}

// The signature of `slice`, read as far as the budget goes.
CodeSignature signatureOf(std::string_view slice, const ReaderSpending& spending) {
    CodeSignature signature;
    try {
        // Whatever was read before a throw stays. A refused budget is no fault of the signature,
        // so it clears readWhole and sets no problem.
        readSignature(slice, spending, signature);
    } catch (const Unreadable& unreadable) {
        signature.problem = unreadable.reason;
    } catch (const ReaderSpending::Refused&) {
        signature.readWhole = false;
    }
    return signature;
}

SignedSlice unreadSlice(const MachOReader::MachOSlice& entry, const std::string& problem) {
    CodeSignature unread;
    unread.problem = problem;
    return {entry.architecture, 0, std::make_shared<const CodeSignature>(std::move(unread))};
}

SignedSlice readSlice(const std::vector<MachOReader::MachOSlice>& entries, size_t index,
                      const ReaderSpending& spending) {
    const MachOReader::MachOSlice& entry = entries[index];
    if (!entry.bytes) {
        return unreadSlice(entry, "the slice lies outside the file");
    }
    // A later entry with the very bounds of an earlier one does not get here, since readFile
    // copies the earlier result.
    if (MachOReader::overlapsEarlier(entries, index)) {
        return unreadSlice(entry, "the slice shares bytes with another slice of the file");
    }
    const std::optional<MachOReader::MachOHeader> header = MachOReader::header(*entry.bytes);
    return {entry.architecture, header ? header->fileType : 0,
            std::make_shared<const CodeSignature>(signatureOf(*entry.bytes, spending))};
}

const char* const signatureReader = "the signature reader";

} // namespace

bool CodeSignature::hasEntitlement(const std::string& name) const {
    return std::find(entitlements.begin(), entitlements.end(), name) != entitlements.end();
}

bool CodeSignature::specialSlotMatches(unsigned slot, std::string_view content) const {
    // A slot without an entry, absent or zero, matches whatever the content is. The digest is of
    // the type of the directory that takeFields took, whose slots these are.
    const auto found = specialSlots.find(slot);
    return found == specialSlots.end() || found->second == digestOf(hashType, content);
}

bool CodeSignature::matchesCodeDirectoryHash(std::string_view cdhash) const {
    // A prefix is enough, since cdhashes are commonly cut: 20 bytes match the start of a 32-byte
    // SHA-256 hash. An empty one would be a prefix of every hash, so it is turned down first. The
    // bytes are compared raw, not as hex digits.
    return !cdhash.empty() &&
           std::any_of(codeDirectoryHashes.begin(), codeDirectoryHashes.end(),
                       [cdhash](const std::string& hash) { return hash.rfind(cdhash, 0) == 0; });
}

CodeSignature CodeSignature::read(std::string_view slice, CheckBudget& budget,
                                  const std::string& where) {
    return signatureOf(slice, ReaderSpending(budget, signatureReader, where));
}

std::vector<SignedSlice> SignedSlice::readFile(std::string_view bytes, CheckBudget& budget,
                                               const std::string& where) {
    // One spending for the whole file, so its slices draw on the same budget.
    const ReaderSpending spending(budget, signatureReader, where);
    const std::vector<MachOReader::MachOSlice> entries = MachOReader::slices(bytes);
    std::vector<SignedSlice> slices;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        // Looks only at entries before this one. `slices` has a result for each of them at the
        // same position, which makes the index from `entries` valid there. The copy shares the
        // earlier CodeSignature through its shared pointer, so the signature is not read or spent
        // twice.
        const auto same = std::find_if(entries.begin(), entry, [&entry](const auto& earlier) {
            return earlier.offset == entry->offset && earlier.size == entry->size;
        });
        slices.push_back(
            same != entry
                ? slices[static_cast<size_t>(same - entries.begin())]
                : readSlice(entries, static_cast<size_t>(entry - entries.begin()), spending));
        // Needed for a copied result, which still has the earlier entry's architecture.
        slices.back().architecture = entry->architecture;
    }
    return slices;
}
