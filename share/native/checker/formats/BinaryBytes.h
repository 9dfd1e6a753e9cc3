// Bounds-checked reads of an untrusted executable's bytes, shared by the ELF and Mach-O readers.
// Every read that would leave the window throws BinaryBytes::OutOfBounds, which the readers
// turn into "no such slice" or "no exports": a damaged file never reads past its end.
#ifndef KELVOR_CHECKER_FORMATS_BINARYBYTES_H
#define KELVOR_CHECKER_FORMATS_BINARYBYTES_H

#include <cstdint>
#include <string>
#include <string_view>

class BinaryBytes {
public:
    struct OutOfBounds {};

    // A window of `bytes` from `offset`, `size` bytes long, read in the given byte order.
    // Throws OutOfBounds when the window does not lie inside `bytes`.
    BinaryBytes(std::string_view bytes, uint64_t offset, uint64_t size, bool bigEndian);
    explicit BinaryBytes(std::string_view bytes, bool bigEndian = false)
        : BinaryBytes(bytes, 0, bytes.size(), bigEndian) {}

    uint64_t size() const { return window.size(); }
    std::string_view bytes() const { return window; }
    bool bigEndian() const { return big; }

    // The unsigned integer of `width` bytes (1 to 8) at `at`. Throws OutOfBounds.
    uint64_t uint(uint64_t at, unsigned width) const;
    // The window of `size` bytes at `at`, in the same byte order. Throws OutOfBounds.
    BinaryBytes sub(uint64_t at, uint64_t size) const;
    // The NUL-terminated text at `at`, without its NUL, as a view of the window. Throws
    // OutOfBounds when no NUL follows.
    std::string_view cString(uint64_t at) const;
    // The unsigned LEB128 number at `at`; `at` moves behind it. Throws OutOfBounds for one
    // that runs past the window or past 64 bits.
    uint64_t uleb128(uint64_t& at) const;

private:
    std::string_view window;
    bool big;
};

#endif // KELVOR_CHECKER_FORMATS_BINARYBYTES_H
