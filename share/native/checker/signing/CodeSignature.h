// The code signature of a Mach-O slice as a Mac reads it before it runs or loads the code:
// the embedded signature that LC_CODE_SIGNATURE points to (a superblob of blobs, big-endian),
// its code directories, entitlements and CMS blob. Read from the file's bytes, never by running
// them, and bounded like the other readers: a damaged or hostile signature is a signature with a
// problem, never a crash or an unbounded allocation. An identity's CMS signature is verified
// offline (CmsSignature): bound to its code directory, its signer and chain at its timestamp.
#ifndef KELVOR_CHECKER_SIGNING_CODESIGNATURE_H
#define KELVOR_CHECKER_SIGNING_CODESIGNATURE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/formats/CheckBudget.h"
#include "checker/signing/CmsSignature.h"

struct CodeSignature {
    // Who signed: nobody; ad hoc (codesign -s -); the linker's ad hoc signature (which macOS
    // treats as ad hoc but replaces on any re-signing); an identity (a CMS blob with content).
    enum class Signer { NONE, ADHOC, LINKER, IDENTITY };
    // The CMS blob: absent, present but empty (ad hoc signatures carry an empty one), or one
    // with content.
    enum class Cms { NONE, EMPTY, PRESENT };

    // Special slots of a code directory: hashes of what lies beside the code.
    static constexpr unsigned infoPlistSlot = 1;
    static constexpr unsigned requirementsSlot = 2;
    static constexpr unsigned resourceDirectorySlot = 3;
    static constexpr unsigned entitlementsSlot = 5;
    static constexpr unsigned derEntitlementsSlot = 7;

    // Code directory flags.
    static constexpr uint32_t adhocFlag = 0x2;
    static constexpr uint32_t runtimeFlag = 0x10000;
    static constexpr uint32_t linkerSignedFlag = 0x20000;

    // Hash types of a code directory.
    static constexpr uint8_t sha1Type = 1;
    static constexpr uint8_t sha256Type = 2;

    // Bounds: a signature larger than maxSignatureSize, a superblob of more than maxBlobs
    // blobs, a code directory of more than maxCodeSlots pages or maxSpecialSlots special slots
    // is a problem; entitlements are read as a property list only within CodeEntitlements'
    // limits.
    static constexpr size_t maxSignatureSize = 64u << 20;
    static constexpr size_t maxBlobs = 64;
    static constexpr size_t maxCodeSlots = 1u << 20;
    static constexpr size_t maxSpecialSlots = 64;

    // IDENTITY for a CMS blob with content and no ad hoc flag; else LINKER for the
    // linker-signed flag; else ADHOC, also for a code directory without the ad hoc flag and
    // without CMS content, which only its hashes vouch for. NONE without LC_CODE_SIGNATURE, and
    // when the signature cannot be read as far as its code directory (then with a problem).
    Signer signer = Signer::NONE;
    // Why the signature does not verify: it cannot be read (the load command or a blob lies
    // outside the file or the superblob, no code directory, a bound exceeded, an unknown hash
    // type), a page hash does not match the file ("page 3 of 12 (bytes 8192-12287) does not
    // match its hash", followed by " in the code directory" or " in the alternate code directory
    // 0x1001" for one other than that macOS uses; every code directory's pages are checked), or
    // a code directory does not bind the requirements, entitlements or DER entitlements blob as
    // embedded, header included: "its requirements do not match the hash its code directory
    // holds (slot -2)" (or "... the alternate code directory 0x1000 holds ..."), "its
    // entitlements have no hash in its code directory (slot -5)" for a blob whose slot is absent
    // or zero, "its code directory holds a hash of DER entitlements that the signature does not
    // carry (slot -7)". Every code directory binds them, each in its own hash type; the blobs
    // are compared where they lie and not kept. Nothing when it verifies or there is none.
    std::optional<std::string> problem;
    // False when the check's budget ran out before the signature was read and verified whole:
    // it then has no problem for want of budget, its fields hold what was read before, and
    // nothing is judged of it (SliceCheck and the notarization checks pass it over).
    bool readWhole = true;

    // Of the code directory that macOS uses (the SHA-256 one where there are several), when
    // one could be read.
    uint32_t version = 0;
    uint32_t flags = 0;
    uint8_t hashType = 0;
    std::string identifier;
    std::string teamIdentifier; // empty without one
    uint32_t pageSize = 0;      // in bytes; 0 for a single page of codeLimit bytes
    uint64_t codeLimit = 0;
    // How many page hashes (code slots) it holds. Each is compared with the file's page as it
    // is read and none is kept: a file may hold a million of them for each of its slices.
    uint64_t pageCount = 0;
    std::map<unsigned, std::string> specialSlots; // slot number -> digest, only non-zero ones
    // The hash of each code directory blob in its own hash type, in full (a seal's cdhash is
    // the first 20 bytes of one of them); a blob that the superblob's index lists more than
    // once is read, verified and listed once.
    std::vector<std::string> codeDirectoryHashes;

    // The names of the entitlements the blob holds whose value is not `false`, in its order.
    std::vector<std::string> entitlements;
    // Why the entitlements blob could not be read as an XML property list of a dictionary (the
    // form that signers write and the system reads); nothing when it could or there is none.
    std::optional<std::string> entitlementsProblem;
    bool derEntitlements = false; // a DER entitlements blob is present (not read)

    Cms cms = Cms::NONE;
    // Whether an identity's CMS signature carries a secure timestamp token that verifies and
    // covers it: the secure timestamp notarization requires.
    bool timestamp = false;
    // Of an identity's CMS signature: the common name of the signer's certificate (empty when
    // none could be read) and where the chain it carries ends. A signature that does not verify
    // has that problem (CmsSignature's).
    std::string cmsSigner;
    CmsSignature::Chain chain = CmsSignature::Chain::NONE;

    bool hardenedRuntime() const { return (flags & runtimeFlag) != 0; }
    // Whether an entitlement of that name holds a value other than `false`.
    bool hasEntitlement(const std::string& name) const;
    // Whether `content` hashes to the digest of special slot `slot`: true too when the code
    // directory has no such slot. For a main executable's Info.plist and CodeResources.
    bool specialSlotMatches(unsigned slot, std::string_view content) const;
    // Whether `cdhash` (a seal's truncated code directory hash) starts one of
    // codeDirectoryHashes.
    bool matchesCodeDirectoryHash(std::string_view cdhash) const;

    // The signature of the thin Mach-O file in `slice`, page hashes verified against it.
    // A slice without LC_CODE_SIGNATURE has signer NONE and no problem. Spends an entry for the
    // slice and each load command, blob and code directory it visits, and the bytes of each
    // page and code directory it hashes, as the signature reader at `where`; stops where the
    // budget refuses (readWhole). Never throws for the content.
    static CodeSignature read(std::string_view slice, CheckBudget& budget,
                              const std::string& where);
};

// One slice of a Mach-O file and its signature.
struct SignedSlice {
    std::string architecture; // as ExecutableArch names it, e.g. "Mach-O arm64"
    uint32_t fileType = 0;    // the header's: 2 an executable, 6 a library, 8 a bundle
    // Never null. Shared by the entries of a universal file that give the same offset and size:
    // such a slice is read once however many entries list it.
    std::shared_ptr<const CodeSignature> signature;

    static constexpr uint32_t executableFileType = 2;
    static constexpr uint32_t libraryFileType = 6;
    static constexpr uint32_t bundleFileType = 8;

    // The signature of each slice of the thin or universal Mach-O file in `bytes`, in the
    // file's order, one for each entry of a universal file; empty when `bytes` is no Mach-O
    // file (MachOReader::isMachO). A slice that shares bytes with an earlier one at another
    // place (MachOReader::overlapsEarlier) has that problem and is not read. Spends from
    // `budget` as CodeSignature::read does, the file named `where`; the slices after the
    // budget ran out are not read whole.
    static std::vector<SignedSlice> readFile(std::string_view bytes, CheckBudget& budget,
                                             const std::string& where);
};

#endif // KELVOR_CHECKER_SIGNING_CODESIGNATURE_H
