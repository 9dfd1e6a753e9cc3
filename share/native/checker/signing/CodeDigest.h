// The digests that code signatures and bundle seals use, SHA-1 and SHA-256, from Nettle: a
// signature's hashes are only worth comparing with digests computed by well-kept code.
#ifndef KELVOR_CHECKER_SIGNING_CODEDIGEST_H
#define KELVOR_CHECKER_SIGNING_CODEDIGEST_H

#include <optional>
#include <string>
#include <string_view>

#include "checker/formats/BundleFiles.h"

namespace CodeDigest {

// The binary digests of `bytes`: 20 and 32 bytes.
std::string sha1(std::string_view bytes);
std::string sha256(std::string_view bytes);

// The SHA-1 and SHA-256 of the whole file at `path` inside the bundle of `files`, read as
// signing reads it (no link followed) in chunks whatever its size, each spent from the check's
// budget; nothing when it is no regular file reached so, cannot be read to its end or the
// budget ran out first.
std::optional<std::string> sha1OfFile(const BundleFiles& files, const std::string& path);
std::optional<std::string> sha256OfFile(const BundleFiles& files, const std::string& path);

// A digest as lower-case hexadecimal digits, two a byte.
std::string hex(std::string_view digest);

} // namespace CodeDigest

#endif // KELVOR_CHECKER_SIGNING_CODEDIGEST_H
