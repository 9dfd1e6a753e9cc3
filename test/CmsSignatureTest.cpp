// The CMS signature of an identity's code signature, verified offline: signatures that the
// openssl command makes (CmsSigner) over code directories that CodeSignatureWriter writes, each
// damaged or made wrong in one way beside a control signed right; and the signer's validity at
// the secure timestamp's time, with the time of the check given.
#include <gtest/gtest.h>

#include <functional>

#include "CmsSigner.h"
#include "CodeSignatureWriter.h"
#include "TestFiles.h"
#include "checker/formats/BinaryBytes.h"
#include "checker/signing/CmsSignature.h"
#include "checker/signing/CodeDigest.h"
#include "checker/signing/CodeSignature.h"

namespace {

using CmsSigner::Identity;

const std::string expiredName = "the certificate \"" + std::string(CmsSigner::commonName) + "\"";
const std::string signatureDoesNotVerify =
    "the CMS signature does not verify over its signed attributes with its signer's certificate";

// Flips a byte of `bytes` that follows the first `marker`, `after` bytes past its end.
std::string flippedAfter(std::string bytes, const std::string& marker, size_t after) {
    const size_t at = bytes.find(marker);
    if (at == std::string::npos) {
        throw std::runtime_error("the signature holds no such marker");
    }
    bytes[at + marker.size() + after] ^= 0x01;
    return bytes;
}

const std::string messageDigestOid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x09\x04", 11);
const std::string signingTimeOid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x09\x05", 11);

// The code directory of a file signed ad hoc by CodeSignatureWriter: the superblob's first blob.
std::string firstCodeDirectory() {
    const std::string file = CodeSignatureWriter::sign(CodeSignatureWriter::machO(0x0100000c, 4096),
                                                       CodeSignatureWriter::Options());
    const uint64_t at = CodeSignatureWriter::blobOffset(file, 0);
    return file.substr(at, BinaryBytes(file, true).uint(at + 4, 4));
}

// The SHA-256 code directory `blob` as the verifier is given it.
CmsSignature::Directory directoryOf(const std::string& blob) {
    return {blob, "the code directory (SHA-256)", CodeSignature::sha256Type,
            CodeDigest::sha256(blob)};
}

ReaderSpending spending() {
    return ReaderSpending(unlimitedBudget(), "the test", "the test's bytes");
}

using Signer = std::function<std::string(const std::vector<std::string>& codeDirectories)>;

struct Case {
    const char* name;
    Signer sign;
    std::optional<std::string> problem; // the whole text, or its start for a time given later
    bool problemIsPrefix;
    bool timestamp;
    std::string signer = CmsSigner::commonName;
};

Signer by(Identity identity, bool timestamp) {
    return [identity, timestamp](const std::vector<std::string>& codeDirectories) {
        return CmsSigner::sign(codeDirectories, identity, timestamp);
    };
}

// The signature that a synthetic arm64 file of team CmsSigner::team, with the hardened runtime
// and code directories of `hashTypes`, has when `sign` makes its CMS blob.
CodeSignature signedBy(const Signer& sign, const std::vector<uint8_t>& hashTypes) {
    CodeSignatureWriter::Options options;
    options.teamIdentifier = CmsSigner::team;
    options.flags = CodeSignature::runtimeFlag;
    options.hashTypes = hashTypes;
    options.cmsSigner = sign;
    return CodeSignature::read(
        CodeSignatureWriter::sign(CodeSignatureWriter::machO(0x0100000c, 14336), options),
        unlimitedBudget(), "the test's bytes");
}

TEST(CmsSignatureTest, TheSignatureBindsItsCodeDirectoryToItsSigner) {
    REQUIRE_CMS_SIGNER();
    const Case cases[] = {
        {"a Developer ID with a timestamp", by(Identity::DEVELOPER_ID, true), std::nullopt, false,
         true},
        {"a Developer ID without one", by(Identity::DEVELOPER_ID, false), std::nullopt, false,
         false},
        {"a byte of the signature value flipped",
         [](const std::vector<std::string>& cds) {
             std::string cms = CmsSigner::sign(cds, Identity::DEVELOPER_ID, false);
             cms.back() = static_cast<char>(cms.back() ^ 0x01);
             return cms;
         },
         signatureDoesNotVerify, false, false},
        {"a byte of the signed attributes flipped (the signing time)",
         [](const std::vector<std::string>& cds) {
             return flippedAfter(CmsSigner::sign(cds, Identity::DEVELOPER_ID, false),
                                 signingTimeOid, 4);
         },
         signatureDoesNotVerify, false, false},
        {"a byte of the messageDigest flipped",
         [](const std::vector<std::string>& cds) {
             return flippedAfter(CmsSigner::sign(cds, Identity::DEVELOPER_ID, false),
                                 messageDigestOid, 6);
         },
         signatureDoesNotVerify, false, false},
        {"signed over another code directory",
         [](const std::vector<std::string>& cds) {
             std::vector<std::string> other = cds;
             other[0].back() = static_cast<char>(other[0].back() ^ 0x01);
             return CmsSigner::sign(other, Identity::DEVELOPER_ID, true);
         },
         "the CMS signature's messageDigest is not the SHA-256 hash of its code directory", false,
         false},
        {"a signer of another team", by(Identity::OTHER_TEAM, true),
         "the signer's certificate is of team ZYXWV98765, the code directory of team ABCDE12345",
         false, false, "Developer ID Application: Other Corp (ZYXWV98765)"},
        {"a certificate that expired before the timestamp", by(Identity::EXPIRED, true),
         expiredName + " expired on 2021-01-01T00:00:00Z, before the secure timestamp's time 20",
         true, true},
        {"a certificate expired without a timestamp", by(Identity::EXPIRED, false),
         expiredName + " expired on 2021-01-01T00:00:00Z, before the time of the check 20", true,
         false},
        {"a byte of the timestamp token flipped",
         [](const std::vector<std::string>& cds) {
             std::string cms = CmsSigner::sign(cds, Identity::DEVELOPER_ID, true);
             cms[cms.size() - 10] = static_cast<char>(cms[cms.size() - 10] ^ 0x01);
             return cms;
         },
         "the secure timestamp's signature does not verify", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CodeSignature signature = signedBy(c.sign, {CodeSignature::sha256Type});
        EXPECT_EQ(signature.signer, CodeSignature::Signer::IDENTITY);
        if (c.problemIsPrefix) {
            ASSERT_TRUE(signature.problem);
            EXPECT_EQ(signature.problem->substr(0, c.problem->size()), *c.problem);
            EXPECT_EQ(signature.problem->size(), c.problem->size() + 18) << *signature.problem;
        } else {
            EXPECT_EQ(signature.problem, c.problem);
        }
        EXPECT_EQ(signature.cmsSigner, c.signer);
        EXPECT_EQ(signature.timestamp, c.timestamp);
        EXPECT_EQ(signature.chain,
                  c.problem ? CmsSignature::Chain::NONE : CmsSignature::Chain::OTHER);
    }
}

// A signature outlives its certificate when a secure timestamp shows it was made in time.
TEST(CmsSignatureTest, ValidityIsJudgedAtTheTimestampsTime) {
    REQUIRE_CMS_SIGNER();
    const std::string codeDirectory = firstCodeDirectory();
    const std::time_t in2050 = 2524608000; // 2050-01-01T00:00:00Z
    const struct {
        bool timestamp;
        std::optional<std::string> problem;
    } cases[] = {
        {true, std::nullopt},
        {false, expiredName + " expired on 2040-01-01T00:00:00Z, before the time of the check "
                              "2050-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp ? "timestamped" : "without a timestamp");
        const CmsSignature verdict = CmsSignature::verify(
            CmsSigner::sign({codeDirectory}, Identity::DEVELOPER_ID, c.timestamp),
            {directoryOf(codeDirectory)}, CmsSigner::team, in2050, spending());
        EXPECT_EQ(verdict.problem, c.problem);
        EXPECT_EQ(verdict.timestamp, c.timestamp);
    }
}

// Code directories beyond slot 0's (a SHA-1 one there, a SHA-256 alternate, as signers write
// them for old and new systems) are bound by the CDHashes and CDHashes2 signed attributes.
// CmsSigner splices them into what the openssl command signed and has `openssl dgst -sign`
// sign the attributes' DER again, from hashes it computes itself: the signature over them and
// the lists in them are made without the verifier's code, which must find each change.
TEST(CmsSignatureTest, TheSignedAttributesBindEveryCodeDirectory) {
    REQUIRE_CMS_SIGNER();
    using CmsSigner::Listing;
    const auto listing = [](const std::function<void(Listing&)>& change) {
        return [change](const std::vector<std::string>& codeDirectories) {
            Listing listing;
            change(listing);
            return CmsSigner::sign(codeDirectories, Identity::DEVELOPER_ID, true, listing);
        };
    };
    const auto changeEntry = [](size_t index) {
        return [index](std::vector<CmsSigner::Hash>& hashes) { hashes[index].digest[3] ^= 0x01; };
    };
    const auto dropLast = [](std::vector<CmsSigner::Hash>& hashes) { hashes.pop_back(); };
    const auto addOne = [](std::vector<CmsSigner::Hash>& hashes) {
        hashes.push_back({CodeSignature::sha256Type, std::string(32, 'x')});
    };
    const std::string attribute = "the CMS signature's CDHashes attribute lists ";
    const std::string attribute2 = "the CMS signature's CDHashes2 attribute lists ";
    const std::string alternate = "the alternate code directory 0x1000 (SHA-256)";
    const std::vector<uint8_t> two = {CodeSignature::sha1Type, CodeSignature::sha256Type};
    const struct {
        const char* name;
        std::vector<uint8_t> hashTypes;
        Signer sign;
        std::optional<std::string> problem;
    } cases[] = {
        {"both attributes list each directory's own hash", two, listing([](Listing&) {}),
         std::nullopt},
        {"CDHashes alone", two, listing([](Listing& l) { l.cdHashes2 = false; }), std::nullopt},
        {"CDHashes2 alone", two, listing([](Listing& l) { l.cdHashes = false; }), std::nullopt},
        {"one directory and neither attribute",
         {CodeSignature::sha256Type},
         listing([](Listing& l) { l.cdHashes = l.cdHashes2 = false; }),
         std::nullopt},
        {"CDHashes with another hash of the SHA-256 directory", two,
         listing([&](Listing& l) { l.changeCdHashes = changeEntry(1); }),
         attribute + "another hash for " + alternate + " than its own"},
        {"CDHashes with another hash of slot 0's directory", two,
         listing([&](Listing& l) { l.changeCdHashes = changeEntry(0); }),
         attribute + "another hash for the code directory (SHA-1) than its own"},
        {"CDHashes2 with another hash of the SHA-256 directory", two,
         listing([&](Listing& l) { l.changeCdHashes2 = changeEntry(1); }),
         attribute2 + "another hash for " + alternate + " than its own"},
        {"CDHashes without the SHA-256 directory", two,
         listing([&](Listing& l) { l.changeCdHashes = dropLast; }),
         attribute + "no hash for " + alternate},
        {"CDHashes2 without the SHA-256 directory", two,
         listing([&](Listing& l) { l.changeCdHashes2 = dropLast; }),
         attribute2 + "no hash for " + alternate},
        {"CDHashes with a hash too many", two,
         listing([&](Listing& l) { l.changeCdHashes = addOne; }),
         attribute + "3 hashes for 2 code directories"},
        {"CDHashes2 with a hash too many", two,
         listing([&](Listing& l) { l.changeCdHashes2 = addOne; }),
         attribute2 + "3 hashes for 2 code directories"},
        {"the SHA-256 directory bound by neither attribute", two,
         listing([](Listing& l) { l.cdHashes = l.cdHashes2 = false; }),
         "the CMS signature does not bind " + alternate +
             ": it has no CDHashes or CDHashes2 signed attribute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CodeSignature signature = signedBy(c.sign, c.hashTypes);
        EXPECT_EQ(signature.signer, CodeSignature::Signer::IDENTITY);
        EXPECT_EQ(signature.problem, c.problem);
        EXPECT_EQ(signature.chain,
                  c.problem ? CmsSignature::Chain::NONE : CmsSignature::Chain::OTHER);
    }
}

// Nobody here holds a certificate that Apple's root issued, so the chain's end is judged with
// the test root's fingerprint in place of Apple's: the classification, not the constant.
TEST(CmsSignatureTest, AChainEndsAtAppleOnlyAtTheRootOfThatFingerprint) {
    REQUIRE_CMS_SIGNER();
    const std::string codeDirectory = firstCodeDirectory();
    const std::string der = CmsSigner::sign({codeDirectory}, Identity::DEVELOPER_ID, true);
    const struct {
        const char* name;
        std::string rootSha256;
        CmsSignature::Chain chain;
    } cases[] = {
        {"the test root's fingerprint", CmsSigner::rootSha256(), CmsSignature::Chain::APPLE},
        {"Apple's fingerprint", std::string(CmsSignature::appleRootSha256),
         CmsSignature::Chain::OTHER},
        {"another fingerprint", CodeDigest::sha256("another certificate"),
         CmsSignature::Chain::OTHER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CmsSignature verdict =
            CmsSignature::verifyToRoot(der, {directoryOf(codeDirectory)}, CmsSigner::team,
                                       std::time(nullptr), spending(), c.rootSha256);
        EXPECT_EQ(verdict.problem, std::nullopt);
        EXPECT_EQ(verdict.chain, c.chain);
    }
}

} // namespace
