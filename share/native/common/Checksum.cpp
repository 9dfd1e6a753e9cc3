#include "common/Checksum.h"

#include <cstring>

#include "common/FileReader.h"

namespace Checksum {

namespace {

const uint64_t fnvOffset = 0xcbf29ce484222325ULL;
const uint64_t fnvPrime = 0x100000001b3ULL;
// Odd, so each lane's step is a bijection: one changed word always changes its lane.
const uint64_t lanePrime = 0x9e3779b97f4a7c15ULL;
const size_t laneCount = 4;
const size_t blockSize = laneCount * sizeof(uint64_t);

uint64_t fnv1aStep(uint64_t hash, const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i != size; ++i) {
        hash = (hash ^ bytes[i]) * fnvPrime;
    }
    return hash;
}

// Feeds whole blocks to the lanes and the bytes of a last partial block to the first lane.
class LaneHasher {
public:
    // `size` is a multiple of blockSize for every call but the last.
    void update(const char* data, size_t size) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
        size_t offset = 0;
        for (; offset + blockSize <= size; offset += blockSize) {
            for (size_t lane = 0; lane != laneCount; ++lane) {
                uint64_t word;
                // Copied rather than read through a cast pointer, because the data need not be
                // aligned for a 64-bit word.
                std::memcpy(&word, bytes + offset + lane * sizeof(word), sizeof(word));
                lanes[lane] = (lanes[lane] ^ word) * lanePrime;
            }
        }
        // Of 70 bytes, two blocks take 64 and the last 6 go in here; after whole blocks only, this
        // leaves the lane unchanged.
        lanes[0] = fnv1aStep(lanes[0], bytes + offset, size - offset);
        length += size;
    }

    uint64_t value() const {
        uint64_t hash =
            fnv1aStep(fnvOffset, reinterpret_cast<const unsigned char*>(lanes), sizeof(lanes));
        return fnv1aStep(hash, reinterpret_cast<const unsigned char*>(&length), sizeof(length));
    }

private:
    uint64_t lanes[laneCount] = {fnvOffset, fnvOffset + 1, fnvOffset + 2, fnvOffset + 3};
    uint64_t length = 0;
};

} // namespace

uint64_t fnv1a(const std::string& bytes) {
    return fnv1aStep(fnvOffset, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

uint64_t ofBytes(const std::string& bytes) {
    LaneHasher hasher;
    hasher.update(bytes.data(), bytes.size());
    return hasher.value();
}

std::optional<uint64_t> ofFile(const std::string& path) {
    Descriptor file;
    if (FileReader::openRegular(path, file, FileReader::NO_LINKS).failed()) {
        return std::nullopt;
    }
    return ofFile(file, path);
}

std::optional<uint64_t> ofFile(const Descriptor& file, const std::string& path) {
    LaneHasher hasher;
    const FileReader::Result read = FileReader::readChunks(
        file, path, [&hasher](const char* data, size_t size) { hasher.update(data, size); });
    return read.ok() ? std::optional<uint64_t>(hasher.value()) : std::nullopt;
}

std::string hex(uint64_t value, int digits) {
    static const char hexDigits[] = "0123456789abcdef";
    std::string text(static_cast<size_t>(digits), '0');
    // Fills from the right, four bits a turn: 0x1a2b with 3 digits gives "a2b".
    for (int i = digits - 1; i >= 0; --i, value >>= 4) {
        text[static_cast<size_t>(i)] = hexDigits[value & 0xf];
    }
    return text;
}

} // namespace Checksum
