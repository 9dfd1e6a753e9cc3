// Stands in for the macOS cache location where there is none: the user's cache directory of
// the freedesktop.org base directories, $XDG_CACHE_HOME when it holds an absolute path, else
// ~/.cache.
#include "common/FileUtils.h"
#include "common/SysInfo.h"
#include "common/UserCache.h"

namespace UserCache {

std::string cacheRoot(const std::string& home) {
    std::string configured = SysInfo::getEnvVariable(std::nothrow, "XDG_CACHE_HOME", "");
    if (!configured.empty() && configured[0] == '/') {
        return configured;
    }
    return FileUtils::mkpath() << home << ".cache";
}

} // namespace UserCache
