// Where a thin 64-bit Mach-O file keeps its header padding and its code signature, read from
// the file's bytes: objdump prints neither the signature's code directory nor the room left
// after the load commands. For tests that check that a signature still covers the file after
// the build rewrote it.
#ifndef MACHOSIGNATURELAYOUT_H
#define MACHOSIGNATURELAYOUT_H

#include <cstdint>
#include <optional>
#include <string>

struct MachOSignatureLayout {
    uint64_t loadCommandsEnd = 0;    // the mach header and its load commands
    uint64_t firstSectionOffset = 0; // the lowest file offset of a section with contents
    uint64_t linkeditEnd = 0;        // where the __LINKEDIT segment's file contents end
    // LC_CODE_SIGNATURE's data, and the code limit of the code directory found in it: the
    // signature hashes the file's first codeLimit bytes.
    struct Signature {
        uint32_t dataOffset = 0;
        uint32_t dataSize = 0;
        uint32_t codeLimit = 0;
    };
    std::optional<Signature> signature;

    // Throws std::runtime_error when `bytes` is no thin little-endian 64-bit Mach-O file, or a
    // load command or the signature's blobs reach past its end.
    static MachOSignatureLayout read(const std::string& bytes);
};

#endif // MACHOSIGNATURELAYOUT_H
