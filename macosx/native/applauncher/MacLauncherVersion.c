// The launcher's version text in its Mach-O section (LauncherVersion.h). Nothing refers to it:
// "used" makes the compiler keep it and mark it no_dead_strip, which keeps it through the
// linker's -dead_strip too.
#include "applauncher/LauncherVersion.h"

static const char launcherVersion[] __attribute__((
    used, section(LAUNCHER_VERSION_MACHO_SEGMENT "," LAUNCHER_VERSION_MACHO_SECTION))) =
    LAUNCHER_VERSION_PREFIX APPLAUNCHER_VERSION;
