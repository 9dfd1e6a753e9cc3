// Class-data sharing managed by the launcher ("app.cds=auto"): a per-user archive of the classes
// an application loads at start, outside the bundle, which the JVM maps instead of parsing and
// verifying those classes again. The application launcher asks for a plan while it builds the
// JVM command line; the plan's options go around the "java-options" values.
//
// An archive is only ever handed to the JVM whole and the launcher's own. The JVM writes a new
// one under a name of this process's own (<name>-<fingerprint>-<pid>.writing); when the process
// exits, after the JVM has closed it, the launcher renames it in one step to
// <name>-<fingerprint>-<checksum>.jsa, so that its name records its content. A start uses an
// archive only when it is a private file whose content still has the checksum of its name; any
// other counts as absent and is written again.
#ifndef CLASSDATASHARING_H
#define CLASSDATASHARING_H

#include <string>

#include "CfgFile.h"
#include "tstrings.h"

namespace ClassDataSharing {

// What a launch needs to know about the application.
struct Application {
    std::string launcherPath; // canonical
    std::string imageRoot;    // canonical; its path names the archive directory
    std::string jvmLibPath;   // the runtime's launcher library, <runtime home>/lib/...
    const CfgFile* cfg;       // expanded; not owned
};

// One start's decision.
struct Plan {
    tstring_array leadingOptions;  // before the "java-options" values: silence the JVM's messages
    tstring_array trailingOptions; // after them, before the application-path property
    std::string writtenPath;       // where the JVM writes a new archive, or empty
};

// Whether the configuration asks for it: the last "app.cds" value of [Application] is exactly
// "auto". Looks at memory only.
bool isRequested(const CfgFile& cfg);

// The feature version of the runtime whose `release` file holds `releaseText` (17 for
// JAVA_VERSION="17.0.15", 8 for "1.8.0_402"); 0 when it names none.
int javaFeatureVersion(const std::string& releaseText);

// The first option that leaves class-data sharing to the application or stops the base archive
// from loading (-Xshare:..., -XX:SharedArchiveFile, --patch-module, ...); empty when none does.
std::string conflictingOption(const tstring_array& options);

// The runtime's home directory for its launcher library (the directory that holds "lib").
std::string runtimeHome(const std::string& jvmLibPath);

// The archive directory's name: the bundle's name made safe for a path and an option, a dash
// and 8 hexadecimal digits of the hash of the canonical bundle path.
std::string directoryName(const std::string& imageRoot, const std::string& launcherPath);

// The flags and the archive for this start, with every decision traced. When `prepare` is set
// (the launch itself) the archive directory is created when absent and a new archive is
// published when the process exits; otherwise (a tool that only looks) nothing is changed on
// disk. Never throws for anything on disk: whatever stands in the way gives a plan without
// options.
Plan plan(const Application& app, bool prepare);

// What the check tool reports.
struct State {
    bool requested;
    std::string archivePath; // the archive a start would map, else where it would be written
    bool archiveExists;      // a file of the fingerprint's name pattern is there
    bool archiveMatches;     // and it is private and has the checksum of its name
    bool runtimeHasBaseArchive;
    tstring_array options; // leading, then trailing
};

// The state for `app`, changing nothing on disk.
State describe(const Application& app);

} // namespace ClassDataSharing

#endif // CLASSDATASHARING_H
