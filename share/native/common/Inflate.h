// A small raw-DEFLATE (RFC 1951) decoder of the launcher's own, for the few compressed bytes it
// reads (a JAR's manifest): stored, fixed and dynamic Huffman blocks, no zlib or gzip wrapper.
// Made for untrusted input: every code, length and distance is checked, the output is bounded
// by the caller, nothing is read or written out of bounds, and every step consumes input, so
// no input makes it loop for ever. Not fast (it decodes a bit at a time), and need not be.
#ifndef KELVOR_COMMON_INFLATE_H
#define KELVOR_COMMON_INFLATE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Inflate {

// Decodes the raw DEFLATE stream at the start of `input` up to and including its final block;
// bytes after that block are ignored. Nothing when the stream is damaged or cut short, or when
// it would decode to more than `maxOutput` bytes; then `failure`, when given, says why.
std::optional<std::string> inflate(std::string_view input, size_t maxOutput,
                                   std::string* failure = nullptr);

} // namespace Inflate

#endif // KELVOR_COMMON_INFLATE_H
