// The CMS signature of a code signature, judged offline as a Mac judges it before it trusts an
// identity's code: the signature over its signed attributes, the code directories those
// attributes bind, the signer's certificate and team, and the chain of certificates the blob
// carries, at the secure timestamp's time. Revocation and notarization tickets need Apple's
// servers and are not looked at. Part of the signature reader; uses OpenSSL's libcrypto.
#ifndef KELVOR_CHECKER_SIGNING_CMSSIGNATURE_H
#define KELVOR_CHECKER_SIGNING_CMSSIGNATURE_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/formats/CheckBudget.h"

struct CmsSignature {
    // Where the chain of certificates ends: at Apple's root certificate authority, elsewhere,
    // or nowhere (no chain could be judged).
    enum class Chain { NONE, APPLE, OTHER };

    // A CMS blob's DER larger than this is not parsed: OpenSSL builds its tree in memory,
    // several times the size of the DER, and the blobs that signers write hold a few KiB.
    static constexpr size_t maxSize = 1u << 20;

    // Why the signature does not bind this code to its signer; nothing when it does.
    std::optional<std::string> problem;
    // The common name of the signer's certificate; empty when none could be read.
    std::string signer;
    Chain chain = Chain::NONE;
    // Whether the signer info carries a secure timestamp token that verifies over its own
    // content and covers this signature.
    bool timestamp = false;

    // A code directory that the signature binds: its blob, header included; how reasons name
    // it ("the alternate code directory 0x1000 (SHA-256)"); its hash type as code directories
    // number it (1 SHA-1, 2 SHA-256) and its hash in that type, in full.
    struct Directory {
        std::string_view blob;
        std::string name;
        uint8_t hashType;
        std::string hash;
    };

    // The SHA-256 of the certificate of Apple Root CA, as Apple publishes it.
    static const std::string_view appleRootSha256;

    // Judges the DER CMS signature `der` of `directories` (in the order of their types: the
    // first is slot 0's, whose blob's hash the signature's messageDigest is; the others bound
    // through the signed attributes, CmsCodeDirectories) of team `team` (empty without one),
    // the signer's certificate valid at the secure timestamp's time, else at `now`. The caller
    // spends the DER's bytes; this spends the bytes it hashes and reads and an entry a
    // certificate and a listed hash from `spending`, and lets ReaderSpending::Refused through;
    // never throws for the content. `directories` is not empty.
    static CmsSignature verify(std::string_view der, const std::vector<Directory>& directories,
                               const std::string& team, std::time_t now,
                               const ReaderSpending& spending) {
        return verifyToRoot(der, directories, team, now, spending, appleRootSha256);
    }
    // verify, the chain APPLE where it ends at the self-signed certificate whose SHA-256 is
    // `rootSha256`: verify gives Apple's; a test, which has no certificate Apple signed, its own.
    static CmsSignature verifyToRoot(std::string_view der,
                                     const std::vector<Directory>& directories,
                                     const std::string& team, std::time_t now,
                                     const ReaderSpending& spending, std::string_view rootSha256);
};

#endif // KELVOR_CHECKER_SIGNING_CMSSIGNATURE_H
