// DEFLATE streams for the tests of the decoder and of the JARs that hold them: a writer of
// bits as DEFLATE packs them, a fixed-Huffman encoder of literals, and a stream that zlib made.
#ifndef DEFLATESTREAMS_H
#define DEFLATESTREAMS_H

#include <cstdint>
#include <string>

namespace DeflateStreams {

// Bits least significant first, as DEFLATE packs them; Huffman codes most significant first.
class BitWriter {
public:
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            buffer |= ((value >> i) & 1) << filled;
            if (++filled == 8) {
                flush();
            }
        }
    }
    void code(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            bits((value >> i) & 1, 1);
        }
    }
    std::string finish() {
        if (filled != 0) {
            flush();
        }
        return bytes;
    }

private:
    void flush() {
        bytes.push_back(static_cast<char>(buffer));
        buffer = 0;
        filled = 0;
    }
    std::string bytes;
    uint32_t buffer = 0;
    int filled = 0;
};

// The fixed Huffman code of a literal/length symbol (RFC 1951, 3.2.6).
void fixedCode(BitWriter& out, int symbol);

// `text` as one final fixed-Huffman block of literals: a real deflate stream, made here.
std::string fixedLiterals(const std::string& text);

// Sixty Class-Path lines: a manifest of sorts, whose last Class-Path line counts.
std::string dynamicText();
// dynamicText() as Python's zlib 1.2.13 deflated it (compressobj with wbits -15): 272 bytes,
// whose first block is of type 2 (dynamic Huffman codes).
std::string dynamicStream();

} // namespace DeflateStreams

#endif // DEFLATESTREAMS_H
