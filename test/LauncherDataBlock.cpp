/*
 * Turns a block of raw bytes back into offsets and texts, and separately works out where packed
 * pieces ought to lie, so that a test can compare the two. The header is read first, since its
 * pointers and counts steer the reads of the arrays and texts. A failed check adds a line to
 * `problems` and yields a zero, false or empty result, so one pass can report several faults. The
 * layout calculation touches no block; it adds up lengths in the order path, arguments, names,
 * values.
 */
#include "LauncherDataBlock.h"

#include <cstring>

namespace {

const size_t headerSize = 40;
const size_t pointerSize = sizeof(char*);

class Reader {
public:
    Reader(const void* block, size_t size, std::vector<std::string>& problems)
        : bytes(static_cast<const unsigned char*>(block)), size(size), problems(problems) {}

    int32_t int32At(size_t offset) const {
        int32_t value = 0;
        if (inside(offset, sizeof(value))) {
            std::memcpy(&value, bytes + offset, sizeof(value));
        }
        return value;
    }

    // Whether the pointer stored at `offset` is null; a pointer that cannot be read counts as
    // not null.
    bool nullAt(size_t offset) const {
        const unsigned char* p = nullptr;
        if (!inside(offset, sizeof(p))) {
            return false;
        }
        std::memcpy(&p, bytes + offset, sizeof(p));
        return p == nullptr;
    }

    // The offset that the pointer stored at `offset` points at, which must lie in [0, size].
    size_t pointerAt(size_t offset) const {
        const unsigned char* p = nullptr;
        if (inside(offset, sizeof(p))) {
            // memcpy, because a packed array may be unaligned: behind a 33-byte path the first one
            // starts at offset 74, no multiple of 8.
            std::memcpy(&p, bytes + offset, sizeof(p));
        }
        const uintptr_t target = reinterpret_cast<uintptr_t>(p);
        const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
        if (!p) {
            problems.push_back("null pointer at offset " + std::to_string(offset));
            return 0;
        }
        // The lower bound comes first, so the subtraction cannot wrap. The end itself is accepted
        // because an array without entries may lie there, as both environment arrays do at offset
        // 49 of a 49-byte block.
        if (target < start || target - start > size) {
            problems.push_back("pointer at offset " + std::to_string(offset) +
                               " points outside the block");
            return 0;
        }
        return target - start;
    }

    // The zero-terminated text at `offset`; the zero byte must lie inside the block.
    std::string textAt(size_t offset) const {
        for (size_t end = offset; end < size; ++end) {
            if (!bytes[end]) {
                return std::string(reinterpret_cast<const char*>(bytes + offset), end - offset);
            }
        }
        problems.push_back("text at offset " + std::to_string(offset) + " runs past the block");
        return "";
    }

    bool inside(size_t offset, size_t n) const {
        // Written as a subtraction because offset + n could wrap. Zero bytes at offset == size
        // pass.
        if (offset > size || n > size - offset) {
            problems.push_back(std::to_string(n) + " bytes at offset " + std::to_string(offset) +
                               " lie outside the block");
            return false;
        }
        return true;
    }

    // The `count` texts of the pointer array at `array`.
    void readArray(size_t array, int32_t count, std::vector<size_t>& at,
                   std::vector<std::string>& texts) const {
        // A negative count must be turned away before the cast, which would make it huge. Checking
        // the whole array first keeps a corrupt count from driving the loop far past the block.
        if (count < 0 || !inside(array, pointerSize * static_cast<size_t>(count))) {
            return;
        }
        for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
            // Both vectors grow together, so texts[i] belongs to at[i] even after a bad pointer,
            // which gives offset 0.
            at.push_back(pointerAt(array + pointerSize * i));
            texts.push_back(textAt(at.back()));
        }
    }

private:
    const unsigned char* bytes;
    size_t size;
    // A reference, so the const methods can still add to the caller's list; that list must outlive
    // the reader.
    std::vector<std::string>& problems;
};

// Places `texts` one behind the other from `offset` on, after an array of `entries` pointers;
// returns where the array lies and moves `offset` behind the last text.
size_t place(size_t& offset, size_t entries, const std::vector<std::string>& texts,
             std::vector<size_t>& at) {
    const size_t array = offset;
    // `entries` may exceed the number of texts: four entries for three arguments at 74 put the
    // first text at 74 + 32 = 106.
    offset += pointerSize * entries;
    for (const std::string& text : texts) {
        at.push_back(offset);
        offset += text.size() + 1;
    }
    return array;
}

} // namespace

LauncherDataBlock readLauncherDataBlock(const void* block, size_t size) {
    LauncherDataBlock d;
    const Reader reader(block, size, d.problems);
    d.libPath = reader.pointerAt(0);
    d.argCount = reader.int32At(8);
    d.envCount = reader.int32At(12);
    d.args = reader.pointerAt(16);
    d.envNames = reader.pointerAt(24);
    d.envValues = reader.pointerAt(32);
    d.libPathText = reader.textAt(d.libPath);
    reader.readArray(d.args, d.argCount, d.argAt, d.argTexts);
    // A negative count has no closing entry to look at, so argsEndWithNull stays false.
    if (d.argCount >= 0) {
        d.argsEndWithNull = reader.nullAt(d.args + pointerSize * static_cast<size_t>(d.argCount));
    }
    reader.readArray(d.envNames, d.envCount, d.nameAt, d.nameTexts);
    reader.readArray(d.envValues, d.envCount, d.valueAt, d.valueTexts);
    return d;
}

PackedLayout packedLayout(const std::string& libPath, const std::vector<std::string>& args,
                          const std::vector<std::string>& names,
                          const std::vector<std::string>& values) {
    PackedLayout layout;
    layout.libPath = headerSize;
    size_t offset = headerSize + libPath.size() + 1;
    // The three calls share `offset` and must keep this order. Only the arguments get an extra
    // entry, for the closing null.
    layout.args = place(offset, args.size() + 1, args, layout.argAt);
    layout.envNames = place(offset, names.size(), names, layout.nameAt);
    layout.envValues = place(offset, values.size(), values, layout.valueAt);
    layout.size = offset;
    return layout;
}

bool holdsText(const void* block, size_t size, size_t offset, const std::string& text) {
    // The strict comparison leaves room for the zero byte: at offset 211 of 212 only an empty text
    // fits. memcmp also compares zero bytes within the text, where strcmp would stop.
    return offset <= size && text.size() < size - offset &&
           std::memcmp(static_cast<const unsigned char*>(block) + offset, text.c_str(),
                       text.size() + 1) == 0;
}
