// Mach-O: a thin file names its CPU in its header and points to its export trie from the load
// command LC_DYLD_INFO(_ONLY) or LC_DYLD_EXPORTS_TRIE; a universal file lists its slices, each
// a thin file at an offset of its own.
#include <set>

#include "BinaryBytes.h"
#include "ExecutableArch.h"

namespace {

const uint64_t lcDyldInfo = 0x22;
const uint64_t lcDyldInfoOnly = 0x80000022;
const uint64_t lcDyldExportsTrie = 0x80000033;
// Bounds of a trie walk: no real library comes near them, a hostile one stops there.
const size_t maxTrieNodes = 1 << 16;
const size_t maxNameLength = 4096;
const unsigned maxTrieDepth = 256;

const ExecutableFormats::CodeName machoCpus[] = {
    {7, "i386"},
    {0x01000007, "x86_64"},
    {12, "arm"},
    {0x0100000c, "arm64"},
};

std::string machoCpuName(uint64_t cpuType) {
    return ExecutableFormats::nameOf(machoCpus, cpuType, "cpu type");
}

// Walks the trie depth first from the node at `node`, the edges so far spelling `prefix`.
// A node reached twice (a cycle, or a shared child) is walked once.
void walkTrie(const BinaryBytes& trie, uint64_t node, const std::string& prefix, unsigned depth,
              std::set<uint64_t>& seen, std::vector<std::string>& out) {
    if (depth > maxTrieDepth || !seen.insert(node).second || seen.size() > maxTrieNodes) {
        return;
    }
    uint64_t at = node;
    const uint64_t terminalSize = trie.uleb128(at);
    if (terminalSize > 0) {
        out.push_back(prefix);
    }
    at += terminalSize;
    const uint64_t children = trie.uint(at++, 1);
    for (uint64_t i = 0; i < children; ++i) {
        const std::string edge = trie.cString(at);
        at += edge.size() + 1;
        const uint64_t child = trie.uleb128(at);
        if (prefix.size() + edge.size() <= maxNameLength) {
            walkTrie(trie, child, prefix + edge, depth + 1, seen, out);
        }
    }
}

// The export trie's place in the file: the offset and size fields of its load command.
bool findTrie(const BinaryBytes& file, uint64_t headerSize, uint64_t& offset, uint64_t& size) {
    const uint64_t commands = file.uint(16, 4);
    uint64_t at = headerSize;
    for (uint64_t i = 0; i < commands; ++i) {
        const uint64_t cmd = file.uint(at, 4);
        const uint64_t cmdSize = file.uint(at + 4, 4);
        if (cmd == lcDyldInfo || cmd == lcDyldInfoOnly) {
            offset = file.uint(at + 40, 4);
            size = file.uint(at + 44, 4);
            return true;
        }
        if (cmd == lcDyldExportsTrie) {
            offset = file.uint(at + 8, 4);
            size = file.uint(at + 12, 4);
            return true;
        }
        if (cmdSize < 8) {
            break;
        }
        at += cmdSize;
    }
    return false;
}

std::vector<std::string> readExports(const BinaryBytes& file, uint64_t headerSize) {
    std::vector<std::string> exports;
    try {
        uint64_t offset = 0;
        uint64_t size = 0;
        if (findTrie(file, headerSize, offset, size) && size > 0) {
            std::set<uint64_t> seen;
            walkTrie(file.sub(offset, size), 0, "", 0, seen, exports);
        }
    } catch (const BinaryBytes::OutOfBounds&) {
        exports.clear(); // a damaged trie exports nothing the loader could rely on
    }
    return exports;
}

// A thin file: the magic in either byte order, 32 or 64 bits.
bool readThin(const BinaryBytes& file, std::vector<ExecutableArch::Slice>& out) {
    if (file.size() < 28) {
        return false;
    }
    const uint64_t magic = file.uint(0, 4);
    const bool wide = magic == 0xfeedfacf || magic == 0xcffaedfe;
    if (!wide && magic != 0xfeedface && magic != 0xcefaedfe) {
        return false;
    }
    const BinaryBytes ordered(file.bytes(), magic == 0xfeedface || magic == 0xfeedfacf);
    ExecutableArch::Slice slice;
    slice.macho = true;
    slice.architecture = "Mach-O " + machoCpuName(ordered.uint(4, 4));
    slice.exports = readExports(ordered, wide ? 32 : 28);
    out.push_back(std::move(slice));
    return true;
}

// A universal file: big-endian headers, 20-byte entries (32-bit offsets) or 32-byte ones.
// The same magic starts a Java class file, whose "count" (its version) is far larger.
bool readUniversal(const BinaryBytes& file, std::vector<ExecutableArch::Slice>& out) {
    const uint64_t magic = file.uint(0, 4);
    const uint64_t count = file.uint(4, 4);
    const uint64_t entrySize = magic == 0xcafebabe ? 20 : 32;
    const unsigned width = magic == 0xcafebabe ? 4 : 8;
    if (count == 0 || count > 16 || file.size() < 8 + count * entrySize) {
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const BinaryBytes entry = file.sub(8 + i * entrySize, entrySize);
        const std::string cpu = "Mach-O " + machoCpuName(entry.uint(0, 4));
        const size_t before = out.size();
        try {
            readThin(file.sub(entry.uint(8, width), entry.uint(8 + width, width)), out);
        } catch (const BinaryBytes::OutOfBounds&) {
        }
        if (out.size() > before && out.back().architecture == cpu) {
            continue;
        }
        // The table's word stands for a slice that cannot be read or disagrees with it.
        out.resize(before);
        ExecutableArch::Slice unreadable;
        unreadable.macho = true;
        unreadable.architecture = cpu;
        out.push_back(std::move(unreadable));
    }
    return true;
}

} // namespace

namespace ExecutableFormats {

bool readMachO(std::string_view bytes, std::vector<ExecutableArch::Slice>& out) {
    if (bytes.size() < 8) {
        return false;
    }
    const BinaryBytes file(bytes, true);
    const uint64_t magic = file.uint(0, 4);
    if (magic == 0xcafebabe || magic == 0xcafebabf) {
        return readUniversal(file, out);
    }
    return readThin(file, out);
}

} // namespace ExecutableFormats
