// The one way the launcher reads a file: regular files only (a FIFO, device or socket is
// refused before a byte is read, so nothing can block or flood a start), with a bound on what
// is read that the caller gives, through the C library's descriptor I/O. UnixFileReader
// implements it.
#ifndef KELVOR_COMMON_FILEREADER_H
#define KELVOR_COMMON_FILEREADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace FileReader {

// Whether the last component of the path may be a symbolic link that is followed. Files of
// the class-data cache are read with NO_LINKS: a link there is never someone's archive.
enum Links { FOLLOW_LINKS, NO_LINKS };

// What a read failed with: the failing call and the C library's text, or why the object is no
// file to read ("Not a regular file", "Larger than <n> bytes").
typedef std::optional<std::string> Failure;

// Reads the whole file at `path` into `bytes`, which it replaces. Fails, with `bytes` empty,
// when the path is no regular file, cannot be opened or read, or holds more than `maxBytes`.
Failure readWhole(const std::string& path, size_t maxBytes, std::string& bytes,
                  Links links = FOLLOW_LINKS);

// Reads up to `length` bytes from `offset` into `bytes` (fewer at the end of the file); the
// file's size goes to `fileSize`. Fails as readWhole does, `length` being the bound.
Failure readRange(const std::string& path, uint64_t offset, size_t length, std::string& bytes,
                  uint64_t& fileSize, Links links = FOLLOW_LINKS);

// Hands `consume` the whole file, in order, in chunks of at most 1 MiB, whatever its size:
// for a caller that hashes an archive without holding it. Fails as readWhole does, also when
// the file is cut short while it is read.
Failure readChunks(const std::string& path,
                   const std::function<void(const char* data, size_t size)>& consume,
                   Links links = FOLLOW_LINKS);

} // namespace FileReader

#endif // KELVOR_COMMON_FILEREADER_H
