/*
 * Offsets and sizes are compared with the bytes that remain rather than added up, so huge values
 * from a file cannot wrap around a check. A child made by sub is cut from its parent's window and
 * can only narrow it.
 */
#include "checker/formats/BinaryBytes.h"

BinaryBytes::BinaryBytes(std::string_view bytes, uint64_t offset, uint64_t size, bool bigEndian)
    : big(bigEndian) {
    if (offset > bytes.size() || size > bytes.size() - offset) {
        throw OutOfBounds();
    }
    window = bytes.substr(offset, size);
}

uint64_t BinaryBytes::uint(uint64_t at, unsigned width) const {
    if (width == 0 || width > 8 || at > window.size() || width > window.size() - at) {
        throw OutOfBounds();
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        // Takes the most significant byte first in either order: little-endian 34 12 with width 2
        // reads index 1, then 0, giving 0x1234.
        const unsigned char byte =
            static_cast<unsigned char>(window[at + (big ? i : width - 1 - i)]);
        value = (value << 8) | byte;
    }
    return value;
}

BinaryBytes BinaryBytes::sub(uint64_t at, uint64_t size) const {
    return BinaryBytes(window, at, size, big);
}

std::string_view BinaryBytes::cString(uint64_t at) const {
    if (at >= window.size()) {
        throw OutOfBounds();
    }
    const size_t end = window.find('\0', at);
    if (end == std::string_view::npos) {
        throw OutOfBounds();
    }
    return window.substr(at, end - at);
}

uint64_t BinaryBytes::uleb128(uint64_t& at) const {
    uint64_t value = 0;
    // Low seven bits come first, so 80 01 gives 128. Shift 63 admits a tenth byte at most.
    for (unsigned shift = 0; shift < 64; shift += 7) {
        const uint64_t byte = uint(at++, 1);
        value |= (byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    throw OutOfBounds();
}
