// Signs code directories as a Developer ID signer does, with a second tool, the openssl command:
// a test certificate authority (a root, an intermediate, leaves whose common name and
// organizational unit have the Developer ID form) and a timestamp authority, made once a test
// process; a detached CMS signature with signed attributes, and the timestamp token spliced in
// as the signer's unsigned attribute as signing tools do. The command cannot add the signed
// attributes that list code directories: they are spliced into its signed attributes here,
// which `openssl dgst -sign` then signs anew. Nothing of the check tool's code takes part, so
// its verifier is judged against signatures it did not make.
#ifndef CMSSIGNER_H
#define CMSSIGNER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace CmsSigner {

// Who signs. Each leaf is issued by the intermediate, which the root issued, both valid from
// 2020-01-01 to 2060-01-01; none is Apple's.
enum class Identity {
    DEVELOPER_ID, // team ABCDE12345, valid 2020-01-01 to 2040-01-01
    OTHER_TEAM,   // team ZYXWV98765, valid as DEVELOPER_ID
    EXPIRED,      // team ABCDE12345, valid 2020-01-01 to 2021-01-01
};

extern const char* const team;       // DEVELOPER_ID's and EXPIRED's team
extern const char* const commonName; // DEVELOPER_ID's common name

// Why signing cannot be done here (no openssl command); empty when it can. Tests skip with it.
std::string unavailable();

// A code directory's hash as the CDHashes and CDHashes2 signed attributes list it: in its
// hash type (CodeSignature::sha1Type or sha256Type), whole.
struct Hash {
    uint8_t hashType;
    std::string digest;
};

// What the signed attributes list of the code directories: by default every one's own hash,
// in CDHashes (cut to 20 bytes, in the directories' order) and in CDHashes2.
struct Listing {
    bool cdHashes = true;
    bool cdHashes2 = true;
    // Change what one attribute lists before it is written: a hash changed, left out or added.
    std::function<void(std::vector<Hash>&)> changeCdHashes;
    std::function<void(std::vector<Hash>&)> changeCdHashes2;
};

// The DER CMS signature of `codeDirectories` (blob headers included, slot 0's first, whose
// SHA-256 the messageDigest is) by `identity` (SHA-256, its certificate chain included), their
// hashes listed as `listing` says, with a secure timestamp token when `timestamp`. Arguments of
// a listing that changes nothing give the same bytes within a process. Throws
// std::runtime_error when the openssl command fails.
std::string sign(const std::vector<std::string>& codeDirectories, Identity identity, bool timestamp,
                 const Listing& listing = {});

// The SHA-256 of the test root's certificate (DER), where its chains end.
std::string rootSha256();

} // namespace CmsSigner

// Skips the test (of a gtest body) when signing cannot be done here, saying why.
#define REQUIRE_CMS_SIGNER()                                                                       \
    do {                                                                                           \
        const std::string why = CmsSigner::unavailable();                                          \
        if (!why.empty()) {                                                                        \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
    } while (false)

#endif // CMSSIGNER_H
