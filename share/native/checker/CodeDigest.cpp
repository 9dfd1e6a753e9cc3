/*
 * Computes SHA-1 and SHA-256 digests of bytes in memory or of a whole file, and writes digests in
 * hexadecimal. A digest is returned as raw bytes in a std::string, 20 for SHA-1 and 32 for
 * SHA-256, so it needs hex() before it can be shown. The file forms share one template that feeds
 * the hash chunk by chunk.
 */
#include "checker/CodeDigest.h"

#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include "common/FileReader.h"

namespace {

const uint8_t* bytesOf(const char* data) {
    return reinterpret_cast<const uint8_t*>(data);
}

// The size is given because a digest may contain zero bytes, at which a C string would end.
std::string textOf(const uint8_t* digest, size_t size) {
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// The digest of the file's content through Nettle's three calls of one hash.
template <class Context, size_t size, class Init, class Update, class Digest>
std::optional<std::string> digestOfFile(const std::string& path, Init init, Update update,
                                        Digest digest) {
    Context context;
    init(&context);
    const FileReader::Failure failure =
        FileReader::readChunks(path, [&context, update](const char* data, size_t length) {
            update(&context, length, bytesOf(data));
        });
    // Some chunks may already have been hashed when a read fails, so the partial digest is
    // dropped.
    if (failure) {
        return std::nullopt;
    }
    uint8_t result[size];
    digest(&context, size, result);
    return textOf(result, size);
}

} // namespace

namespace CodeDigest {

std::string sha1(std::string_view bytes) {
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, bytes.size(), bytesOf(bytes.data()));
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&context, sizeof(digest), digest);
    return textOf(digest, sizeof(digest));
}

std::string sha256(std::string_view bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytesOf(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof(digest), digest);
    return textOf(digest, sizeof(digest));
}

std::optional<std::string> sha1OfFile(const std::string& path) {
    return digestOfFile<sha1_ctx, SHA1_DIGEST_SIZE>(path, sha1_init, sha1_update, sha1_digest);
}

std::optional<std::string> sha256OfFile(const std::string& path) {
    return digestOfFile<sha256_ctx, SHA256_DIGEST_SIZE>(path, sha256_init, sha256_update,
                                                        sha256_digest);
}

std::string hex(std::string_view digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const char byte : digest) {
        // Without the cast a byte such as A7 could become negative and index outside the table;
        // with it, A7 gives "a7".
        const unsigned value = static_cast<unsigned char>(byte);
        text += digits[value >> 4];
        text += digits[value & 0xf];
    }
    return text;
}

} // namespace CodeDigest
