// The zip reading follows the JVM's own (java.util.zip.ZipFile): the end record is looked for
// backwards from the end of the file, a ZIP64 locator just before it is followed when its
// record agrees with the end record, and the central directory is taken to end where the
// (ZIP64) end record starts; the offsets the archive states then count from the directory's
// start less its stated offset, so that bytes prepended to the archive (a script before an
// executable JAR) move nothing. Nothing the file states is trusted before it is checked
// against what was read.
#include "applauncher/cds/JarIndex.h"

#include <cstdint>
#include <string_view>

#include "common/FileReader.h"
#include "common/Inflate.h"
#include "common/tstrings.h"

namespace JarIndex {

namespace {

const uint32_t endSignature = 0x06054b50;
const uint32_t zip64LocatorSignature = 0x07064b50;
const uint32_t zip64EndSignature = 0x06064b50;
const uint32_t centralSignature = 0x02014b50;
const uint32_t localSignature = 0x04034b50;
const size_t endSize = 22;
const size_t maxCommentSize = 0xffff;
const size_t zip64LocatorSize = 20;
const size_t zip64EndSize = 56;
const size_t centralSize = 46;
const size_t localSize = 30;
const uint32_t magic32 = 0xffffffff;
const uint16_t magic16 = 0xffff;
// Deflate grows incompressible data by 5 bytes in 65535; twice the manifest's bound is ample.
const size_t maxCompressedManifestBytes = 2 * maxManifestBytes;

// The little-endian number of `size` bytes at `at`, which the caller has checked lie inside.
uint64_t number(std::string_view bytes, size_t at, size_t size) {
    uint64_t value = 0;
    for (size_t i = size; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The file, read through FileReader, with its last bytes at hand (the end record lies there)
// and its size as it was when they were read.
class ZipFile {
public:
    explicit ZipFile(const std::string& path) : path(path) {
        std::string none;
        if (FileReader::readRange(path, 0, 0, none, size).failed()) {
            return;
        }
        const uint64_t tailSize = std::min<uint64_t>(size, endSize + maxCommentSize);
        uint64_t sizeNow = 0;
        const FileReader::Result read = FileReader::readRange(
            path, size - tailSize, static_cast<size_t>(tailSize), tail, sizeNow);
        if (read.failed() || sizeNow != size || tail.size() != tailSize) {
            tail.clear();
            return;
        }
        tailStart = size - tailSize;
        readable = true;
    }

    // Exactly `length` bytes from `offset`, from the tail when they lie there; nothing when the
    // file is shorter, cannot be read or changed its size.
    std::optional<std::string> read(uint64_t offset, uint64_t length) const {
        if (offset > size || length > size - offset) {
            return std::nullopt;
        }
        if (offset >= tailStart) {
            return tail.substr(static_cast<size_t>(offset - tailStart),
                               static_cast<size_t>(length));
        }
        std::string bytes;
        uint64_t sizeNow = 0;
        const FileReader::Result read =
            FileReader::readRange(path, offset, static_cast<size_t>(length), bytes, sizeNow);
        if (read.failed() || sizeNow != size || bytes.size() != length) {
            return std::nullopt;
        }
        return bytes;
    }

    const std::string path;
    uint64_t size = 0;
    std::string tail;
    uint64_t tailStart = 0;
    bool readable = false;
};

struct CentralDirectory {
    std::string bytes;
    // Where the offsets that the archive states count from: the number of bytes prepended.
    uint64_t archiveStart = 0;
};

// The central directory that the end record at `endAt` (an offset into the file's tail)
// describes, when it is consistent with the file.
std::optional<CentralDirectory> directoryOf(const ZipFile& file, size_t endAt) {
    const std::string_view tail = file.tail;
    const uint64_t entries = number(tail, endAt + 10, 2);
    uint64_t directorySize = number(tail, endAt + 12, 4);
    uint64_t directoryOffset = number(tail, endAt + 16, 4);
    uint64_t directoryEnd = file.tailStart + endAt;
    bool anyEntries = entries != 0;
    if (directoryEnd >= zip64LocatorSize) {
        const std::optional<std::string> locator =
            file.read(directoryEnd - zip64LocatorSize, zip64LocatorSize);
        if (locator && number(*locator, 0, 4) == zip64LocatorSignature) {
            const uint64_t zip64EndAt = number(*locator, 8, 8);
            const std::optional<std::string> zip64End =
                zip64EndAt <= directoryEnd - zip64LocatorSize ? file.read(zip64EndAt, zip64EndSize)
                                                              : std::nullopt;
            if (zip64End && number(*zip64End, 0, 4) == zip64EndSignature &&
                zip64EndAt + zip64EndSize <= directoryEnd - zip64LocatorSize) {
                const uint64_t entries64 = number(*zip64End, 32, 8);
                const uint64_t size64 = number(*zip64End, 40, 8);
                const uint64_t offset64 = number(*zip64End, 48, 8);
                // As the JVM does: the ZIP64 record counts only when it agrees with every
                // field of the end record that does not defer to it.
                if ((entries64 == entries || entries == magic16) &&
                    (size64 == directorySize || directorySize == magic32) &&
                    (offset64 == directoryOffset || directoryOffset == magic32)) {
                    directorySize = size64;
                    directoryOffset = offset64;
                    directoryEnd = zip64EndAt;
                    anyEntries = entries64 != 0;
                }
            }
        }
    }
    if (directorySize > maxCentralDirectoryBytes || directorySize > directoryEnd ||
        directoryEnd - directorySize < directoryOffset || (anyEntries && directorySize == 0)) {
        return std::nullopt;
    }
    const uint64_t directoryStart = directoryEnd - directorySize;
    std::optional<std::string> bytes = file.read(directoryStart, directorySize);
    if (!bytes ||
        (directorySize != 0 && (directorySize < 4 || number(*bytes, 0, 4) != centralSignature))) {
        return std::nullopt;
    }
    return CentralDirectory{std::move(*bytes), directoryStart - directoryOffset};
}

std::optional<CentralDirectory> findDirectory(const ZipFile& file) {
    if (!file.readable || file.tail.size() < endSize) {
        return std::nullopt;
    }
    const std::string_view tail = file.tail;
    // The last end record whose comment ends the file is the end record, whatever it leads to.
    for (size_t at = tail.size() - endSize + 1; at-- > 0;) {
        if (number(tail, at, 4) == endSignature &&
            at + endSize + number(tail, at + 20, 2) == tail.size()) {
            return directoryOf(file, at);
        }
    }
    // Bytes follow the archive: the last end record that leads to a central directory.
    for (size_t at = tail.size() - endSize + 1; at-- > 0;) {
        if (number(tail, at, 4) == endSignature &&
            at + endSize + number(tail, at + 20, 2) <= tail.size()) {
            if (std::optional<CentralDirectory> directory = directoryOf(file, at)) {
                return directory;
            }
        }
    }
    return std::nullopt;
}

// An entry of the central directory, its ZIP64 sizes and offset applied.
struct Entry {
    uint64_t flags = 0;
    uint64_t method = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
};

// The entry whose record starts at `at`, which holds `centralSize` bytes and the name, extra
// field and comment whose lengths it gives.
Entry entryAt(std::string_view directory, size_t at) {
    Entry entry;
    entry.flags = number(directory, at + 8, 2);
    entry.method = number(directory, at + 10, 2);
    entry.compressedSize = number(directory, at + 20, 4);
    entry.size = number(directory, at + 24, 4);
    entry.localOffset = number(directory, at + 42, 4);
    const size_t nameSize = static_cast<size_t>(number(directory, at + 28, 2));
    const size_t extraSize = static_cast<size_t>(number(directory, at + 30, 2));
    const std::string_view extra = directory.substr(at + centralSize + nameSize, extraSize);
    for (size_t field = 0; field + 4 <= extra.size();) {
        const uint64_t id = number(extra, field, 2);
        const size_t fieldSize = static_cast<size_t>(number(extra, field + 2, 2));
        if (fieldSize > extra.size() - field - 4) {
            break;
        }
        if (id == 0x0001) {
            // The ZIP64 values, in this order, of those that the record sets to all ones.
            size_t value = field + 4;
            const size_t valuesEnd = value + fieldSize;
            for (uint64_t* member : {&entry.size, &entry.compressedSize, &entry.localOffset}) {
                if (*member == magic32 && value + 8 <= valuesEnd) {
                    *member = number(extra, value, 8);
                    value += 8;
                }
            }
            break;
        }
        field += 4 + fieldSize;
    }
    return entry;
}

// The manifest's entry: named exactly META-INF/MANIFEST.MF, else the first named so in any case.
std::optional<Entry> manifestEntry(std::string_view directory) {
    static const std::string manifestName = "META-INF/MANIFEST.MF";
    std::optional<Entry> anyCase;
    for (size_t at = 0; directory.size() - at >= centralSize;) {
        if (number(directory, at, 4) != centralSignature) {
            break;
        }
        const size_t nameSize = static_cast<size_t>(number(directory, at + 28, 2));
        const size_t recordSize = centralSize + nameSize +
                                  static_cast<size_t>(number(directory, at + 30, 2)) +
                                  static_cast<size_t>(number(directory, at + 32, 2));
        if (recordSize > directory.size() - at) {
            break;
        }
        const std::string name(directory.substr(at + centralSize, nameSize));
        if (name == manifestName) {
            return entryAt(directory, at);
        }
        if (!anyCase && tstrings::equals(name, manifestName, tstrings::ANY_CASE)) {
            anyCase = entryAt(directory, at);
        }
        at += recordSize;
    }
    return anyCase;
}

std::optional<std::string> manifestOf(const std::string& jarPath) {
    const ZipFile file(jarPath);
    const std::optional<CentralDirectory> directory = findDirectory(file);
    if (!directory) {
        return std::nullopt;
    }
    const std::optional<Entry> entry = manifestEntry(directory->bytes);
    // Encrypted (flag bit 0) or too large: unreadable. A stored entry holds what it is.
    if (!entry || (entry->flags & 1) != 0 || entry->size > maxManifestBytes ||
        (entry->method != 0 && entry->method != 8) ||
        (entry->method == 0 && entry->compressedSize != entry->size) ||
        entry->compressedSize > maxCompressedManifestBytes ||
        entry->localOffset > file.size - directory->archiveStart) {
        return std::nullopt;
    }
    const uint64_t localAt = directory->archiveStart + entry->localOffset;
    const std::optional<std::string> local = file.read(localAt, localSize);
    if (!local || number(*local, 0, 4) != localSignature) {
        return std::nullopt;
    }
    const uint64_t dataAt = localAt + localSize + number(*local, 26, 2) + number(*local, 28, 2);
    std::optional<std::string> data = file.read(dataAt, entry->compressedSize);
    if (!data || entry->method == 0) {
        return data;
    }
    std::optional<std::string> inflated = Inflate::inflate(*data, maxManifestBytes);
    if (!inflated || inflated->size() != entry->size) {
        return std::nullopt;
    }
    return inflated;
}

// The value of the main section's last Class-Path attribute.
std::optional<std::string> classPathValue(const std::string& manifest) {
    std::optional<std::string> value;
    std::optional<std::string> logical; // the attribute line that continuations go on
    const auto endLogical = [&value, &logical]() {
        if (logical) {
            const size_t colon = logical->find(": ");
            if (colon != std::string::npos &&
                tstrings::equals(logical->substr(0, colon), "Class-Path", tstrings::ANY_CASE)) {
                value = logical->substr(colon + 2);
            }
            logical.reset();
        }
    };
    for (size_t start = 0; start < manifest.size();) {
        const size_t end = manifest.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            break; // a last line without an end is no line
        }
        const std::string line = manifest.substr(start, end - start);
        start = end + (manifest.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (line.empty()) {
            break; // the end of the main section
        }
        if (line[0] == ' ') {
            if (logical) {
                *logical += line.substr(1);
            }
            continue;
        }
        endLogical();
        logical = line;
    }
    endLogical();
    return value;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The URL's scheme, as java.net.URL finds it: the text before the first ':' that comes before
// any '/', when it is a letter followed by letters, digits, '+', '-' and '.'.
std::optional<std::string> schemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || url.find('/') < colon || !isAlpha(url[0])) {
        return std::nullopt;
    }
    for (size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return url.substr(0, colon);
}

// The path that a Class-Path entry names, relative ones against `directory`; nothing for a URL
// of another scheme or host, or a path that would be empty or hold a NUL byte.
std::optional<std::string> pathOf(const std::string& directory, std::string url) {
    url = url.substr(0, url.find('#'));
    if (const std::optional<std::string> scheme = schemeOf(url)) {
        if (!tstrings::equals(*scheme, "file", tstrings::ANY_CASE)) {
            return std::nullopt;
        }
        url.erase(0, scheme->size() + 1);
        if (url.compare(0, 2, "//") == 0) {
            const size_t pathStart = std::min(url.find('/', 2), url.size());
            const std::string host = url.substr(2, pathStart - 2);
            if (!host.empty() && !tstrings::equals(host, "localhost", tstrings::ANY_CASE)) {
                return std::nullopt;
            }
            url.erase(0, pathStart);
        }
    }
    std::string path;
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && isHexDigit(url[i + 1]) &&
            isHexDigit(url[i + 2])) {
            path.push_back(static_cast<char>(hexValue(url[i + 1]) * 16 + hexValue(url[i + 2])));
            i += 2;
        } else {
            path.push_back(url[i]);
        }
    }
    if (path.empty() || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return path[0] == '/' ? path : directory + "/" + path;
}

} // namespace

std::optional<std::string> centralDirectory(const std::string& jarPath) {
    std::optional<CentralDirectory> directory = findDirectory(ZipFile(jarPath));
    if (!directory) {
        return std::nullopt;
    }
    return std::move(directory->bytes);
}

std::vector<std::string> manifestClassPath(const std::string& jarPath) {
    std::vector<std::string> paths;
    const std::optional<std::string> manifest = manifestOf(jarPath);
    const std::optional<std::string> value = manifest ? classPathValue(*manifest) : std::nullopt;
    if (!value) {
        return paths;
    }
    const size_t slash = jarPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : jarPath.substr(0, slash);
    static const char whiteSpace[] = " \t\n\r\f";
    for (size_t start = value->find_first_not_of(whiteSpace); start != std::string::npos;) {
        const size_t end = std::min(value->find_first_of(whiteSpace, start), value->size());
        if (std::optional<std::string> path =
                pathOf(directory, value->substr(start, end - start))) {
            paths.push_back(std::move(*path));
        }
        start = value->find_first_not_of(whiteSpace, end);
    }
    return paths;
}

} // namespace JarIndex
