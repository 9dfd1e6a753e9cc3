/*
 * Assembles zip archives in memory, field by field, so that tests control the bytes. stored and
 * deflated describe a member; makeZip writes each one's local header and data to `archive` while
 * its central directory entry grows in `directory`, which follows the last member. put writes the
 * numeric fields in little-endian order.
 */
#include "ZipBytes.h"

uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xffffffffu;
    for (const char c : bytes) {
        // Through unsigned char, since a negative char would be sign-extended and disturb the
        // upper 24 bits.
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) {
            // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only then.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

void put(std::string& out, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        // 0x1234 with size 2 becomes the bytes 0x34, 0x12. `size` must not exceed 8, the width of
        // `value`.
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

Member stored(const std::string& name, const std::string& content) {
    return Member{name, content, 0, static_cast<uint32_t>(content.size()), crc32(content), 0};
}

Member deflated(const std::string& name, const std::string& content, const std::string& stream) {
    // Size and CRC are those of the inflated content, while the data is the compressed stream.
    return Member{name, stream, 8, static_cast<uint32_t>(content.size()), crc32(content), 0};
}

Zip makeZip(const std::vector<Member>& members, const ZipOptions& options) {
    std::string archive;
    std::string directory;
    for (const Member& m : members) {
        const size_t offset = archive.size();
        put(archive, 0x04034b50, 4);
        put(archive, 20, 2);
        put(archive, m.flags, 2);
        put(archive, m.method, 2);
        put(archive, 0x6000, 2); // 12:00
        put(archive, 0x5821, 2); // 2024-01-01
        put(archive, m.crc, 4);
        put(archive, m.data.size(), 4);
        put(archive, m.size, 4);
        put(archive, m.name.size(), 2);
        put(archive, 0, 2);
        archive += m.name + m.data;

        put(directory, 0x02014b50, 4);
        put(directory, options.zip64 ? 45 : 20, 2);
        put(directory, options.zip64 ? 45 : 20, 2);
        put(directory, m.flags, 2);
        put(directory, m.method, 2);
        put(directory, 0x6000, 2);
        put(directory, 0x5821, 2);
        put(directory, m.crc, 4);
        put(directory, m.data.size(), 4);
        put(directory, m.size, 4);
        put(directory, m.name.size(), 2);
        // The extra field's length: two bytes of id, two of size and the eight-byte offset written
        // after the name.
        put(directory, options.zip64 ? 12 : 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 4);
        // All ones here send a reader to the ZIP64 extra field for the offset.
        put(directory, options.zip64 ? 0xffffffffu : offset, 4);
        directory += m.name;
        if (options.zip64) {
            put(directory, 0x0001, 2);
            put(directory, 8, 2);
            put(directory, offset, 8);
        }
    }
    const size_t directoryAt = archive.size();
    archive += directory;
    if (options.zip64) {
        const size_t zip64EndAt = archive.size();
        put(archive, 0x06064b50, 4);
        // The record's size without its signature and this field: 2+2+4+4+8+8+8+8 = 44.
        put(archive, 44, 8);
        put(archive, 45, 2);
        put(archive, 45, 2);
        put(archive, 0, 4);
        put(archive, 0, 4);
        put(archive, members.size(), 8);
        put(archive, members.size(), 8);
        put(archive, directory.size(), 8);
        put(archive, directoryAt, 8);
        put(archive, 0x07064b50, 4);
        put(archive, 0, 4);
        // The locator points back at the ZIP64 end record, so its position was noted before
        // writing it.
        put(archive, zip64EndAt, 8);
        put(archive, 1, 4);
    }
    put(archive, 0x06054b50, 4);
    put(archive, 0, 4);
    put(archive, options.zip64 ? 0xffff : members.size(), 2);
    put(archive, options.zip64 ? 0xffff : members.size(), 2);
    put(archive, options.zip64 ? 0xffffffffu : directory.size(), 4);
    put(archive, options.zip64 ? 0xffffffffu : directoryAt, 4);
    put(archive, options.comment.size(), 2);
    archive += options.comment;
    return Zip{options.prefix + archive + options.trailing, directory};
}
