// The code directories that an identity's CMS signature binds beyond the one its messageDigest
// hashes: signers that write several code directories (a SHA-1 one in slot 0 for old systems, a
// SHA-256 alternate for newer ones) list every directory's hash in two signed attributes, which
// a Mac compares before it uses an alternate directory. Part of CmsSignature.
#ifndef KELVOR_CHECKER_SIGNING_CMSCODEDIRECTORIES_H
#define KELVOR_CHECKER_SIGNING_CMSCODEDIRECTORIES_H

#include <openssl/cms.h>

#include <optional>
#include <string>
#include <vector>

#include "checker/formats/CheckBudget.h"
#include "checker/signing/CmsSignature.h"

namespace CmsCodeDirectories {

// Why the signed attributes of `signer` do not bind `directories` (in the order of their
// types): CDHashes (an XML property list whose cdhashes array holds each directory's hash cut
// to 20 bytes, in that order) or CDHashes2 (one value a directory: its digest algorithm and
// its hash in full) lists another hash for a directory, none, or more hashes than there are
// directories; or there are several directories and neither attribute. Nothing when they bind
// them. Each attribute present is judged. Spends the property list's bytes and an entry a
// listed hash from `spending`, and lets ReaderSpending::Refused through; throws nothing else
// but std::bad_alloc.
std::optional<std::string> unbound(CMS_SignerInfo* signer,
                                   const std::vector<CmsSignature::Directory>& directories,
                                   const ReaderSpending& spending);

} // namespace CmsCodeDirectories

#endif // KELVOR_CHECKER_SIGNING_CMSCODEDIRECTORIES_H
