/*
 * Checks raw section bytes through views and copies out only an accepted version.
 */
#include "applauncher/LauncherVersion.h"

#include <algorithm>

namespace LauncherVersion {

std::optional<std::string> fromSection(std::string_view section) {
    const std::string_view prefix = LAUNCHER_VERSION_PREFIX;
    if (section.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    const std::string_view rest = section.substr(prefix.size());
    // Without a NUL, find gives npos and substr keeps the whole rest.
    const std::string_view version = rest.substr(0, rest.find('\0'));
    // Bytes from 80 up fail either way: negative where char is signed, above 7F where unsigned.
    const bool visible =
        std::all_of(version.begin(), version.end(), [](char c) { return c > ' ' && c < '\x7f'; });
    if (version.empty() || version.size() > maxLength || !visible) {
        return std::nullopt;
    }
    return std::string(version);
}

} // namespace LauncherVersion
