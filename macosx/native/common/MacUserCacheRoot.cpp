// Where macOS keeps a user's caches: ~/Library/Caches.
#include "common/FileUtils.h"
#include "common/UserCache.h"

namespace UserCache {

std::string cacheRoot(const std::string& home) {
    return FileUtils::mkpath() << home << "Library/Caches";
}

} // namespace UserCache
