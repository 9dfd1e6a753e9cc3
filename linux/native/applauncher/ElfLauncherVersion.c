// Stands in for the Mach-O version section in an ELF launcher: the same text in an ELF section
// (LauncherVersion.h). Nothing refers to it: "used" makes the compiler keep it, "retain"
// (SHF_GNU_RETAIN) keeps its section through the linker's --gc-sections.
#include "applauncher/LauncherVersion.h"

static const char launcherVersion[]
    __attribute__((used, retain, section(LAUNCHER_VERSION_ELF_SECTION))) =
        LAUNCHER_VERSION_PREFIX APPLAUNCHER_VERSION;
