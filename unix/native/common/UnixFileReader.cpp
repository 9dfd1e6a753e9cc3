// FileReader over POSIX descriptors. The file is opened without blocking, so that a FIFO can be
// judged by fstat before anyone waits on it; a regular file never blocks a read anyway.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/ErrorHandling.h"
#include "common/FileReader.h"

namespace FileReader {

namespace {

const size_t chunkSize = size_t(1) << 20;

// The error is taken before the text is put together, because the allocations could change errno.
Failure callFailed(const char* call, const std::string& path) {
    const std::string error = lastCRTError();
    return std::string(call) + "(" + path + ") failed. Error: " + error;
}

// A descriptor of a regular file, closed with the object.
class OpenFile {
public:
    // A failure does not throw but stays in `failure`, which has to be checked before read() is
    // called. On a failed open fd stays negative, so the destructor has nothing to close; after a
    // failed fstat or a wrong file type it still closes the descriptor.
    OpenFile(const std::string& path, Links links) : path(path) {
        const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == NO_LINKS ? O_NOFOLLOW : 0);
        fd = open(path.c_str(), flags);
        if (fd < 0) {
            failure = callFailed("open", path);
            return;
        }
        struct stat info;
        if (fstat(fd, &info) != 0) {
            failure = callFailed("fstat", path);
        } else if (!S_ISREG(info.st_mode)) {
            failure = std::string("Not a regular file");
        } else {
            size = static_cast<uint64_t>(info.st_size);
        }
    }
    ~OpenFile() {
        if (fd >= 0) {
            close(fd);
        }
    }
    // A copy would close the same descriptor a second time.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // Reads up to `length` bytes from `offset`; fewer only at the end of the file.
    Failure read(uint64_t offset, size_t length, char* into, size_t& got) const {
        got = 0;
        while (got < length) {
            // pread may give less than was asked for, hence the loop, and it leaves the file
            // position alone. Asked for 11 bytes of a 10-byte file, it gives 10, then 0: got is 10
            // and there is no failure.
            const ssize_t n = pread(fd, into + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return callFailed("read", path);
            }
            if (n == 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        return std::nullopt;
    }

    const std::string path;
    int fd = -1;
    uint64_t size = 0;
    Failure failure;
};

Failure tooLarge(size_t maxBytes) {
    return "Larger than " + std::to_string(maxBytes) + " bytes";
}

} // namespace

// `bytes` is emptied first and filled only by the swap at the end, so after a failure it holds no
// partial content.
Failure readWhole(const std::string& path, size_t maxBytes, std::string& bytes, Links links) {
    bytes.clear();
    const OpenFile file(path, links);
    if (file.failure) {
        return file.failure;
    }
    if (file.size > maxBytes) {
        return tooLarge(maxBytes);
    }
    // One byte more than the file holds tells a file that grew since fstat.
    std::string read(static_cast<size_t>(file.size) + 1, '\0');
    size_t got = 0;
    if (Failure failure = file.read(0, read.size(), &read[0], got)) {
        return failure;
    }
    // The size check above used what fstat told. If the limit and the size were both 100 and the
    // file has grown, the buffer of 101 bytes fills up and 101 exceeds the limit.
    if (got > maxBytes) {
        return tooLarge(maxBytes);
    }
    read.resize(got);
    bytes.swap(read);
    return std::nullopt;
}

Failure readRange(const std::string& path, uint64_t offset, size_t length, std::string& bytes,
                  uint64_t& fileSize, Links links) {
    bytes.clear();
    const OpenFile file(path, links);
    if (file.failure) {
        return file.failure;
    }
    fileSize = file.size;
    // An offset at or past the end gives 0 instead of wrapping around. For a file of 100 bytes and
    // a length of 50, offset 90 reads 10 bytes and offset 120 succeeds with none.
    const uint64_t available = offset < file.size ? file.size - offset : 0;
    std::string read(static_cast<size_t>(std::min<uint64_t>(available, length)), '\0');
    size_t got = 0;
    if (Failure failure = file.read(offset, read.size(), &read[0], got)) {
        return failure;
    }
    read.resize(got);
    bytes.swap(read);
    return std::nullopt;
}

Failure readChunks(const std::string& path,
                   const std::function<void(const char* data, size_t size)>& consume, Links links) {
    const OpenFile file(path, links);
    if (file.failure) {
        return file.failure;
    }
    std::vector<char> chunk(chunkSize);
    uint64_t offset = 0;
    // `got` starts as a full chunk only to enter the loop; a short chunk ends it. A file of 2.5
    // MiB gives chunks of 1, 1 and 0.5 MiB; one of exactly 1 MiB gives a full chunk and then an
    // empty one, so consume must accept size 0.
    for (size_t got = chunk.size(); got == chunk.size(); offset += got) {
        if (Failure failure = file.read(offset, chunk.size(), chunk.data(), got)) {
            return failure;
        }
        // The next round overwrites the buffer, so consume must not keep the pointer.
        consume(chunk.data(), got);
    }
    if (offset < file.size) {
        return "read(" + path + ") ended early: the file was cut short while it was read";
    }
    return std::nullopt;
}

} // namespace FileReader
