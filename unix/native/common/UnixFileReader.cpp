// FileReader over POSIX descriptors. The file is opened without blocking, so that a FIFO can be
// judged by fstat before anyone waits on it; a regular file never blocks a read anyway.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "common/FileReader.h"

namespace FileReader {

namespace {

const size_t chunkSize = size_t(1) << 20;

// Call right after the failing call, while errno is its.
Failure callFailed(Failure::Step step, const char* call, const std::string& path) {
    const int error = errno;
    return {step, error,
            std::string(call) + "(" + path + ") failed. Error: " + std::strerror(error)};
}

Failure tooLarge(size_t maxBytes) {
    return {Failure::READING, 0, "Larger than " + std::to_string(maxBytes) + " bytes"};
}

// The size of the open file `fd` (named `path`) into `size`, when it is a regular file.
Result sizeOfRegular(int fd, const std::string& path, uint64_t& size) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return callFailed(Failure::OPENING, "fstat", path);
    }
    if (!S_ISREG(info.st_mode)) {
        return Failure{Failure::OPENING, 0, notRegularFile};
    }
    size = static_cast<uint64_t>(info.st_size);
    return {};
}

// Opens `path` into `file` when it is a regular file; its size goes to `size`.
Result openRegularFile(const std::string& path, Links links, Descriptor& file, uint64_t& size) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == NO_LINKS ? O_NOFOLLOW : 0);
    Descriptor opened(open(path.c_str(), flags));
    if (opened.get() < 0) {
        return callFailed(Failure::OPENING, "open", path);
    }
    if (Result sized = sizeOfRegular(opened.get(), path, size); sized.failed()) {
        return sized;
    }
    file = std::move(opened);
    return {};
}

// A regular file open for reading: one it opened, closed with the object, or one the caller
// holds open.
class OpenFile {
public:
    OpenFile(const std::string& path, Links links)
        : path(path), opening(openRegularFile(path, links, file, size)), fd(file.get()) {}
    OpenFile(const Descriptor& held, const std::string& path)
        : path(path), opening(sizeOfRegular(held.get(), path, size)), fd(held.get()) {}

    // Reads up to `length` bytes from `offset`; fewer only at the end of the file.
    Result read(uint64_t offset, size_t length, char* into, size_t& got) const {
        got = 0;
        while (got < length) {
            const ssize_t n = pread(fd, into + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return callFailed(Failure::READING, "read", path);
            }
            if (n == 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        return {};
    }

    const std::string path;
    Descriptor file;
    uint64_t size = 0;
    const Result opening;
    const int fd;
};

Result readWholeOf(const OpenFile& file, size_t maxBytes, std::string& bytes) {
    bytes.clear();
    if (file.opening.failed()) {
        return file.opening;
    }
    if (file.size > maxBytes) {
        return tooLarge(maxBytes);
    }
    // One byte more than the file holds tells a file that grew since fstat.
    std::string read(static_cast<size_t>(file.size) + 1, '\0');
    size_t got = 0;
    if (Result reading = file.read(0, read.size(), &read[0], got); reading.failed()) {
        return reading;
    }
    if (got > maxBytes) {
        return tooLarge(maxBytes);
    }
    read.resize(got);
    bytes.swap(read);
    return {};
}

Result readRangeOf(const OpenFile& file, uint64_t offset, size_t length, std::string& bytes,
                   uint64_t& fileSize) {
    bytes.clear();
    if (file.opening.failed()) {
        return file.opening;
    }
    fileSize = file.size;
    const uint64_t available = offset < file.size ? file.size - offset : 0;
    std::string read(static_cast<size_t>(std::min<uint64_t>(available, length)), '\0');
    size_t got = 0;
    if (Result reading = file.read(offset, read.size(), &read[0], got); reading.failed()) {
        return reading;
    }
    read.resize(got);
    bytes.swap(read);
    return {};
}

Result readChunksOf(const OpenFile& file,
                    const std::function<void(const char* data, size_t size)>& consume) {
    if (file.opening.failed()) {
        return file.opening;
    }
    std::vector<char> chunk(chunkSize);
    uint64_t offset = 0;
    for (size_t got = chunk.size(); got == chunk.size(); offset += got) {
        if (Result reading = file.read(offset, chunk.size(), chunk.data(), got); reading.failed()) {
            return reading;
        }
        consume(chunk.data(), got);
    }
    if (offset < file.size) {
        return Failure{Failure::READING, 0,
                       "read(" + file.path +
                           ") ended early: the file was cut short while it was read"};
    }
    return {};
}

} // namespace

std::string Failure::reason() const {
    return error != 0 ? std::strerror(error) : text;
}

Result openRegular(const std::string& path, Descriptor& file, Links links) {
    file = Descriptor();
    uint64_t size = 0;
    return openRegularFile(path, links, file, size);
}

Result readWhole(const std::string& path, size_t maxBytes, std::string& bytes, Links links) {
    return readWholeOf(OpenFile(path, links), maxBytes, bytes);
}

Result readWhole(const Descriptor& file, const std::string& path, size_t maxBytes,
                 std::string& bytes) {
    return readWholeOf(OpenFile(file, path), maxBytes, bytes);
}

Result readRange(const std::string& path, uint64_t offset, size_t length, std::string& bytes,
                 uint64_t& fileSize, Links links) {
    return readRangeOf(OpenFile(path, links), offset, length, bytes, fileSize);
}

Result readRange(const Descriptor& file, const std::string& path, uint64_t offset, size_t length,
                 std::string& bytes, uint64_t& fileSize) {
    return readRangeOf(OpenFile(file, path), offset, length, bytes, fileSize);
}

Result readChunks(const std::string& path,
                  const std::function<void(const char* data, size_t size)>& consume, Links links) {
    return readChunksOf(OpenFile(path, links), consume);
}

Result readChunks(const Descriptor& file, const std::string& path,
                  const std::function<void(const char* data, size_t size)>& consume) {
    return readChunksOf(OpenFile(file, path), consume);
}

} // namespace FileReader
