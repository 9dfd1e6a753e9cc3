// The code signature reader on the linker's real ad hoc signatures (the independent oracle:
// ld64.lld signs them, the reader must find them valid) and on signatures that
// CodeSignatureWriter makes with each field, blob and damage; and the digests it relies on.
#include <gtest/gtest.h>

#include <functional>

#include "CodeSignatureWriter.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "checker/formats/BinaryBytes.h"
#include "checker/formats/ExecutableArch.h"
#include "checker/formats/MachOReader.h"
#include "checker/signing/CodeDigest.h"
#include "checker/signing/CodeSignature.h"

namespace {

// These are Mach-O CPU type values: 0x01000000 marks a 64-bit processor, and the low part is 12
// for ARM and 7 for x86. The tests hand them to CodeSignatureWriter::machO, and the reader must
// turn them into "Mach-O arm64" and "Mach-O x86_64".
const uint32_t arm64 = 0x0100000c;
const uint32_t x86_64 = 0x01000007;

// MACHO_FIXTURE_DIR is set by the build and is empty when the fixtures could not be made. The path
// would then start at the root directory, so a test calls REQUIRE_FIXTURES() before its first
// fixture().
std::string fixture(const std::string& name) {
    return readFile(std::string(MACHO_FIXTURE_DIR) + "/" + name);
}

// This has to be a macro: GTEST_SKIP() returns from the function it stands in, so inside a helper
// function it would leave the helper and let the test body run on. The do/while makes it a single
// statement that takes a semicolon.
#define REQUIRE_FIXTURES()                                                                         \
    do {                                                                                           \
        if (std::string(MACHO_FIXTURE_DIR).empty()) {                                              \
            GTEST_SKIP() << "clang, ld64.lld-14 and llvm-lipo-14 make the Mach-O fixtures";        \
        }                                                                                          \
    } while (false)

// XOR with 0x40 inverts one bit, so the byte is sure to differ from what it was, whatever its
// value, and a second flip at the same place restores it. The index is not checked: `at` must be
// below bytes.size().
void flipByte(std::string& bytes, uint64_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
}

// A synthetic arm64 file of three 4 KiB pages and a half, signed as `options` say.
std::string signedFile(const CodeSignatureWriter::Options& options) {
    // 14336 is 3 * 4096 + 2048, so with 4 KiB pages there are four, and the last covers bytes
    // 12288-14335. The page numbers and byte ranges in the expected messages below rest on this
    // size; changing it means changing them too.
    return CodeSignatureWriter::sign(CodeSignatureWriter::machO(arm64, 14336), options);
}

// What the reader must report for one slice of one fixture. The identifier is stored inside the
// slice's signature, so a slice of the universal file keeps the name of the thin file it was
// linked as: slice 1 of signed-universal.dylib still says libjli-arm64.dylib.
struct LinkerSigned {
    const char* file;
    size_t slice; // in the file
    const char* architecture;
    const char* identifier; // the linker names the output file
};

// LLVM's linker hashes pages of 4 KiB for both processors; llvm-lipo puts x86_64 first.
const LinkerSigned linkerSigned[] = {
    {"libjli-arm64.dylib", 0, "Mach-O arm64", "libjli-arm64.dylib"},
    {"signed-x86_64.dylib", 0, "Mach-O x86_64", "signed-x86_64.dylib"},
    {"signed-universal.dylib", 0, "Mach-O x86_64", "signed-x86_64.dylib"},
    {"signed-universal.dylib", 1, "Mach-O arm64", "libjli-arm64.dylib"},
};

// Nothing in these signatures comes from the test's own writer, so a misreading of the format that
// the reader and CodeSignatureWriter had in common would show here.
TEST(CodeSignatureLinkerTest, ReadsAndVerifiesTheLinkersSignatures) {
    REQUIRE_FIXTURES();
    for (const LinkerSigned& c : linkerSigned) {
        SCOPED_TRACE(std::string(c.file) + " slice " + std::to_string(c.slice));
        const std::vector<SignedSlice> slices =
            SignedSlice::readFile(fixture(c.file), unlimitedBudget(), "the test's bytes");
        // This is an assertion and not an expectation because the next line indexes the vector:
        // with too few slices the test must stop instead of reading past the end.
        ASSERT_GT(slices.size(), c.slice);
        // The reference points into what `slices` holds, so the vector has to outlive it in this
        // loop pass.
        const CodeSignature& signature = *slices[c.slice].signature;
        EXPECT_EQ(slices[c.slice].architecture, c.architecture);
        EXPECT_EQ(signature.problem, std::nullopt);
        EXPECT_EQ(signature.signer, CodeSignature::Signer::LINKER);
        // The flags are compared whole, not bit by bit, so a further flag would fail here. This is
        // also why hardenedRuntime() must be false below: the runtime flag is not among the two.
        EXPECT_EQ(signature.flags, CodeSignature::adhocFlag | CodeSignature::linkerSignedFlag);
        EXPECT_EQ(signature.hashType, CodeSignature::sha256Type);
        EXPECT_EQ(signature.pageSize, 4096u);
        EXPECT_EQ(signature.identifier, c.identifier);
        EXPECT_EQ(signature.teamIdentifier, "");
        // The division rounds up, as a last page that is partly filled has a hash too. A code
        // limit of 4097 gives (4097 + 4095) / 4096 = 2 pages, while 4096 gives 1.
        EXPECT_EQ(signature.pageCount, (signature.codeLimit + 4095) / 4096);
        EXPECT_EQ(signature.codeDirectoryHashes.size(), 1u);
        EXPECT_EQ(signature.cms, CodeSignature::Cms::NONE);
        EXPECT_FALSE(signature.hardenedRuntime());
    }
}

// A signature cannot hash itself, so the linker's page hashes cover everything before it and stop
// there. The test compares two separate sources: the limit in the code directory, and the place
// where the file's signature begins.
TEST(CodeSignatureLinkerTest, CodeLimitIsWhereTheSignatureStarts) {
    REQUIRE_FIXTURES();
    for (const char* file : {"libjli-arm64.dylib", "signed-x86_64.dylib"}) {
        SCOPED_TRACE(file);
        const std::string bytes = fixture(file);
        EXPECT_EQ(CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes").codeLimit,
                  CodeSignatureWriter::signatureOffset(bytes));
    }
}

// Being unsigned is a finding and not an error. The slice still carries a signature object that
// can be dereferenced, with Signer::NONE and no problem, so code that wants to know whether a
// slice is signed has to look at the signer, not at the problem.
TEST(CodeSignatureLinkerTest, UnsignedSliceHasNoSignerAndNoProblem) {
    REQUIRE_FIXTURES();
    const std::vector<SignedSlice> slices = SignedSlice::readFile(
        fixture("libjli-x86_64.dylib"), unlimitedBudget(), "the test's bytes");
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].architecture, "Mach-O x86_64");
    EXPECT_EQ(slices[0].signature->signer, CodeSignature::Signer::NONE);
    EXPECT_EQ(slices[0].signature->problem, std::nullopt);
    EXPECT_TRUE(slices[0].signature->codeDirectoryHashes.empty());
}

// The first part changes a byte that a page hash covers, and the second a byte inside the
// signature, which lies past the code limit and so belongs to no page.
TEST(CodeSignatureLinkerTest, ChangedPageIsNamedAndBytesPastTheCodeLimitAreNot) {
    REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        uint64_t at;
        unsigned page;
        uint64_t pageSize;
    };
    // Pages are counted from 1, so a byte's page is at / 4096 + 1: byte 16385 gives 4 + 1 = 5 and
    // byte 5000 gives 2. Byte 4095 is the last of page 1 and catches a page boundary that is off
    // by one.
    const Case cases[] = {
        {"libjli-arm64.dylib", 100, 1, 4096},
        {"libjli-arm64.dylib", 16385, 5, 4096},
        {"signed-x86_64.dylib", 5000, 2, 4096},
        {"signed-x86_64.dylib", 4095, 1, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " byte " + std::to_string(c.at));
        std::string bytes = fixture(c.file);
        // The code limit and page count for the expected message are taken before the byte is
        // changed, so they do not depend on what the reader returns for damaged bytes.
        const CodeSignature intact =
            CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes");
        flipByte(bytes, c.at);
        const uint64_t begin = (c.page - 1) * c.pageSize;
        // The range in the message includes its last byte, hence the - 1, and ends at the code
        // limit when the page is not full. Page 2 starts at 4096 and, if the limit is 8192 or
        // more, ends at min(8192, limit) - 1 = 8191.
        const uint64_t end = std::min(begin + c.pageSize, intact.codeLimit) - 1;
        EXPECT_EQ(CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes").problem,
                  "page " + std::to_string(c.page) + " of " + std::to_string(intact.pageCount) +
                      " (bytes " + std::to_string(begin) + "-" + std::to_string(end) +
                      ") does not match its hash");
    }
    for (const char* file : {"libjli-arm64.dylib", "signed-x86_64.dylib"}) {
        SCOPED_TRACE(file);
        std::string bytes = fixture(file);
        const std::string name = file;
        // The search starts at the code limit so that it finds the identifier in the signature and
        // not the same name earlier in the file, where a change would break a page hash. The
        // terminating zero byte is part of the needle, so a longer string that merely begins with
        // the name does not match.
        const uint64_t identifier =
            bytes.find(name + '\0',
                       CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes").codeLimit);
        ASSERT_NE(identifier, std::string::npos);
        // One character is overwritten in place, so no length or offset in the signature moves. An
        // ad hoc signature has no CMS content that vouches for its code directory, so the reader
        // has nothing to hold the new identifier against and reports it without a problem.
        bytes[identifier] = 'X';
        const CodeSignature changed =
            CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes");
        EXPECT_EQ(changed.problem, std::nullopt);
        EXPECT_EQ(changed.identifier, "X" + name.substr(1));
    }
}

// Reads back what the writer was told to write, with a team identifier and the runtime flag,
// neither of which the linker's signatures have.
TEST(CodeSignatureFieldsTest, WrittenFieldsAreRead) {
    CodeSignatureWriter::Options options;
    options.identifier = "com.example.tool";
    options.teamIdentifier = "TEAM123456";
    options.flags = CodeSignature::adhocFlag | CodeSignature::runtimeFlag;
    const std::string bytes = signedFile(options);
    const CodeSignature signature =
        CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes");
    EXPECT_EQ(signature.problem, std::nullopt);
    EXPECT_EQ(signature.signer, CodeSignature::Signer::ADHOC);
    EXPECT_EQ(signature.version, 0x20400u);
    EXPECT_EQ(signature.identifier, "com.example.tool");
    EXPECT_EQ(signature.teamIdentifier, "TEAM123456");
    EXPECT_TRUE(signature.hardenedRuntime());
    EXPECT_EQ(signature.pageSize, 4096u);
    EXPECT_EQ(signature.codeLimit, 14336u);
    EXPECT_EQ(signature.pageCount, 4u);
    std::string changed = bytes;
    // Byte 14335 is the last one below the code limit of 14336. That its change is noticed shows
    // that the short fourth page is hashed up to its real end.
    flipByte(changed, 14335);
    EXPECT_EQ(CodeSignature::read(changed, unlimitedBudget(), "the test's bytes").problem,
              "page 4 of 4 (bytes 12288-14335) does not match its hash");
    // The empty requirements blob that signers always write is hashed in its slot.
    EXPECT_EQ(signature.specialSlots.size(), 1u);
    EXPECT_EQ(signature.specialSlots.count(CodeSignature::requirementsSlot), 1u);
    // Index entry 0 is the code directory. Its hash covers the blob as it lies in the file, header
    // included, and the length comes from the big-endian field 4 bytes into that header, after the
    // magic.
    const uint64_t directory = CodeSignatureWriter::blobOffset(bytes, 0);
    EXPECT_EQ(signature.codeDirectoryHashes,
              std::vector<std::string>{CodeDigest::sha256(
                  bytes.substr(directory, BinaryBytes(bytes, true).uint(directory + 4, 4)))});
}

// The first code directory listed once, or again and again by the superblob's index: each blob is
// read, verified and hashed once.
TEST(CodeSignatureFieldsTest, HashTypesPageSizesAndCodeDirectoriesListedAgain) {
    const uint8_t sha1 = CodeSignature::sha1Type;
    const uint8_t sha256 = CodeSignature::sha256Type;
    // The hash type, page size and page count are those of the code directory that the reader
    // prefers. With a SHA-1 and a SHA-256 one that is the SHA-256 one, although the SHA-1 one
    // stands first in the index.
    struct Case {
        std::vector<uint8_t> hashTypes;
        unsigned pageShift;
        size_t listed;    // index entries of the first code directory
        uint8_t hashType; // of the code directory the fields come from
        uint32_t pageSize;
        uint64_t pages;
        const char* lastPage; // whose change the reader names
    };
    // The page size is 2 to the power of the shift: 12 gives 4096 and so 4 pages, 14 gives 16384,
    // which holds all 14336 bytes in one page. Shift 0 means no paging: the size is reported as 0
    // and one hash covers the whole code. Listing the directory 63 times makes 64 index entries
    // with the requirements blob, the most that the reader accepts.
    const Case cases[] = {
        {{sha256}, 12, 1, sha256, 4096, 4, "4 of 4 (bytes 12288-14335)"},
        {{sha1}, 12, 1, sha1, 4096, 4, "4 of 4 (bytes 12288-14335)"},
        {{sha1, sha256}, 14, 1, sha256, 16384, 1, "1 of 1 (bytes 0-14335)"},
        {{sha256}, 0, 1, sha256, 0, 1, "1 of 1 (bytes 0-14335)"},
        {{sha256}, 12, 63, sha256, 4096, 4, "4 of 4 (bytes 12288-14335)"},
        {{sha1, sha256}, 12, 40, sha256, 4096, 4, "4 of 4 (bytes 12288-14335)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hashTypes.size()) + " code directories, page shift " +
                     std::to_string(c.pageShift) + ", listed " + std::to_string(c.listed));
        CodeSignatureWriter::Options options;
        options.hashTypes = c.hashTypes;
        options.pageShift = c.pageShift;
        options.codeDirectoryEntries = c.listed;
        std::string bytes = signedFile(options);
        const CodeSignature signature =
            CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes");
        EXPECT_EQ(signature.problem, std::nullopt);
        EXPECT_EQ(signature.hashType, c.hashType);
        EXPECT_EQ(signature.pageSize, c.pageSize);
        EXPECT_EQ(signature.pageCount, c.pages);
        // This counts code directories and not index entries: the one listed 63 times gives one
        // hash, and the pair whose first is listed 40 times gives two.
        EXPECT_EQ(signature.codeDirectoryHashes.size(), c.hashTypes.size());
        // With two code directories the changed byte breaks a page hash in both. The message
        // expected is the one for the preferred directory, without the words "in the code
        // directory" that mark a mismatch in the other one.
        flipByte(bytes, 14335);
        EXPECT_EQ(CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes").problem,
                  "page " + std::string(c.lastPage) + " does not match its hash");
    }
}

// The hashes are kept in the order of the superblob's index, SHA-1 first here, and each is made
// with the directory's own hash type over the whole blob. A directory is looked up by the first 20
// bytes of its hash, whichever type that is.
TEST(CodeSignatureFieldsTest, EachCodeDirectoryHashMatchesItsTruncatedPrefix) {
    CodeSignatureWriter::Options options;
    options.hashTypes = {CodeSignature::sha1Type, CodeSignature::sha256Type};
    const std::string bytes = signedFile(options);
    const CodeSignature signature =
        CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes");
    ASSERT_EQ(signature.codeDirectoryHashes.size(), 2u);
    const BinaryBytes big(bytes, true);
    const uint64_t sha1Directory = CodeSignatureWriter::blobOffset(bytes, 0);
    const uint64_t sha256Directory =
        CodeSignatureWriter::blobOffset(bytes, 2); // after the requirements
    EXPECT_EQ(signature.codeDirectoryHashes[0],
              CodeDigest::sha1(bytes.substr(sha1Directory, big.uint(sha1Directory + 4, 4))));
    EXPECT_EQ(signature.codeDirectoryHashes[1],
              CodeDigest::sha256(bytes.substr(sha256Directory, big.uint(sha256Directory + 4, 4))));
    // Twenty bytes are the whole of a SHA-1 hash but only the front of a 32-byte SHA-256 one, and
    // both have to match. The flip at index 19 changes the last byte compared, which would go
    // unnoticed if the comparison stopped early.
    for (const std::string& hash : signature.codeDirectoryHashes) {
        EXPECT_TRUE(signature.matchesCodeDirectoryHash(hash.substr(0, 20)));
        std::string other = hash.substr(0, 20);
        flipByte(other, 19);
        EXPECT_FALSE(signature.matchesCodeDirectoryHash(other));
    }
    // An empty string is a prefix of every hash, so a plain prefix comparison would accept it; the
    // reader must refuse it.
    EXPECT_FALSE(signature.matchesCodeDirectoryHash(""));
}

// The reader cannot check these two slots by itself, as the property lists lie outside the binary.
// It keeps the slot hashes, and whoever has the content asks specialSlotMatches(), which has to
// hash in the directory's own type; hence both types are tried.
TEST(CodeSignatureFieldsTest, SpecialSlotsHashWhatLiesBesideTheCode) {
    CodeSignatureWriter::Options options;
    options.specialSlotContents[CodeSignature::infoPlistSlot] = "<plist>info</plist>";
    options.specialSlotContents[CodeSignature::resourceDirectorySlot] = "<plist>seal</plist>";
    for (const uint8_t hashType : {CodeSignature::sha1Type, CodeSignature::sha256Type}) {
        SCOPED_TRACE(static_cast<int>(hashType));
        options.hashTypes = {hashType};
        const CodeSignature signature =
            CodeSignature::read(signedFile(options), unlimitedBudget(), "the test's bytes");
        EXPECT_EQ(signature.problem, std::nullopt);
        // The third slot is that of the requirements blob, which the writer adds unless told
        // otherwise.
        EXPECT_EQ(signature.specialSlots.size(), 3u);
        EXPECT_TRUE(
            signature.specialSlotMatches(CodeSignature::infoPlistSlot, "<plist>info</plist>"));
        EXPECT_FALSE(
            signature.specialSlotMatches(CodeSignature::infoPlistSlot, "<plist>Info</plist>"));
        EXPECT_TRUE(signature.specialSlotMatches(CodeSignature::resourceDirectorySlot,
                                                 "<plist>seal</plist>"));
        // The slot exists, so empty content is hashed and compared like other content, and
        // differs. A slot that does not exist gives true instead, so a caller who needs the
        // content to be bound must check specialSlots as well.
        EXPECT_FALSE(signature.specialSlotMatches(CodeSignature::resourceDirectorySlot, ""));
        // No such slot: nothing to disagree with.
        EXPECT_TRUE(signature.specialSlotMatches(CodeSignature::entitlementsSlot, "anything"));
    }
}

// The signer is decided from the flags first and the CMS blob second. A signature counts as an
// identity's when the ad hoc flag is clear and the CMS content is not empty, and that is when the
// content gets verified.
TEST(CodeSignatureFieldsTest, SignerFollowsFlagsAndCms) {
    struct Case {
        uint32_t flags;
        // No value means that the signature has no CMS blob at all, which reads as Cms::NONE. An
        // empty string means a blob with a header and no content, which reads as Cms::EMPTY.
        std::optional<std::string> cms;
        CodeSignature::Signer signer;
        CodeSignature::Cms kind;
        // An identity's CMS content is verified; these bytes are no signature.
        std::optional<std::string> problem;
    };
    const uint32_t linker = CodeSignature::adhocFlag | CodeSignature::linkerSignedFlag;
    const std::string noSignedData = "the CMS blob is no CMS signed data";
    const Case cases[] = {
        {CodeSignature::adhocFlag, std::nullopt, CodeSignature::Signer::ADHOC,
         CodeSignature::Cms::NONE, std::nullopt},
        {CodeSignature::adhocFlag, "", CodeSignature::Signer::ADHOC, CodeSignature::Cms::EMPTY,
         std::nullopt},
        {linker, std::nullopt, CodeSignature::Signer::LINKER, CodeSignature::Cms::NONE,
         std::nullopt},
        {0, CodeSignatureWriter::cmsContent(), CodeSignature::Signer::IDENTITY,
         CodeSignature::Cms::PRESENT, noSignedData},
        {CodeSignature::runtimeFlag, CodeSignatureWriter::cmsContent(),
         CodeSignature::Signer::IDENTITY, CodeSignature::Cms::PRESENT, noSignedData},
        // The ad hoc flag wins over CMS content, which is then not verified; a code directory
        // with neither is ad hoc.
        {CodeSignature::adhocFlag, CodeSignatureWriter::cmsContent(), CodeSignature::Signer::ADHOC,
         CodeSignature::Cms::PRESENT, std::nullopt},
        {0, "", CodeSignature::Signer::ADHOC, CodeSignature::Cms::EMPTY, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + ", CMS of " +
                     (c.cms ? std::to_string(c.cms->size()) + " bytes" : "none"));
        CodeSignatureWriter::Options options;
        options.flags = c.flags;
        options.cms = c.cms;
        const CodeSignature signature =
            CodeSignature::read(signedFile(options), unlimitedBudget(), "the test's bytes");
        EXPECT_EQ(signature.problem, c.problem);
        EXPECT_EQ(signature.signer, c.signer);
        EXPECT_EQ(signature.cms, c.kind);
        // No case carries a timestamp, so none may be reported, not even where the CMS content
        // could not be understood.
        EXPECT_FALSE(signature.timestamp);
    }
}

// A blob header is a big-endian magic and a length that counts the header too: 0x0f is 15, the 8
// header bytes plus the 7 of "<dict/>". The explicit size of 8 is needed because the literal holds
// zero bytes, at the first of which the string would otherwise end.
const std::string entitlementsHeader("\xfa\xde\x71\x71\x00\x00\x00\x0f", 8);

// The requirements, entitlements and DER entitlements blobs as a signer writes them, each
// hashed into its slot.
CodeSignatureWriter::Options withBoundBlobs() {
    // The blobs then stand in the superblob's index in this order: code directory 0, requirements
    // 1, entitlements 2, DER entitlements 3, and a second code directory, if there is one, 4. The
    // tests below address blobs by these positions. The requirements begin with a zero byte, so
    // without the explicit size of 12 the string would be empty.
    CodeSignatureWriter::Options options;
    options.requirements = std::string("\x00\x00\x00\x01\x00\x00\x00\x03\x00\x00\x00\x14", 12);
    options.entitlementsXml = "<dict/>";
    options.derEntitlements = std::string("\x70\x03\x02\x01\x01", 5);
    return options;
}

// Each slot hashes its blob as embedded, header included, in the code directory's hash type;
// a slot without a blob or a blob without a slot does not verify.
TEST(CodeSignatureBoundBlobsTest, EachBlobIsComparedWithItsSlot) {
    const uint8_t sha1 = CodeSignature::sha1Type;
    const uint8_t sha256 = CodeSignature::sha256Type;
    struct Case {
        const char* name;
        uint8_t hashType;
        std::function<void(CodeSignatureWriter::Options&)> change;
        std::optional<std::string> problem;
    };
    // Makes the code directory hash `content` in the slot while the embedded blob stays as it is,
    // which is how blob and slot come to disagree. The returned function holds copies of both
    // arguments, as it runs long after this call has ended.
    const auto slotHashes = [](unsigned slot, const std::string& content) {
        return [slot, content](CodeSignatureWriter::Options& o) {
            o.specialSlotContents[slot] = content;
        };
    };
    // Takes the blob away but leaves a hash in its slot. It knows two blobs: a slot other than
    // that of the requirements removes the DER entitlements, so it cannot be used for the XML
    // entitlements as it stands.
    const auto slotWithoutBlob = [](unsigned slot) {
        return [slot](CodeSignatureWriter::Options& o) {
            (slot == CodeSignature::requirementsSlot ? o.requirements : o.derEntitlements).reset();
            o.specialSlotContents[slot] = "a blob not there";
        };
    };
    // Keeps the blob but writes no hash for it. For a slot below the highest one in use this
    // leaves a zeroed hash, while the DER entitlements have the highest slot here, so theirs is
    // absent altogether. The reader must treat both as a blob that nothing binds.
    const auto unhashed = [](std::set<unsigned> slots) {
        return [slots](CodeSignatureWriter::Options& o) { o.unhashedSlots = slots; };
    };
    // The slots hash a blob with its header. So the header and "<dict/>" written out by hand
    // match, while "<dict/>" alone does not, although the property list is the same.
    const Case cases[] = {
        {"every blob in its slot", sha256, [](CodeSignatureWriter::Options&) {}, std::nullopt},
        {"every blob in its SHA-1 slot", sha1, [](CodeSignatureWriter::Options&) {}, std::nullopt},
        {"the same entitlements written in the slot", sha256,
         slotHashes(CodeSignature::entitlementsSlot, entitlementsHeader + "<dict/>"), std::nullopt},
        {"no blob and no slot", sha256,
         [](CodeSignatureWriter::Options& o) {
             o.requirements.reset();
             o.entitlementsXml.reset();
             o.derEntitlements.reset();
         },
         std::nullopt},
        {"other requirements", sha256,
         slotHashes(CodeSignature::requirementsSlot, "\xfa\xde\x0c\x01"),
         "its requirements do not match the hash its code directory holds (slot -2)"},
        {"other entitlements", sha1,
         slotHashes(CodeSignature::entitlementsSlot, entitlementsHeader + "<dict></dict>"),
         "its entitlements do not match the hash its code directory holds (slot -5)"},
        {"the entitlements without their header", sha256,
         slotHashes(CodeSignature::entitlementsSlot, "<dict/>"),
         "its entitlements do not match the hash its code directory holds (slot -5)"},
        {"other DER entitlements", sha256,
         slotHashes(CodeSignature::derEntitlementsSlot, "\x70\x03\x02\x01\x00"),
         "its DER entitlements do not match the hash its code directory holds (slot -7)"},
        {"a requirements slot without its blob", sha256,
         slotWithoutBlob(CodeSignature::requirementsSlot),
         "its code directory holds a hash of requirements that the signature does not carry "
         "(slot -2)"},
        {"a DER entitlements slot without its blob", sha1,
         slotWithoutBlob(CodeSignature::derEntitlementsSlot),
         "its code directory holds a hash of DER entitlements that the signature does not carry "
         "(slot -7)"},
        {"requirements whose slot is zero", sha256, unhashed({CodeSignature::requirementsSlot}),
         "its requirements have no hash in its code directory (slot -2)"},
        {"entitlements whose slot is zero", sha256, unhashed({CodeSignature::entitlementsSlot}),
         "its entitlements have no hash in its code directory (slot -5)"},
        {"DER entitlements whose slot is absent", sha256,
         unhashed({CodeSignature::derEntitlementsSlot}),
         "its DER entitlements have no hash in its code directory (slot -7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The options are built anew for each case, since `change` alters them and one case's
        // damage must not reach the next.
        CodeSignatureWriter::Options options = withBoundBlobs();
        options.hashTypes = {c.hashType};
        c.change(options);
        const CodeSignature signature =
            CodeSignature::read(signedFile(options), unlimitedBudget(), "the test's bytes");
        EXPECT_EQ(signature.problem, c.problem);
        // A blob that does not verify changes the problem and not the signer: who signed is still
        // read from the flags.
        EXPECT_EQ(signature.signer, CodeSignature::Signer::ADHOC);
    }
}

// With a SHA-1 and a SHA-256 code directory, each binds the blobs in its own hash type, and
// each one's slots are compared: the SHA-1 one is type 0, the SHA-256 one (which macOS uses)
// the alternate 0x1000, after the requirements, entitlements and DER blobs.
TEST(CodeSignatureBoundBlobsTest, EveryCodeDirectoryBindsTheBlobs) {
    // The wording tells which directory failed. "its code directory" is the preferred SHA-256 one
    // at index 4, and "the code directory" is the SHA-1 one at index 0. A mismatch in either is a
    // problem, even though the other directory still agrees with the blob.
    struct Case {
        uint64_t directoryBlob; // in the superblob's index
        unsigned slot;
        bool zeroed; // else one byte flipped
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {0, CodeSignature::requirementsSlot, false,
         "its requirements do not match the hash the code directory holds (slot -2)"},
        {0, CodeSignature::entitlementsSlot, false,
         "its entitlements do not match the hash the code directory holds (slot -5)"},
        {0, CodeSignature::derEntitlementsSlot, false,
         "its DER entitlements do not match the hash the code directory holds (slot -7)"},
        {0, CodeSignature::entitlementsSlot, true,
         "its entitlements have no hash in the code directory (slot -5)"},
        {4, CodeSignature::requirementsSlot, false,
         "its requirements do not match the hash its code directory holds (slot -2)"},
        {4, CodeSignature::derEntitlementsSlot, true,
         "its DER entitlements have no hash in its code directory (slot -7)"},
        // Slots that hash no blob are not the reader's to compare.
        {0, CodeSignature::infoPlistSlot, false, std::nullopt},
        {4, CodeSignature::resourceDirectorySlot, true, std::nullopt},
    };
    CodeSignatureWriter::Options options = withBoundBlobs();
    options.hashTypes = {CodeSignature::sha1Type, CodeSignature::sha256Type};
    // Both slots get content so that they hold real hashes to damage. The last two cases do so and
    // expect no problem, because the superblob has no blob to compare them with.
    options.specialSlotContents[CodeSignature::infoPlistSlot] = "<plist>info</plist>";
    options.specialSlotContents[CodeSignature::resourceDirectorySlot] = "<plist>seal</plist>";
    const std::string intact = signedFile(options);
    ASSERT_EQ(CodeSignature::read(intact, unlimitedBudget(), "the test's bytes").problem,
              std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE("blob " + std::to_string(c.directoryBlob) + ", slot " +
                     std::to_string(c.slot) + (c.zeroed ? " zeroed" : " changed"));
        std::string bytes = intact;
        const uint64_t directory = CodeSignatureWriter::blobOffset(bytes, c.directoryBlob);
        // Checks that the index position really is a code directory before bytes are changed at
        // offsets that make sense in one only. If the writer's blob order changed, the test would
        // stop here instead of damaging something else.
        ASSERT_EQ(BinaryBytes(bytes, true).uint(directory, 4), 0xfade0c02u);
        const uint64_t at = CodeSignatureWriter::slotHashOffset(bytes, directory, c.slot);
        if (c.zeroed) {
            // The byte at offset 36 of a code directory is its hash size, 20 for SHA-1 and 32 for
            // SHA-256. As many zero bytes replace the hash, so nothing after it moves. A slot of
            // zeros counts as holding no hash, hence the other message.
            bytes.replace(at, BinaryBytes(bytes, true).uint(directory + 36, 1),
                          std::string(BinaryBytes(bytes, true).uint(directory + 36, 1), '\0'));
        } else {
            flipByte(bytes, at + 3);
        }
        EXPECT_EQ(CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes").problem,
                  c.problem);
    }
}

// A bound blob is hashed once for each hash type, however many code directories compare it and
// however often the index lists them, and what it hashes is spent.
TEST(CodeSignatureBoundBlobsTest, EachBlobIsHashedAndSpentOnceForEachHashType) {
    // `hashings` follows the number of hash types and not the length of the index: 40 entries for
    // the first directory still cost two hashings, one of each type. Otherwise a small file could
    // make the reader hash a large blob again and again.
    struct Case {
        std::vector<uint8_t> hashTypes;
        size_t listed;
        uint64_t hashings;
    };
    const Case cases[] = {
        {{CodeSignature::sha256Type}, 1, 1},
        {{CodeSignature::sha1Type, CodeSignature::sha256Type}, 1, 2},
        {{CodeSignature::sha1Type, CodeSignature::sha256Type}, 40, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hashTypes.size()) + " hash types, listed " +
                     std::to_string(c.listed));
        // Returns the bytes that one reading takes from a fresh budget. The size of the
        // requirements is the single thing that differs between two calls in the same case.
        const auto spentOn = [&c](size_t requirements) {
            CodeSignatureWriter::Options options;
            options.hashTypes = c.hashTypes;
            options.codeDirectoryEntries = c.listed;
            options.requirements = std::string(requirements, 'r');
            CheckBudget budget = CheckBudget::unlimited();
            EXPECT_EQ(CodeSignature::read(signedFile(options), budget, "the test's bytes").problem,
                      std::nullopt);
            return budget.bytesSpent();
        };
        // Taking the difference cancels what both readings spend alike, such as the code pages and
        // the code directories. What remains is the 100000 extra bytes of the blob times its
        // hashings: 100000 for one hash type and 200000 for two.
        EXPECT_EQ(spentOn(100004) - spentOn(4), c.hashings * 100000);
    }
}

// An entitlement that is <false/> grants nothing and is left out, while one with another value,
// such as the array here, is listed by name. The names keep the order of the property list.
TEST(CodeSignatureEntitlementsTest, NamesOfEntitlementsNotFalse) {
    CodeSignatureWriter::Options options;
    options.entitlementsXml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>com.apple.security.cs.allow-jit</key><true/>"
        "<key>com.apple.security.get-task-allow</key><false/>"
        "<key>com.apple.security.application-groups</key><array><string>G</string></array>"
        "</dict></plist>";
    options.derEntitlements = std::string("\x70\x03\x02\x01\x01", 5);
    const CodeSignature signature =
        CodeSignature::read(signedFile(options), unlimitedBudget(), "the test's bytes");
    EXPECT_EQ(signature.problem, std::nullopt);
    EXPECT_EQ(signature.entitlementsProblem, std::nullopt);
    EXPECT_EQ(signature.entitlements,
              (std::vector<std::string>{"com.apple.security.cs.allow-jit",
                                        "com.apple.security.application-groups"}));
    EXPECT_TRUE(signature.hasEntitlement("com.apple.security.cs.allow-jit"));
    EXPECT_FALSE(signature.hasEntitlement("com.apple.security.get-task-allow"));
    // The slot holds the hash of the whole blob, so the bare XML does not match it although it is
    // the very text that was embedded.
    EXPECT_FALSE(
        signature.specialSlotMatches(CodeSignature::entitlementsSlot, *options.entitlementsXml));
    EXPECT_TRUE(signature.derEntitlements);

    // Blob 2 is the entitlements blob, after the code directory and the requirements. Its magic is
    // part of what the slot hashes, so this single change shows twice: as a slot that no longer
    // matches, and as a blob that cannot be read. The two findings go to separate fields, and no
    // names are taken from the blob.
    std::string otherMagic = signedFile(options);
    CodeSignatureWriter::putBigEndian32(otherMagic, CodeSignatureWriter::blobOffset(otherMagic, 2),
                                        0xfade7172);
    const CodeSignature damaged =
        CodeSignature::read(otherMagic, unlimitedBudget(), "the test's bytes");
    EXPECT_EQ(damaged.problem,
              "its entitlements do not match the hash its code directory holds (slot -5)");
    EXPECT_EQ(damaged.entitlementsProblem,
              "the entitlements blob has magic 0xfade7172 instead of 0xfade7171");
    EXPECT_TRUE(damaged.entitlements.empty());
}

// Content that cannot be read as entitlements is still bound by its slot, so the signature stays
// without a problem and entitlementsProblem alone tells of it.
TEST(CodeSignatureEntitlementsTest, UnreadableEntitlementsAreTheirOwnProblem) {
    // These are 65 arrays, one more than the 64 levels allowed. They are never closed, so the
    // depth must be reported when the limit is passed and not after parsing to the end, where the
    // complaint would be about malformed XML.
    std::string deep;
    for (int i = 0; i < 65; ++i) {
        deep += "<array>";
    }
    // The array holds 10001 values, one more than allowed. Its root is an array and not a
    // dictionary, which is also an error, so the expected message shows that the count is reported
    // ahead of the wrong root.
    std::string many = "<plist><array>";
    for (int i = 0; i < 10001; ++i) {
        many += "<true/>";
    }
    struct Case {
        std::string xml;
        const char* problem;
    };
    const Case cases[] = {
        {"<plist>" + deep + "</plist>",
         "the entitlements nest arrays and dictionaries more than 64 levels deep"},
        {many + "</array></plist>", "the entitlements hold more than 10000 values"},
        {"<plist><dict><key>a</key>", "the entitlements are no XML property list of a dictionary"},
        {"<plist><array/></plist>", "the entitlements are no XML property list of a dictionary"},
        {"bplist00", "the entitlements are no XML property list of a dictionary"},
    };
    for (const Case& c : cases) {
        // The trace shows the start of the text, as the case with 10001 values is some 70000
        // characters long.
        SCOPED_TRACE(c.xml.substr(0, 40));
        CodeSignatureWriter::Options options;
        options.entitlementsXml = c.xml;
        const CodeSignature signature =
            CodeSignature::read(signedFile(options), unlimitedBudget(), "the test's bytes");
        EXPECT_EQ(signature.problem, std::nullopt);
        EXPECT_EQ(signature.entitlementsProblem, c.problem);
        EXPECT_TRUE(signature.entitlements.empty());
        EXPECT_FALSE(signature.derEntitlements);
    }
}

// The checks run from the outside in: the file's room for the signature, the superblob, its index,
// the code directory's fields, then the page hashes. Many of these damages break a later check
// too, so the expected text also fixes which check comes first.
TEST(CodeSignatureProblemTest, DamageIsNamed) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        // Takes the bytes as they were before the damage, because some messages quote sizes or
        // offsets that depend on the file the writer made.
        std::function<std::string(const std::string& intact)> problem;
    };
    const auto fixed = [](const std::string& text) {
        return [text](const std::string&) { return text; };
    };
    // An offset from the start of the superblob. Its magic is at 0, its length at 4 and the blob
    // count at 8; then come index entries of 8 bytes, so the first entry's type is at 12 and its
    // blob offset at 16.
    const auto at = [](const std::string& bytes, uint64_t offset) {
        return CodeSignatureWriter::signatureOffset(bytes) + offset;
    };
    // The superblob's fields are big-endian, but those of the Mach-O header and load commands are
    // little-endian. So the bytes 01 00 00 04 at 116, the signature's size in its load command,
    // read as 0x04000001 = 67108865, one more than the bound. Byte 39 is the top byte of the first
    // load command's size, which 0x7f makes far larger than the file.
    const Case cases[] = {
        {"file cut inside the signature", [&](std::string& b) { b.resize(at(b, 20)); },
         [&](const std::string& b) {
             // The signature is the last thing in the file, so its room is the intact size less
             // its offset. The cut leaves 20 bytes of it, which makes the damaged file offset + 20
             // bytes long.
             const uint64_t offset = at(b, 0);
             return "the code signature of " + std::to_string(b.size() - offset) +
                    " bytes at offset " + std::to_string(offset) + " lies outside the file of " +
                    std::to_string(offset + 20) + " bytes";
         }},
        {"superblob longer than its room",
         [&](std::string& b) { CodeSignatureWriter::putBigEndian32(b, at(b, 4), 0xffff); },
         [&](const std::string& b) {
             // 0xffff is 65535. The length that the superblob states is held against the room that
             // the load command gives it, so it cannot lead the reader past the signature's end.
             return "the embedded signature's length 65535 does not fit the " +
                    std::to_string(b.size() - at(b, 0)) + " bytes that LC_CODE_SIGNATURE gives it";
         }},
        {"no superblob",
         [&](std::string& b) { CodeSignatureWriter::putBigEndian32(b, at(b, 0), 0xfade0c02); },
         fixed("the code signature is no embedded signature (magic 0xfade0cc0)")},
        {"count above the bound",
         [&](std::string& b) { CodeSignatureWriter::putBigEndian32(b, at(b, 8), 65); },
         fixed("the embedded signature lists 65 blobs, more than 64")},
        {"index past the superblob",
         [&](std::string& b) { CodeSignatureWriter::putBigEndian32(b, at(b, 8), 60); },
         fixed("the embedded signature's index of 60 blobs runs past its end")},
        {"blob offset out of range",
         [&](std::string& b) { CodeSignatureWriter::putBigEndian32(b, at(b, 16), 0x7fffffff); },
         [&](const std::string& b) {
             // 0x7fffffff is 2147483647. Blobs are counted from 1 in messages but from 0 by
             // blobOffset(), so "blob 1 of 2" is index entry 0. In the case before this one, a
             // count of 60 is within the bound of 64, but the index would need 12 + 60 * 8 = 492
             // bytes.
             return "blob 1 of 2 (type 0x0) at offset 2147483647 lies outside the embedded "
                    "signature of " +
                    std::to_string(b.size() - at(b, 0)) + " bytes";
         }},
        {"blob past the superblob",
         [&](std::string& b) {
             // The length sits 4 bytes into the blob's header. The blob's offset is still good
             // here, so it is the end, offset plus length, that has to be checked.
             CodeSignatureWriter::putBigEndian32(b, CodeSignatureWriter::blobOffset(b, 1) + 4, 99);
         },
         fixed("blob 2 of 2 (type 0x2) of 99 bytes runs past the embedded signature's end")},
        {"no code directory",
         [&](std::string& b) { CodeSignatureWriter::putBigEndian32(b, at(b, 12), 0x20); },
         fixed("the embedded signature holds no code directory")},
        {"code directory of another magic",
         [&](std::string& b) {
             CodeSignatureWriter::putBigEndian32(b, CodeSignatureWriter::blobOffset(b, 0), 1);
         },
         fixed("the code directory has magic 0x1 instead of 0xfade0c02")},
        {"code slots above the bound",
         [&](std::string& b) {
             // Offset 28 is the number of code slots, and 0x100001 is 1048577, one more than the
             // bound. The hash slots would also lie outside the directory, yet the bound is named,
             // so it is checked before the room is worked out.
             CodeSignatureWriter::putBigEndian32(b, CodeSignatureWriter::blobOffset(b, 0) + 28,
                                                 0x100001);
         },
         fixed("the code directory has 1048577 code slots, more than 1048576")},
        {"special slots above the bound",
         [&](std::string& b) {
             CodeSignatureWriter::putBigEndian32(b, CodeSignatureWriter::blobOffset(b, 0) + 24, 65);
         },
         fixed("the code directory has 65 special slots, more than 64")},
        {"hash slots outside the code directory",
         [&](std::string& b) {
             // 900 slots are well within the bound, but at 32 bytes a hash they need 28800 bytes,
             // more than this small code directory has.
             CodeSignatureWriter::putBigEndian32(b, CodeSignatureWriter::blobOffset(b, 0) + 28,
                                                 900);
         },
         fixed("the code directory's hash slots lie outside it")},
        {"unknown hash type",
         [&](std::string& b) { b[CodeSignatureWriter::blobOffset(b, 0) + 37] = 3; },
         fixed("the code directory uses hash type 3, which is neither SHA-1 (1) nor SHA-256 (2)")},
        {"hash size of another type",
         [&](std::string& b) { b[CodeSignatureWriter::blobOffset(b, 0) + 36] = 20; },
         fixed("the code directory gives 20-byte hashes for SHA-256, whose digests are 32 bytes "
               "long")},
        {"signature above the bound",
         [](std::string& b) { b.replace(116, 4, std::string("\x01\x00\x00\x04", 4)); },
         fixed("the code signature of 67108865 bytes is larger than 67108864")},
        {"code directory shorter than its header",
         [&](std::string& b) {
             // Offset 4 is the blob's own length. It must be checked before the header's fields
             // are read, since the team identifier's offset, for one, lies at 48 and so past a
             // directory of 40 bytes.
             CodeSignatureWriter::putBigEndian32(b, CodeSignatureWriter::blobOffset(b, 0) + 4, 40);
         },
         fixed("the code directory of 40 bytes is shorter than its header")},
        {"team identifier outside",
         [&](std::string& b) {
             // The field holds an offset from the start of the code directory, and 0x10000 is
             // 65536, past its end. Without the check, the reader would take a name from bytes
             // that are not the directory's.
             CodeSignatureWriter::putBigEndian32(b, CodeSignatureWriter::blobOffset(b, 0) + 48,
                                                 0x10000);
         },
         fixed("the code directory's team identifier lies outside it")},
        {"identifier outside",
         [&](std::string& b) {
             CodeSignatureWriter::putBigEndian32(b, CodeSignatureWriter::blobOffset(b, 0) + 20,
                                                 0x10000);
         },
         fixed("the code directory's identifier lies outside it")},
        {"code limit past the file",
         [&](std::string& b) {
             // Offset 32 is the code limit, and 0x1000000 is 16777216. It no longer suits the four
             // code slots either, but the limit is held against the file's size first, before
             // pages are counted from it.
             CodeSignatureWriter::putBigEndian32(b, CodeSignatureWriter::blobOffset(b, 0) + 32,
                                                 0x1000000);
         },
         [](const std::string& b) {
             return "the code directory covers 16777216 bytes, more than the file's " +
                    std::to_string(b.size());
         }},
        {"code slots that do not fit the code limit",
         [&](std::string& b) {
             // 9000 bytes need three pages, as 2 * 4096 = 8192 is too few and 3 * 4096 = 12288 is
             // enough, but the directory still has four slots. A spare slot is refused even though
             // each page would have a hash.
             CodeSignatureWriter::putBigEndian32(b, CodeSignatureWriter::blobOffset(b, 0) + 32,
                                                 9000);
         },
         fixed("the code directory has 4 code slots for 9000 bytes in pages of 4096 bytes, "
               "not 3")},
        {"pages too large",
         [&](std::string& b) { b[CodeSignatureWriter::blobOffset(b, 0) + 39] = 40; },
         fixed("the code directory gives pages of 2^40 bytes")},
        {"changed page", [](std::string& b) { flipByte(b, 5000); },
         fixed("page 2 of 4 (bytes 4096-8191) does not match its hash")},
        {"changed last page", [](std::string& b) { flipByte(b, 14335); },
         fixed("page 4 of 4 (bytes 12288-14335) does not match its hash")},
        {"not Mach-O", [](std::string& b) { b[0] = 'X'; }, fixed("the slice is no Mach-O file")},
        {"load commands past the end", [](std::string& b) { b[39] = 0x7f; },
         fixed("the load commands run past the end of the file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string intact = signedFile({});
        // Makes sure that the file is in order before the damage, so that the problem found
        // afterwards comes from the damage alone. The intact bytes are kept because the expected
        // message may be worked out from them.
        ASSERT_EQ(CodeSignature::read(intact, unlimitedBudget(), "the test's bytes").problem,
                  std::nullopt);
        std::string damaged = intact;
        c.damage(damaged);
        const CodeSignature signature =
            CodeSignature::read(damaged, unlimitedBudget(), "the test's bytes");
        EXPECT_EQ(signature.problem, c.problem(intact));
    }
}

// The index here is the SHA-1 code directory 0, the requirements 1, the SHA-256 code directory 2
// as the alternate, and the CMS blob 3. Each part of the test damages one of the blobs that a
// reader content with its preferred directory could skip.
TEST(CodeSignatureProblemTest, AlternateCodeDirectoryAndCmsBlobAreChecked) {
    CodeSignatureWriter::Options options;
    options.hashTypes = {CodeSignature::sha1Type, CodeSignature::sha256Type};
    options.cms = "";
    std::string bytes = signedFile(options);
    const BinaryBytes big(bytes, true);
    const uint64_t sha1Directory = CodeSignatureWriter::blobOffset(bytes, 0);
    // Offset 16 of a code directory says where its first code slot is, counted from the
    // directory's start. The stored hash is changed and not the page, so the SHA-256 directory
    // still agrees with the code and the mismatch is in the SHA-1 one alone.
    flipByte(bytes, sha1Directory + big.uint(sha1Directory + 16, 4)); // its first page's hash
    const CodeSignature damaged = CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes");
    EXPECT_EQ(damaged.problem,
              "page 1 of 4 (bytes 0-4095) does not match its hash in the code directory");
    EXPECT_EQ(damaged.signer, CodeSignature::Signer::ADHOC);
    EXPECT_EQ(damaged.hashType, CodeSignature::sha256Type);

    std::string alternate = signedFile(options);
    // Offset 37 is the hash type. The message names the alternate directory by its index type,
    // 0x1000, and a type that is unknown there is a problem even though the SHA-1 directory can be
    // read.
    alternate[CodeSignatureWriter::blobOffset(alternate, 2) + 37] = 9;
    EXPECT_EQ(CodeSignature::read(alternate, unlimitedBudget(), "the test's bytes").problem,
              "the alternate code directory 0x1000 uses hash type 9, which is neither SHA-1 (1) "
              "nor SHA-256 (2)");

    std::string cms = signedFile(options);
    // The blob has no content, but its header is still checked: an empty CMS blob must have the
    // right magic too.
    CodeSignatureWriter::putBigEndian32(cms, CodeSignatureWriter::blobOffset(cms, 3), 0xfade0c02);
    EXPECT_EQ(CodeSignature::read(cms, unlimitedBudget(), "the test's bytes").problem,
              "the CMS blob has magic 0xfade0c02 instead of 0xfade0b01");
}

// A code limit may end before the signature begins. The bytes between are then covered by no hash,
// and the reader reports no problem for them; codeLimit is what tells how far the signature
// reaches.
TEST(CodeSignatureProblemTest, BytesPastTheCodeLimitAreNotHashed) {
    CodeSignatureWriter::Options options;
    options.codeLimit = 4096;
    std::string bytes = signedFile(options);
    flipByte(bytes, 5000);
    const CodeSignature signature =
        CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes");
    EXPECT_EQ(signature.problem, std::nullopt);
    EXPECT_EQ(signature.codeLimit, 4096u);
    // Byte 4095 is the last that the limit of 4096 covers. The change at 5000 is still in place,
    // and the message names the one page there is.
    flipByte(bytes, 4095);
    EXPECT_EQ(CodeSignature::read(bytes, unlimitedBudget(), "the test's bytes").problem,
              "page 1 of 1 (bytes 0-4095) does not match its hash");
}

// Slices are returned in the order of the universal file's entries, which is the order given to
// the writer, and each has its own architecture and signature. The two identifiers differ so that
// a mix-up would show.
TEST(SignedSliceTest, UniversalFileOfWrittenSlices) {
    CodeSignatureWriter::Options options;
    options.identifier = "x";
    const std::string x86 =
        CodeSignatureWriter::sign(CodeSignatureWriter::machO(x86_64, 8192), options);
    options.identifier = "a";
    const std::string arm = signedFile(options);
    const std::string universal = CodeSignatureWriter::universal({arm, x86});
    const std::vector<SignedSlice> slices =
        SignedSlice::readFile(universal, unlimitedBudget(), "the test's bytes");
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0].architecture, "Mach-O arm64");
    EXPECT_EQ(slices[0].signature->identifier, "a");
    EXPECT_EQ(slices[0].signature->problem, std::nullopt);
    EXPECT_EQ(slices[1].architecture, "Mach-O x86_64");
    EXPECT_EQ(slices[1].signature->identifier, "x");
    EXPECT_EQ(slices[1].signature->problem, std::nullopt);

    // The x86_64 slice is the last in the file, so one missing byte puts its end outside. It must
    // still be listed, with a problem, and the whole arm64 slice before it must still be read and
    // found valid.
    std::string cut = universal.substr(0, universal.size() - 1);
    const std::vector<SignedSlice> cutSlices =
        SignedSlice::readFile(cut, unlimitedBudget(), "the test's bytes");
    ASSERT_EQ(cutSlices.size(), 2u);
    EXPECT_EQ(cutSlices[0].signature->problem, std::nullopt);
    EXPECT_EQ(cutSlices[1].signature->problem, "the slice lies outside the file");
}

// A universal file's entries at one offset and of one size are one slice, read once; an entry
// at that offset of another size is a slice of its own, which shares bytes with the first and
// so is not read again.
TEST(SignedSliceTest, EntriesAtOnePlaceShareOneReading) {
    const std::string arm = signedFile({});
    const std::string x86 = CodeSignatureWriter::sign(CodeSignatureWriter::machO(x86_64, 8192), {});
    std::string universal = CodeSignatureWriter::universal({arm, x86, arm, arm});
    const BinaryBytes big(universal, true);
    // A universal file starts with a header of 8 bytes, followed by entries of 20 bytes, with a
    // slice's offset at 8 and its size at 12 in its entry. Entry 2's offset is thus at 8 + 40 + 8
    // = 56.
    const auto entryField = [](uint64_t entry, uint64_t field) { return 8 + 20 * entry + field; };
    const uint64_t armAt = big.uint(entryField(0, 8), 4);
    // Entry 2 already has the arm64 slice's size, so with entry 0's offset it describes the very
    // same bytes.
    CodeSignatureWriter::putBigEndian32(universal, entryField(2, 8), static_cast<uint32_t>(armAt));
    CodeSignatureWriter::putBigEndian32(universal, entryField(3, 8), static_cast<uint32_t>(armAt));
    // Entry 3 starts at the same place but is 16 bytes shorter, so it is a different slice that
    // overlaps the first. Comparing offsets alone would wrongly take the two for one.
    CodeSignatureWriter::putBigEndian32(universal, entryField(3, 12),
                                        static_cast<uint32_t>(arm.size() - 16));
    const std::vector<SignedSlice> slices =
        SignedSlice::readFile(universal, unlimitedBudget(), "the test's bytes");
    ASSERT_EQ(slices.size(), 4u);
    EXPECT_EQ(slices[2].architecture, "Mach-O arm64");
    // This compares which signature object the entries hold and not its content: entry 2 has to
    // share entry 0's object, which shows that the bytes were not read a second time.
    EXPECT_EQ(slices[2].signature, slices[0].signature);
    EXPECT_EQ(slices[2].fileType, SignedSlice::executableFileType);
    EXPECT_NE(slices[1].signature, slices[0].signature);
    // The overlapping entry gets a signature object of its own, which carries the problem. Sharing
    // the first one's would either hide the overlap or spoil the result of the good slice.
    EXPECT_NE(slices[3].signature, slices[0].signature);
    EXPECT_EQ(slices[0].signature->problem, std::nullopt);
    EXPECT_EQ(slices[3].signature->problem,
              "the slice shares bytes with another slice of the file");
}

} // namespace
