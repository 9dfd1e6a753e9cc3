// The code signature reader on any bytes, as a thin or universal Mach-O file and as one slice:
// no read out of bounds and no throw, whatever the superblob, its index and its blobs say.
// Properties that follow from the format and the reader's bounds: at most 44 slices; a signature
// without a signer has no code directory's fields; one with a signer has a hash type the reader
// knows, and one read without a problem has as many page hashes (each verified) as its code
// limit has pages and matches each of its code directory hashes by their first 20 bytes, and,
// signed by an identity, a chain that ends somewhere (its CMS signature, the signed attributes
// that list its code directories included, verified whole); the entries of a universal file at
// one place share one signature. Reading it spends what the
// budget allows a bundle of the input's size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "checker/formats/MachOReader.h"
#include "checker/signing/CodeSignature.h"

namespace {

size_t pagesOf(const CodeSignature& signature) {
    if (signature.pageSize == 0) {
        return signature.codeLimit == 0 ? 0 : 1;
    }
    return static_cast<size_t>((signature.codeLimit + signature.pageSize - 1) / signature.pageSize);
}

void checkSignature(const CodeSignature& signature, size_t size) {
    FUZZ_CHECK(signature.readWhole);
    FUZZ_CHECK(signature.codeLimit <= size);
    FUZZ_CHECK(signature.pageCount <= CodeSignature::maxCodeSlots);
    FUZZ_CHECK(signature.specialSlots.size() <= CodeSignature::maxSpecialSlots);
    FUZZ_CHECK(signature.codeDirectoryHashes.size() <= CodeSignature::maxBlobs);
    if (signature.signer == CodeSignature::Signer::NONE) {
        FUZZ_CHECK(signature.pageCount == 0 && signature.codeDirectoryHashes.empty());
        return;
    }
    FUZZ_CHECK(signature.hashType == CodeSignature::sha1Type ||
               signature.hashType == CodeSignature::sha256Type);
    if (signature.problem) {
        return;
    }
    FUZZ_CHECK(signature.pageCount == pagesOf(signature));
    FUZZ_CHECK(!signature.codeDirectoryHashes.empty());
    FUZZ_CHECK(signature.signer != CodeSignature::Signer::IDENTITY ||
               signature.chain != CmsSignature::Chain::NONE);
    for (const std::string& hash : signature.codeDirectoryHashes) {
        FUZZ_CHECK(signature.matchesCodeDirectoryHash(hash.substr(0, 20)));
    }
}

} // namespace

// libFuzzer calls the entry point by this name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data,
                                      size_t size) { // NOLINT(readability-identifier-naming)
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckBudget fileBudget = CheckBudget::unlimited();
    const std::vector<SignedSlice> slices = SignedSlice::readFile(bytes, fileBudget, "the input");
    checkSpending(fileBudget, size);
    FUZZ_CHECK(slices.size() <= MachOReader::maxSlices);
    FUZZ_CHECK(slices.empty() || MachOReader::isMachO(bytes));
    const std::vector<MachOReader::MachOSlice> entries = MachOReader::slices(bytes);
    FUZZ_CHECK(entries.size() == slices.size());
    for (size_t i = 0; i < slices.size(); ++i) {
        FUZZ_CHECK(!slices[i].architecture.empty() && slices[i].signature);
        checkSignature(*slices[i].signature, size);
        for (size_t j = 0; j < i; ++j) {
            const bool samePlace =
                entries[j].offset == entries[i].offset && entries[j].size == entries[i].size;
            FUZZ_CHECK(!samePlace || slices[j].signature == slices[i].signature);
        }
    }
    CheckBudget sliceBudget = CheckBudget::unlimited();
    checkSignature(CodeSignature::read(bytes, sliceBudget, "the input"), size);
    checkSpending(sliceBudget, size);
    return 0;
}
