// The CMS signature of an identity's code signature, verified offline: signatures that the
// openssl command makes (CmsSigner) over code directories that CodeSignatureWriter writes, each
// damaged or made wrong in one way beside a control signed right; and the signer's validity at
// the secure timestamp's time, with the time of the check given.
#include <gtest/gtest.h>

#include <functional>

#include "CmsSigner.h"
#include "CodeSignatureWriter.h"
#include "TestFiles.h"
#include "checker/signing/CmsSignature.h"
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

struct Case {
    const char* name;
    std::function<std::string(const std::string& codeDirectory)> sign;
    std::optional<std::string> problem; // the whole text, or its start for a time given later
    bool problemIsPrefix;
    bool timestamp;
    std::string signer = CmsSigner::commonName;
};

std::function<std::string(const std::string&)> by(Identity identity, bool timestamp) {
    return [identity, timestamp](const std::string& codeDirectory) {
        return CmsSigner::sign(codeDirectory, identity, timestamp);
    };
}

TEST(CmsSignatureTest, TheSignatureBindsItsCodeDirectoryToItsSigner) {
    REQUIRE_CMS_SIGNER();
    const Case cases[] = {
        {"a Developer ID with a timestamp", by(Identity::DEVELOPER_ID, true), std::nullopt, false,
         true},
        {"a Developer ID without one", by(Identity::DEVELOPER_ID, false), std::nullopt, false,
         false},
        {"a byte of the signature value flipped",
         [](const std::string& cd) {
             std::string cms = CmsSigner::sign(cd, Identity::DEVELOPER_ID, false);
             cms.back() = static_cast<char>(cms.back() ^ 0x01);
             return cms;
         },
         signatureDoesNotVerify, false, false},
        {"a byte of the signed attributes flipped (the signing time)",
         [](const std::string& cd) {
             return flippedAfter(CmsSigner::sign(cd, Identity::DEVELOPER_ID, false), signingTimeOid,
                                 4);
         },
         signatureDoesNotVerify, false, false},
        {"a byte of the messageDigest flipped",
         [](const std::string& cd) {
             return flippedAfter(CmsSigner::sign(cd, Identity::DEVELOPER_ID, false),
                                 messageDigestOid, 6);
         },
         signatureDoesNotVerify, false, false},
        {"signed over another code directory",
         [](const std::string& cd) {
             std::string other = cd;
             other.back() = static_cast<char>(other.back() ^ 0x01);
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
         [](const std::string& cd) {
             std::string cms = CmsSigner::sign(cd, Identity::DEVELOPER_ID, true);
             cms[cms.size() - 10] = static_cast<char>(cms[cms.size() - 10] ^ 0x01);
             return cms;
         },
         "the secure timestamp's signature does not verify", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeSignatureWriter::Options options;
        options.teamIdentifier = CmsSigner::team;
        options.flags = CodeSignature::runtimeFlag;
        options.cmsSigner = c.sign;
        const CodeSignature signature = CodeSignature::read(
            CodeSignatureWriter::sign(CodeSignatureWriter::machO(0x0100000c, 14336), options),
            unlimitedBudget(), "the test's bytes");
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
    const std::string codeDirectory = "a code directory's bytes";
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
            CmsSigner::sign(codeDirectory, Identity::DEVELOPER_ID, c.timestamp), codeDirectory,
            CmsSigner::team, in2050,
            ReaderSpending(unlimitedBudget(), "the test", "the test's bytes"));
        EXPECT_EQ(verdict.problem, c.problem);
        EXPECT_EQ(verdict.timestamp, c.timestamp);
    }
}

} // namespace
