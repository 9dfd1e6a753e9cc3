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
#include <utility>

#include "common/Descriptor.h"

namespace FileReader {

// Whether the last component of the path may be a symbolic link that is followed. Files of
// the class-data cache are read with NO_LINKS: a link there is never someone's archive.
enum Links { FOLLOW_LINKS, NO_LINKS };

// The text of a failure for an object that is no regular file.
inline constexpr const char* notRegularFile = "Not a regular file";

// What a read failed with, for a caller that reports it in words of its own.
struct Failure {
    // OPENING: the path could not be opened or looked at, or names no regular file. READING:
    // the file was open but not read to its end (a read failed, it holds more than the bound,
    // it was cut short while it was read).
    enum Step { OPENING, READING };

    Step step;
    // The errno of the failing call; 0 when no call failed.
    int error;
    // The failing call and the C library's text of `error` ("open(<path>) failed. Error: ..."),
    // or why the object is no file to read (notRegularFile, "Larger than <n> bytes").
    std::string text;

    // The C library's text of `error`, or `text` when no call failed.
    std::string reason() const;
};

// How a call of this unit ended: done, or its Failure. Never dropped unread.
class [[nodiscard]] Result {
public:
    // Done.
    Result() = default;
    // Failed (implicit, so that a function returns its Failure as its Result).
    Result(Failure failure) : problem(std::move(failure)) {}

    bool ok() const { return !problem; }
    bool failed() const { return problem.has_value(); }
    // What failed; requires failed().
    const Failure& failure() const { return *problem; }

private:
    std::optional<Failure> problem;
};

// Opens the regular file at `path` for reading into `file`, which it replaces, as every read
// here opens it (close-on-exec; a FIFO is judged without waiting on it). Fails, with `file`
// holding none, as readWhole does when it cannot be opened or is no regular file.
Result openRegular(const std::string& path, Descriptor& file, Links links = FOLLOW_LINKS);

// Reads the whole file at `path` into `bytes`, which it replaces. Fails, with `bytes` empty,
// when the path is no regular file, cannot be opened or read, or holds more than `maxBytes`.
Result readWhole(const std::string& path, size_t maxBytes, std::string& bytes,
                 Links links = FOLLOW_LINKS);

// Reads up to `length` bytes from `offset` into `bytes` (fewer at the end of the file); the
// file's size goes to `fileSize`. Fails as readWhole does, `length` being the bound.
Result readRange(const std::string& path, uint64_t offset, size_t length, std::string& bytes,
                 uint64_t& fileSize, Links links = FOLLOW_LINKS);

// Hands `consume` the whole file, in order, in chunks of at most 1 MiB, whatever its size:
// for a caller that hashes an archive without holding it. Fails as readWhole does, also when
// the file is cut short while it is read.
Result readChunks(const std::string& path,
                  const std::function<void(const char* data, size_t size)>& consume,
                  Links links = FOLLOW_LINKS);

// The same three reads of `file`, held open by the caller (one opened relative to a directory it
// holds, for one), which stays open; `path` names the file in messages. They fail as above,
// also when `file` is no regular file.
Result readWhole(const Descriptor& file, const std::string& path, size_t maxBytes,
                 std::string& bytes);
Result readRange(const Descriptor& file, const std::string& path, uint64_t offset, size_t length,
                 std::string& bytes, uint64_t& fileSize);
Result readChunks(const Descriptor& file, const std::string& path,
                  const std::function<void(const char* data, size_t size)>& consume);

} // namespace FileReader

#endif // KELVOR_COMMON_FILEREADER_H
