// Canonical Huffman codes decoded a bit at a time from counts of code lengths, as Mark Adler's
// puff does: no lookup tables to size or overrun. Each symbol takes at least one bit of input
// and each block at least three, and a stream read past its end fails, so decoding ends; the
// output grows only through checked appends.
#include "common/Inflate.h"

#include <cstdint>

namespace Inflate {

namespace {

const int maxBits = 15;          // the longest code
const int maxLengthCodes = 286;  // literal/length codes a dynamic block may define
const int maxDistanceCodes = 30; // distance codes a dynamic block may define
const int fixedLengthCodes = 288;

// Why decoding stopped early, thrown from inside and caught at the top.
struct Damaged {
    const char* why;
};

// A canonical Huffman code: how many codes each length has, and the symbols in code order.
struct Huffman {
    short count[maxBits + 1];
    short symbol[fixedLengthCodes];
};

// Makes `code` from the code lengths of `n` symbols (n <= fixedLengthCodes). Returns 0 for a
// complete code, a positive number for an incomplete one (codes left unused) and a negative
// one for an over-subscribed one (no valid code). All lengths zero is complete, but decodes
// nothing.
int construct(Huffman& code, const short* lengths, int n) {
    for (short& count : code.count) {
        count = 0;
    }
    for (int symbol = 0; symbol < n; ++symbol) {
        ++code.count[lengths[symbol]];
    }
    if (code.count[0] == n) {
        return 0;
    }
    int left = 1;
    for (int length = 1; length <= maxBits; ++length) {
        left <<= 1;
        left -= code.count[length];
        if (left < 0) {
            return left;
        }
    }
    short offsets[maxBits + 1];
    offsets[1] = 0;
    for (int length = 1; length < maxBits; ++length) {
        offsets[length + 1] = static_cast<short>(offsets[length] + code.count[length]);
    }
    for (int symbol = 0; symbol < n; ++symbol) {
        if (lengths[symbol] != 0) {
            code.symbol[offsets[lengths[symbol]]++] = static_cast<short>(symbol);
        }
    }
    return left;
}

const short lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const short lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned short distanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const short distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

class Decoder {
public:
    Decoder(std::string_view input, size_t maxOutput) : input(input), maxOutput(maxOutput) {}

    std::string run() {
        bool last = false;
        while (!last) {
            last = bits(1) == 1;
            switch (bits(2)) {
            case 0:
                stored();
                break;
            case 1:
                fixed();
                break;
            case 2:
                dynamic();
                break;
            default:
                throw Damaged{"invalid block type"};
            }
        }
        return std::move(output);
    }

private:
    // The next `n` bits (n <= 16), least significant first.
    unsigned bits(int n) {
        while (bitCount < n) {
            if (position == input.size()) {
                throw Damaged{"the stream is cut short"};
            }
            bitBuffer |= static_cast<uint32_t>(static_cast<unsigned char>(input[position++]))
                         << bitCount;
            bitCount += 8;
        }
        const unsigned value = bitBuffer & ((uint32_t(1) << n) - 1);
        bitBuffer >>= n;
        bitCount -= n;
        return value;
    }

    void put(char byte) {
        if (output.size() >= maxOutput) {
            throw Damaged{"the output would be larger than the maximum"};
        }
        output.push_back(byte);
    }

    void stored() {
        // The rest of the current byte is padding; whole bytes follow.
        bitBuffer = 0;
        bitCount = 0;
        if (input.size() - position < 4) {
            throw Damaged{"the stream is cut short"};
        }
        const auto byte = [this](size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(input[position + at]));
        };
        const unsigned length = byte(0) | (byte(1) << 8);
        const unsigned complement = byte(2) | (byte(3) << 8);
        position += 4;
        if (length != (~complement & 0xffffu)) {
            throw Damaged{"a stored block's length does not match its complement"};
        }
        if (input.size() - position < length) {
            throw Damaged{"the stream is cut short"};
        }
        if (maxOutput - output.size() < length) {
            throw Damaged{"the output would be larger than the maximum"};
        }
        output.append(input.data() + position, length);
        position += length;
    }

    int decode(const Huffman& code) {
        int value = 0; // the bits read so far, as a code of the current length
        int first = 0; // the first code of the current length
        int index = 0; // the index of that code's symbol
        for (int length = 1; length <= maxBits; ++length) {
            value |= static_cast<int>(bits(1));
            const int count = code.count[length];
            if (value - count < first) {
                return code.symbol[index + (value - first)];
            }
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        throw Damaged{"a code that the block does not define"};
    }

    void codes(const Huffman& lengths, const Huffman& distances) {
        for (;;) {
            int symbol = decode(lengths);
            if (symbol < 256) {
                put(static_cast<char>(symbol));
                continue;
            }
            if (symbol == 256) {
                return;
            }
            symbol -= 257;
            if (symbol >= 29) {
                throw Damaged{"an invalid length code"};
            }
            const size_t length = lengthBase[symbol] + bits(lengthExtra[symbol]);
            const int distanceSymbol = decode(distances);
            if (distanceSymbol >= maxDistanceCodes) {
                throw Damaged{"an invalid distance code"};
            }
            const size_t distance =
                distanceBase[distanceSymbol] + bits(distanceExtra[distanceSymbol]);
            if (distance > output.size()) {
                throw Damaged{"a distance back before the start of the output"};
            }
            if (maxOutput - output.size() < length) {
                throw Damaged{"the output would be larger than the maximum"};
            }
            // Byte by byte: the copy may overlap what it makes.
            for (size_t i = 0; i < length; ++i) {
                output.push_back(output[output.size() - distance]);
            }
        }
    }

    void fixed() {
        static const struct Fixed {
            Huffman lengths, distances;
            Fixed() {
                short codeLengths[fixedLengthCodes];
                int symbol = 0;
                for (; symbol < 144; ++symbol) {
                    codeLengths[symbol] = 8;
                }
                for (; symbol < 256; ++symbol) {
                    codeLengths[symbol] = 9;
                }
                for (; symbol < 280; ++symbol) {
                    codeLengths[symbol] = 7;
                }
                for (; symbol < fixedLengthCodes; ++symbol) {
                    codeLengths[symbol] = 8;
                }
                construct(lengths, codeLengths, fixedLengthCodes);
                for (symbol = 0; symbol < maxDistanceCodes; ++symbol) {
                    codeLengths[symbol] = 5;
                }
                construct(distances, codeLengths, maxDistanceCodes);
            }
        } tables;
        codes(tables.lengths, tables.distances);
    }

    void dynamic() {
        static const short order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
        const int lengthCount = static_cast<int>(bits(5)) + 257;
        const int distanceCount = static_cast<int>(bits(5)) + 1;
        const int codeLengthCount = static_cast<int>(bits(4)) + 4;
        if (lengthCount > maxLengthCodes || distanceCount > maxDistanceCodes) {
            throw Damaged{"too many length or distance codes"};
        }
        short codeLengthLengths[19] = {};
        for (int i = 0; i < codeLengthCount; ++i) {
            codeLengthLengths[order[i]] = static_cast<short>(bits(3));
        }
        // The code of the code lengths must be complete.
        Huffman lengthsCode;
        if (construct(lengthsCode, codeLengthLengths, 19) != 0) {
            throw Damaged{"an incomplete or over-subscribed code-length code"};
        }
        const int total = lengthCount + distanceCount;
        short codeLengths[maxLengthCodes + maxDistanceCodes] = {};
        for (int index = 0; index < total;) {
            const int symbol = decode(lengthsCode);
            if (symbol < 16) {
                codeLengths[index++] = static_cast<short>(symbol);
                continue;
            }
            short repeated = 0;
            int times = 0;
            if (symbol == 16) {
                if (index == 0) {
                    throw Damaged{"a repeat with no length before it"};
                }
                repeated = codeLengths[index - 1];
                times = 3 + static_cast<int>(bits(2));
            } else if (symbol == 17) {
                times = 3 + static_cast<int>(bits(3));
            } else {
                times = 11 + static_cast<int>(bits(7));
            }
            if (index + times > total) {
                throw Damaged{"code lengths repeated past their end"};
            }
            while (times-- > 0) {
                codeLengths[index++] = repeated;
            }
        }
        if (codeLengths[256] == 0) {
            throw Damaged{"no code for the end of the block"};
        }
        // An incomplete code is allowed only when it is a single code of one bit.
        Huffman lengths;
        Huffman distances;
        int left = construct(lengths, codeLengths, lengthCount);
        if (left < 0 || (left > 0 && lengthCount != lengths.count[0] + lengths.count[1])) {
            throw Damaged{"an incomplete or over-subscribed literal/length code"};
        }
        left = construct(distances, codeLengths + lengthCount, distanceCount);
        if (left < 0 || (left > 0 && distanceCount != distances.count[0] + distances.count[1])) {
            throw Damaged{"an incomplete or over-subscribed distance code"};
        }
        codes(lengths, distances);
    }

    const std::string_view input;
    const size_t maxOutput;
    size_t position = 0;
    uint32_t bitBuffer = 0;
    int bitCount = 0;
    std::string output;
};

} // namespace

std::optional<std::string> inflate(std::string_view input, size_t maxOutput, std::string* failure) {
    try {
        return Decoder(input, maxOutput).run();
    } catch (const Damaged& damaged) {
        if (failure) {
            *failure = damaged.why;
        }
        return std::nullopt;
    }
}

} // namespace Inflate
