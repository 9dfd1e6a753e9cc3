// Zip files written byte by byte, as the JAR reader's tests and fuzz target need them: stored
// or deflated members with the sizes and CRC-32 they state, comments, bytes before and after
// the archive, and ZIP64 end records.
#ifndef ZIPBYTES_H
#define ZIPBYTES_H

#include <cstdint>
#include <string>
#include <vector>

// The CRC-32 of zip files (polynomial 0xedb88320).
uint32_t crc32(const std::string& bytes);

// Appends the `size` low bytes of `value`, least significant first.
void put(std::string& out, uint64_t value, int size);

struct Member {
    std::string name;
    std::string data; // as stored in the file
    uint16_t method = 0;
    uint32_t size = 0; // inflated
    uint32_t crc = 0;
    uint16_t flags = 0;
};

Member stored(const std::string& name, const std::string& content);
// `stream` being the raw DEFLATE stream of `content`.
Member deflated(const std::string& name, const std::string& content, const std::string& stream);

struct ZipOptions {
    std::string prefix;   // bytes before the archive, which its offsets do not count
    std::string comment;  // the archive's comment
    std::string trailing; // bytes after the end record
    bool zip64 = false;   // a ZIP64 end record and locator; entries' offsets in ZIP64 fields
};

struct Zip {
    std::string bytes;
    std::string directory; // the central directory, as written
};

// The members in order, each a local header and its data, then the central directory and the
// end record(s) that `options` ask for.
Zip makeZip(const std::vector<Member>& members, const ZipOptions& options = ZipOptions());

#endif // ZIPBYTES_H
