// A reader of the launcher data block of its own, for the tests and the fuzz target: an
// independent check of the layout that the launcher writes. It knows the layout as documented
// (a header of 40 bytes: the library path's pointer at 0, argCount at 8, envCount at 12 and the
// pointers to the three arrays at 16, 24 and 32; then every piece packed, nothing aligned) and
// reads the bytes with memcpy alone, never through the launcher's struct or its own reader.
#ifndef LAUNCHERDATABLOCK_H
#define LAUNCHERDATABLOCK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A block as its bytes say it is, every pointer turned into an offset inside the block.
struct LauncherDataBlock {
    size_t libPath = 0;
    int32_t argCount = 0;
    int32_t envCount = 0;
    size_t args = 0;
    size_t envNames = 0;
    size_t envValues = 0;
    std::vector<size_t> argAt, nameAt, valueAt; // offsets of the texts
    std::string libPathText;
    std::vector<std::string> argTexts, nameTexts, valueTexts;
    bool argsEndWithNull = false;
    // What the bytes get wrong: a pointer outside the block, a null pointer where a text or an
    // array must be, a piece that runs past the block's end. Empty for a sound block.
    std::vector<std::string> problems;
};

// Reads the `size` bytes at `block`; never reads outside them.
LauncherDataBlock readLauncherDataBlock(const void* block, size_t size);

// Where the packed layout puts each piece of a block of these texts, each text taken whole with
// its zero byte (a text may hold zero bytes of its own), and the block's size.
struct PackedLayout {
    size_t libPath = 0;
    size_t args = 0;
    size_t envNames = 0;
    size_t envValues = 0;
    std::vector<size_t> argAt, nameAt, valueAt;
    size_t size = 0;
};
PackedLayout packedLayout(const std::string& libPath, const std::vector<std::string>& args,
                          const std::vector<std::string>& names,
                          const std::vector<std::string>& values);

// Whether the `size` bytes at `block` hold `text` and a zero byte at `offset`.
bool holdsText(const void* block, size_t size, size_t offset, const std::string& text);

#endif // LAUNCHERDATABLOCK_H
