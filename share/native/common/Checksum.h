// Small hashes of the launcher's own: short names for paths and fingerprints, and a checksum
// that tells a whole file from one that was cut short or damaged since. Neither resists
// someone who wants a collision; they are for telling apart, not for security.
#ifndef KELVOR_COMMON_CHECKSUM_H
#define KELVOR_COMMON_CHECKSUM_H

#include <cstdint>
#include <optional>
#include <string>

#include "common/Descriptor.h"

namespace Checksum {

// FNV-1a over the bytes, 64 bits.
uint64_t fnv1a(const std::string& bytes);

// A 64-bit checksum of the file's whole content and length: four interleaved multiply-xor
// lanes over 8-byte words, so that megabytes take well under a millisecond. Read through
// FileReader, whatever the size, without following a link. Nothing when the path is no
// regular file or cannot be read to its end.
std::optional<uint64_t> ofFile(const std::string& path);

// The same checksum of `file`, held open by the caller; `path` names it in messages.
std::optional<uint64_t> ofFile(const Descriptor& file, const std::string& path);

// The same checksum of bytes in memory: for texts far longer than FNV-1a is quick for.
uint64_t ofBytes(const std::string& bytes);

// `value` as `digits` lower-case hexadecimal digits, its low ones (1 to 16).
std::string hex(uint64_t value, int digits);

} // namespace Checksum

#endif // KELVOR_COMMON_CHECKSUM_H
