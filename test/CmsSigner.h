// Signs code directories as a Developer ID signer does, with a second tool, the openssl command:
// a test certificate authority (a root, an intermediate, leaves whose common name and
// organizational unit have the Developer ID form) and a timestamp authority, made once a test
// process; a detached CMS signature with signed attributes, and the timestamp token spliced in
// as the signer's unsigned attribute as signing tools do. Nothing of the check tool's code
// takes part, so its verifier is judged against signatures it did not make.
#ifndef CMSSIGNER_H
#define CMSSIGNER_H

#include <string>
#include <string_view>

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

// The DER CMS signature of `codeDirectory` by `identity` (SHA-256, its certificate chain
// included), with a secure timestamp token when `timestamp`. The same arguments give the same
// bytes within a process. Throws std::runtime_error when the openssl command fails.
std::string sign(std::string_view codeDirectory, Identity identity, bool timestamp);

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
