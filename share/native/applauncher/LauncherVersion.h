// The launcher's version as its executable carries it. The launcher's arguments are the
// application's, so it cannot answer --version; its file holds the text "applauncher <version>"
// in a section of its own instead, where the check tool reads it without running the file.
// MacLauncherVersion.c (Mach-O) or ElfLauncherVersion.c (ELF) puts the text there, from the
// APPLAUNCHER_VERSION that the build defines from the project's version.
//
// C and C++: the marker files are C, so that a Mach-O one compiles without a macOS SDK.
#ifndef KELVOR_APPLAUNCHER_LAUNCHERVERSION_H
#define KELVOR_APPLAUNCHER_LAUNCHERVERSION_H

#define LAUNCHER_VERSION_PREFIX "applauncher "
// The section of an ELF file, and the segment and section of a Mach-O file.
#define LAUNCHER_VERSION_ELF_SECTION ".applauncher.version"
#define LAUNCHER_VERSION_MACHO_SEGMENT "__TEXT"
#define LAUNCHER_VERSION_MACHO_SECTION "__version"

#ifdef __cplusplus
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace LauncherVersion {

// Room for the project's digits and dots and a suffix; a longer text is no version of ours.
constexpr size_t maxLength = 64;

// The version that `section`, the bytes of the version section, holds: the prefix, then 1 to
// maxLength visible ASCII bytes (21 to 7E), then a NUL or the section's end; what follows the
// NUL (a linker's or sanitizer's padding) is not looked at. nullopt for anything else.
std::optional<std::string> fromSection(std::string_view section);

} // namespace LauncherVersion
#endif

#endif // KELVOR_APPLAUNCHER_LAUNCHERVERSION_H
