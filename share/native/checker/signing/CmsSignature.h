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

    // Judges the DER CMS signature `der` of `codeDirectory` (the blob of slot 0, header
    // included, whose hash the signature's messageDigest is) of team `team` (empty without
    // one), the signer's certificate valid at the secure timestamp's time, else at `now`. The
    // caller spends the DER's bytes; this spends the bytes it hashes and an entry a certificate
    // from `spending`, and lets ReaderSpending::Refused through; never throws for the content.
    static CmsSignature verify(std::string_view der, std::string_view codeDirectory,
                               const std::string& team, std::time_t now,
                               const ReaderSpending& spending);
};

#endif // KELVOR_CHECKER_SIGNING_CMSSIGNATURE_H
