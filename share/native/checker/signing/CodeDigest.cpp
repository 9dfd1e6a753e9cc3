/*
 * Computes SHA-1 and SHA-256 digests of bytes in memory or of a bundle's file, and writes digests
 * as hex. One template drives both algorithms: `of` sets up a context on the stack, lets a feeder
 * pass data to the update in one or more pieces, and finishes the digest. No state is kept between
 * calls, and a feeder that fails yields no digest rather than one of partial data.
 */
#include "checker/signing/CodeDigest.h"

#include <nettle/sha1.h>
#include <nettle/sha2.h>

namespace {

const uint8_t* bytesOf(const char* data) {
    return reinterpret_cast<const uint8_t*>(data);
}

std::string textOf(const uint8_t* digest, size_t size) {
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// One of Nettle's hashes: its context and its three calls.
template <class Context, size_t size>
struct Hash {
    void (*init)(Context*);
    void (*update)(Context*, size_t, const uint8_t*);
    void (*digest)(Context*, size_t, uint8_t*);

    // The digest of what `feed` hands the update, or nothing when `feed` says it failed.
    template <class Feed>
    std::optional<std::string> of(Feed feed) const {
        Context context;
        init(&context);
        if (!feed([this, &context](const char* data, size_t length) {
                update(&context, length, bytesOf(data));
            })) {
            return std::nullopt;
        }
        uint8_t result[size];
        digest(&context, size, result);
        return textOf(result, size);
    }

    std::string ofBytes(std::string_view bytes) const {
        // This feeder cannot fail, so the optional is known to hold a digest.
        return *of([bytes](const auto& update) {
            update(bytes.data(), bytes.size());
            return true;
        });
    }

    std::optional<std::string> ofFile(const BundleFiles& files, const std::string& path) const {
        return of([&](const auto& update) {
            // The result is turned round: what readChunks returns converts to true on failure,
            // while `of` expects true on success.
            return !files.readChunks(path, BundleFiles::Resolve::AS_SIGNED, "the seal's hashing",
                                     update);
        });
    }
};

const Hash<sha1_ctx, SHA1_DIGEST_SIZE> sha1Hash = {sha1_init, sha1_update, sha1_digest};
const Hash<sha256_ctx, SHA256_DIGEST_SIZE> sha256Hash = {sha256_init, sha256_update, sha256_digest};

} // namespace

namespace CodeDigest {

std::string sha1(std::string_view bytes) {
    return sha1Hash.ofBytes(bytes);
}

std::string sha256(std::string_view bytes) {
    return sha256Hash.ofBytes(bytes);
}

std::optional<std::string> sha1OfFile(const BundleFiles& files, const std::string& path) {
    return sha1Hash.ofFile(files, path);
}

std::optional<std::string> sha256OfFile(const BundleFiles& files, const std::string& path) {
    return sha256Hash.ofFile(files, path);
}

std::string hex(std::string_view digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const char byte : digest) {
        // Through unsigned char first, as a negative char would index outside the table: byte 0xfa
        // gives 15 and 10, so "fa".
        const unsigned value = static_cast<unsigned char>(byte);
        text += digits[value >> 4];
        text += digits[value & 0xf];
    }
    return text;
}

} // namespace CodeDigest
