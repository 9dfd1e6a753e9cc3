/*
 * Names the processors a file is built for from its first 1024 bytes, trying ELF first and Mach-O
 * second. The names are plain strings that serve both as display text and as the key by which two
 * files are compared, so a changed spelling changes what matches. A file that is missing, too
 * short or of another format ends up with no architectures, which matches nothing and is described
 * as "unknown".
 */
#include "ExecutableArch.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace {

std::string readPrefix(const std::string& path, size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    // A file that cannot be opened gives a count of 0 and so an empty string; a short one is cut
    // to what was read. The parsers rely on that size for their bounds.
    in.read(&bytes[0], static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Does not check bounds: callers make sure that `at + width` lies within `bytes`. Little-endian b7
// 00 is taken from the last byte back, 00 then b7, giving 183 (aarch64). The unsigned char cast
// keeps bytes from 0x80 up from being sign-extended.
uint32_t readUint(const std::string& bytes, size_t at, size_t width, bool bigEndian) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        const uint32_t byte =
            static_cast<unsigned char>(bytes[at + (bigEndian ? i : width - 1 - i)]);
        value = (value << 8) | byte;
    }
    return value;
}

std::string elfMachineName(uint32_t machine) {
    switch (machine) {
    case 3:
        return "x86";
    case 40:
        return "arm";
    case 62:
        return "x86-64";
    case 183:
        return "aarch64";
    case 243:
        return "riscv";
    default:
        // The number stays in the name, so two files for the same unlisted machine still match.
        return "machine " + std::to_string(machine);
    }
}

std::string machoCpuName(uint32_t cpuType) {
    switch (cpuType) {
    case 7:
        return "i386";
    // The 64-bit types are the 32-bit ones with 0x01000000 added. The subtype is not read, so
    // arm64e is named arm64 too.
    case 0x01000007:
        return "x86_64";
    case 12:
        return "arm";
    case 0x0100000c:
        return "arm64";
    default:
        return "cpu type " + std::to_string(cpuType);
    }
}

// e_ident: class at 4 (1: 32-bit, 2: 64-bit), data at 5 (1: little, 2: big); e_machine at 18.
bool readElf(const std::string& h, std::vector<std::string>& out) {
    // 20 bytes reach just past e_machine. The literal is split because E is a hex digit and would
    // otherwise join the \x7f escape.
    if (h.size() < 20 || h.compare(0, 4,
                                   "\x7f"
                                   "ELF") != 0) {
        return false;
    }
    const bool bigEndian = h[5] == 2;
    const std::string bits = h[4] == 2 ? "64-bit" : "32-bit";
    out.push_back("ELF " + bits + " " + elfMachineName(readUint(h, 18, 2, bigEndian)));
    return true;
}

// A thin file names its CPU right after the magic; a universal one lists its slices.
bool readMachO(const std::string& h, std::vector<std::string>& out) {
    if (h.size() < 8) {
        return false;
    }
    const uint32_t magicBig = readUint(h, 0, 4, true);
    if (magicBig == 0xfeedface || magicBig == 0xfeedfacf) {
        out.push_back("Mach-O " + machoCpuName(readUint(h, 4, 4, true)));
        return true;
    }
    // The magic is read as big-endian, so a swapped value means a little-endian file, whose CPU
    // type has to be read in that order.
    if (magicBig == 0xcefaedfe || magicBig == 0xcffaedfe) {
        out.push_back("Mach-O " + machoCpuName(readUint(h, 4, 4, false)));
        return true;
    }
    if (magicBig != 0xcafebabe && magicBig != 0xcafebabf) {
        return false;
    }
    // The same magic starts a Java class file; its "count" (a version) is far larger.
    const uint32_t count = readUint(h, 4, 4, true);
    // Sizes of the 32-bit and 64-bit slice entries, both of which start with the CPU type. Sixteen
    // entries of 32 bytes after the 8-byte header end at 520, within the prefix read. A class file
    // of major version 52 gives a count of at least 52 and is turned away.
    const size_t entrySize = magicBig == 0xcafebabe ? 20 : 32;
    if (count == 0 || count > 16 || h.size() < 8 + count * entrySize) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        out.push_back("Mach-O " + machoCpuName(readUint(h, 8 + i * entrySize, 4, true)));
    }
    return true;
}

} // namespace

ExecutableArch ExecutableArch::read(const std::string& path) {
    const std::string header = readPrefix(path, 1024);
    ExecutableArch result;
    if (!readElf(header, result.architectures)) {
        readMachO(header, result.architectures);
    }
    return result;
}

bool ExecutableArch::sharesArchitectureWith(const ExecutableArch& other) const {
    return sliceMatching(other).has_value();
}

std::optional<std::string> ExecutableArch::sliceMatching(const ExecutableArch& launcher) const {
    // The first match in this file's order wins, not in the launcher's. ELF and Mach-O names never
    // match, as each carries its format.
    const auto match =
        std::find_first_of(architectures.begin(), architectures.end(),
                           launcher.architectures.begin(), launcher.architectures.end());
    if (match == architectures.end()) {
        return std::nullopt;
    }
    return *match;
}

std::string ExecutableArch::describe() const {
    if (architectures.empty()) {
        return "unknown";
    }
    std::string text = architectures[0];
    for (size_t i = 1; i < architectures.size(); ++i) {
        text += ", " + architectures[i];
    }
    return text;
}
