// Writes embedded code signatures into thin 64-bit little-endian Mach-O files, as the tests of
// the signature reader and of the bundle checks need them: the fields, flags, hash types, blobs
// and special slots that real signers give, chosen per test. The signature replaces whatever
// lies from LC_CODE_SIGNATURE's data offset to the end of the file (the signature that a linker
// or signer put there); LC_CODE_SIGNATURE's size and the __LINKEDIT segment's sizes follow the
// new signature. No certificate or CMS signature is made here: a CMS blob holds the bytes it is
// given, or those that a signer given the code directory returns (CmsSigner).
#ifndef CODESIGNATUREWRITER_H
#define CODESIGNATUREWRITER_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checker/signing/CodeSignature.h"

namespace CodeSignatureWriter {

struct Options {
    std::string identifier = "com.example.app";
    std::string teamIdentifier; // none when empty
    uint32_t flags = CodeSignature::adhocFlag;
    // One code directory per hash type: the first is the code directory (type 0), each other
    // an alternate one (0x1000, 0x1001, ...), as signers write SHA-1 first and SHA-256 second.
    std::vector<uint8_t> hashTypes = {CodeSignature::sha256Type};
    unsigned pageShift = 12; // pages of 2^pageShift bytes; 0 for one page of codeLimit bytes
    // The bytes hashed, from the file's start; all of them before the signature when none.
    std::optional<uint64_t> codeLimit;
    // What special slots hash, by slot number (Info.plist, CodeResources, ...). The
    // requirements and entitlements blobs are hashed into their slots unless this names those
    // slots too.
    std::map<unsigned, std::string> specialSlotContents;
    // Special slots left all zero whatever lies in them; those above the last slot hashed are
    // left out of the code directories, which then hold fewer special slots.
    std::set<unsigned> unhashedSlots;
    // The content of the requirements blob: by default the empty set that signers write; none
    // without a blob.
    std::optional<std::string> requirements = std::string(4, '\0');
    std::optional<std::string> entitlementsXml; // the content of an entitlements blob
    std::optional<std::string> derEntitlements; // the content of a DER entitlements blob
    // The CMS blob's content: none without a blob; "" for the empty one of ad hoc signatures.
    std::optional<std::string> cms;
    // Makes the CMS blob's content from the code directories (blob headers included, slot 0's
    // first, then the alternate ones in order) when set, in place of `cms`; it must give a
    // signature of one size for directories of one size, since the signature's size is set
    // before the pages are hashed.
    std::function<std::string(const std::vector<std::string>& codeDirectories)> cmsSigner;
    // How many index entries point at the code directory (type 0): more than one only in
    // hostile signatures, which list one blob again and again.
    size_t codeDirectoryEntries = 1;
};

// `machO` with its signature replaced by one made as `options` say. Throws std::runtime_error
// when it is no thin 64-bit little-endian Mach-O file with LC_CODE_SIGNATURE and __LINKEDIT.
std::string sign(std::string machO, const Options& options);

// A minimal thin 64-bit Mach-O file for `cpuType` (0x0100000c arm64, 0x01000007 x86_64) of
// `fileType` (an executable by default): a header, an empty __LINKEDIT segment and
// LC_CODE_SIGNATURE pointing to the end, padded with varied bytes to `size` bytes (a multiple
// of 16, at least 128), ready for `sign`.
std::string machO(uint32_t cpuType, uint64_t size,
                  uint32_t fileType = SignedSlice::executableFileType);
// The same without LC_CODE_SIGNATURE: a file nobody signed.
std::string unsignedMachO(uint32_t cpuType, uint64_t size,
                          uint32_t fileType = SignedSlice::executableFileType);

// A universal file of the thin files `slices`, each aligned to 16 KiB, their CPU types taken
// from their headers.
std::string universal(const std::vector<std::string>& slices);

// CMS content of a few DER bytes that are no CMS signed data, though they hold the timestamp
// token's object identifier: content that only a reader that scans for it takes for a signature.
std::string cmsContent();

// The data offset of LC_CODE_SIGNATURE in a thin 64-bit little-endian Mach-O file: where
// `sign` puts the superblob. Throws std::runtime_error without one.
uint64_t signatureOffset(const std::string& machO);

// Where the superblob's blob `index` (from 0, in the index's order) starts in `machO`, and
// where the hash of special slot `slot` lies in the code directory that starts at `directory`:
// for tests that damage a written signature.
uint64_t blobOffset(const std::string& machO, uint64_t index);
uint64_t slotHashOffset(const std::string& machO, uint64_t directory, unsigned slot);

// Writes `value` big-endian as 4 bytes at `at`: for tests that damage a written signature.
void putBigEndian32(std::string& bytes, uint64_t at, uint32_t value);

} // namespace CodeSignatureWriter

#endif // CODESIGNATUREWRITER_H
