#include "BundleTarget.h"

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "FileUtils.h"
#include "tstrings.h"

namespace fs = std::filesystem;

namespace {

// Property lists larger than this are no bundle's Info.plist.
const uintmax_t maxInfoPlistSize = 16u << 20;

struct PlistFree {
    void operator()(plist_t plist) const { plist_free(plist); }
};

std::optional<std::string> infoPlistExecutable(const std::string& bundle) {
    const std::string path = FileUtils::mkpath() << bundle << "Contents/Info.plist";
    std::error_code ec;
    if (!FileUtils::isRegularFile(path) || fs::file_size(path, ec) > maxInfoPlistSize || ec) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return BundleTarget::bundleExecutable(bytes.str());
}

// The only executable regular file in the directory, or "".
std::string onlyExecutableIn(const std::string& dir) {
    std::string found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (BundleTarget::isExecutableFile(it->path().string())) {
            if (!found.empty()) {
                return std::string();
            }
            found = it->path().filename().string();
        }
    }
    return found;
}

std::string bundleExecutableName(const std::string& bundle) {
    const std::optional<std::string> declared = infoPlistExecutable(bundle);
    if (declared && !declared->empty()) {
        return *declared;
    }
    const std::string macos = FileUtils::mkpath() << bundle << "Contents/MacOS";
    std::string name = FileUtils::basename(bundle);
    if (tstrings::endsWith(name, ".app")) {
        name.resize(name.size() - 4);
    }
    const std::string only = onlyExecutableIn(macos);
    return FileUtils::isFileExists(FileUtils::mkpath() << macos << name) || only.empty() ? name
                                                                                         : only;
}

std::string canonicalTarget(const std::string& target) {
    const fs::path absolute = FileUtils::toAbsolutePath(target);
    std::error_code ec;
    if (fs::is_directory(absolute, ec)) {
        return FileUtils::toCanonicalPath(absolute.string());
    }
    return FileUtils::mkpath() << FileUtils::toCanonicalPath(absolute.parent_path().string())
                               << absolute.filename().string();
}

std::string launcherPathOf(const std::string& target) {
    std::string path = canonicalTarget(target);
    if (FileUtils::isRegularFile(path) && tstrings::endsWith(path, ".cfg")) {
        const std::string name = FileUtils::basename(path);
        return FileUtils::mkpath() << FileUtils::dirname(FileUtils::dirname(path)) << "MacOS"
                                   << name.substr(0, name.size() - 4);
    }
    std::error_code ec;
    if (fs::is_directory(path, ec) &&
        (tstrings::endsWith(path, ".app") || fs::is_directory(path + "/Contents", ec))) {
        return FileUtils::mkpath() << path << "Contents/MacOS" << bundleExecutableName(path);
    }
    return path;
}

} // namespace

namespace BundleTarget {

std::optional<std::string> lookUpError(const std::string& target) {
    std::error_code ec;
    const bool found = fs::status(target, ec).type() != fs::file_type::not_found;
    if (found && !ec) {
        return std::nullopt;
    }
    return target + ": " + ec.message();
}

bool isExecutableFile(const std::string& path) {
    std::error_code ec;
    const fs::perms perms = fs::status(path, ec).permissions();
    return !ec && FileUtils::isRegularFile(path) &&
           (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
               fs::perms::none;
}

std::string launcherOf(const std::string& target) {
    const std::string launcher = FileUtils::toAbsolutePath(launcherPathOf(target));
    if (FileUtils::isFileExists(launcher)) {
        return FileUtils::toCanonicalPath(launcher);
    }
    return FileUtils::mkpath() << FileUtils::toCanonicalPath(FileUtils::dirname(launcher))
                               << FileUtils::basename(launcher);
}

std::optional<std::string> bundleExecutable(const std::string& bytes) {
    plist_t parsed = nullptr;
    if (bytes.empty() || bytes.size() > maxInfoPlistSize) {
        return std::nullopt;
    }
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    const std::unique_ptr<void, PlistFree> root(parsed);
    if (!root || plist_get_node_type(parsed) != PLIST_DICT) {
        return std::nullopt;
    }
    const plist_t node = plist_dict_get_item(parsed, "CFBundleExecutable");
    if (!node || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    char* value = nullptr;
    plist_get_string_val(node, &value);
    const std::string result = value ? value : "";
    std::free(value);
    return result;
}

} // namespace BundleTarget
