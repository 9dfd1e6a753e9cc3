// Class-data sharing managed by the launcher ("app.cds=auto"): a per-user archive of the classes
// an application loads at start, outside the bundle, which the JVM maps instead of parsing and
// verifying those classes again. The application launcher asks for a plan while it builds the
// JVM command line; the plan's options go around the "java-options" values.
//
// The application's own run never writes an archive, so nothing about one can change its
// status or output. A first start only records the names of the classes it loads
// (-XX:DumpLoadedClassList); when its process ends, ClassDataBuilder builds a static archive
// from that list in a detached process and publishes it under <name>-<fingerprint>-<checksum>.jsa.
// A later start maps an archive only when it is a private file whose content still has the
// checksum of its name, in a directory that nobody but the user (and root) can change. The
// builder checksums it once it is written and records its identity and the JARs' in the
// directory (ClassDataIdentities); a start checksums it again, and reads a JAR again, only when
// the file's identity is no longer the one recorded, and records the identities it then found.
#ifndef KELVOR_APPLAUNCHER_CDS_CLASSDATASHARING_H
#define KELVOR_APPLAUNCHER_CDS_CLASSDATASHARING_H

#include <optional>
#include <string>

#include "applauncher/CfgFile.h"
#include "applauncher/cds/ClassDataArchives.h"
#include "applauncher/cds/ClassDataFingerprint.h"
#include "applauncher/cds/ClassDataIdentities.h"
#include "applauncher/cds/ClassDataOptions.h"
#include "common/CacheFiles.h"
#include "common/tstrings.h"

namespace ClassDataSharing {

// What a launch needs to know about the application.
struct Application {
    std::string launcherPath; // canonical
    std::string imageRoot;    // canonical; its path names the archive directory
    std::string jvmLibPath;   // the runtime's launcher library, <runtime home>/lib/...
    const CfgFile* cfg;       // expanded; not owned
};

// What one start does: nothing; record its class list for an archive built after it; nothing
// because a builder is at work; or map the archive of its fingerprint.
enum class Decision { NONE, RECORD, BUILD_PENDING, MAP };

// "none", "record", "build pending", "map".
const char* decisionName(Decision decision);

// Where the archives of an application lie, when the feature can serve it at all.
struct Setting {
    std::string runtimeHome;
    int version;      // the runtime's feature version, 11 or later
    std::string home; // the user's home directory
    std::string cacheRoot;
    std::string dir;                     // <cacheRoot>/<name>-<hash of the bundle path>
    std::string name;                    // the bundle's name made safe for a path and an option
    std::string prefix;                  // <name>-<fingerprint>-
    tstring_array options;               // every JVM option the run will see (ClassDataOptions)
    ClassDataOptions::PathEntries paths; // the JVM's class path, then the other path entries
    ClassDataFingerprint::Jars jars;     // what the fingerprint took from each JAR
    size_t jarsRead = 0;                 // how many of them it read, not knowing them
    // The directory's identity record, which a start's fingerprint took the JARs it knows from;
    // nothing for the builder, which reads every JAR.
    std::optional<ClassDataIdentities::Record> record;
};

struct Plan {
    Decision decision = Decision::NONE;
    std::string reason;            // why, in words, for the trace and the check
    bool noEffect = false;         // set when the feature stays off whatever the cache holds
    tstring_array leadingOptions;  // before the "java-options" values: silence the JVM
    tstring_array trailingOptions; // after them, before the application-path property
    std::string archivePath; // the archive mapped or rejected, else the pattern of the next one
    bool archiveExists = false;
    bool archiveMatches = false;
    bool runtimeHasBaseArchive = false;
    std::optional<ClassDataArchives::Marker> marker; // of a failed build that still counts
};

// Whether the configuration asks for it: the last "app.cds" value of [Application] is exactly
// "auto". Looks at memory only.
bool isRequested(const CfgFile& cfg);

// The feature version of the runtime whose `release` file holds `releaseText` (17 for
// JAVA_VERSION="17.0.15", 8 for "1.8.0_402"); 0 when it names none.
int javaFeatureVersion(const std::string& releaseText);

// The archive directory's name: the bundle's name made safe for a path and an option, a dash
// and 8 hexadecimal digits of the hash of the canonical bundle path.
std::string directoryName(const std::string& imageRoot, const std::string& launcherPath);

// The setting of an application, or why the feature stays off for it.
struct SettingOrOff {
    std::optional<Setting> setting; // nothing when the feature stays off
    std::string offReason;          // why it stays off; "" when there is a setting
};

// The setting of `app`, or the reason the feature stays off for it (a runtime before 11 or of
// unknown version, an option that leaves no room for the archive, a directory of classes, no
// home directory, a ':' in the archive directory's path, a bundle that macOS runs
// translocated), its fingerprint made of every JAR read. Changes nothing on disk.
SettingOrOff setting(const Application& app);

// Holds the directory `setting.dir` (existing), by its canonical path, in `dir` when nobody else
// can change it (UserCache::openTrusted): the reason when someone can, `dir` holding none.
std::optional<std::string> openCache(const Setting& setting, CacheFiles::Directory& dir);

// Why a start would not record in the existing directory `dir` for want of room: the user may
// not write to it, its file system is read-only, or it has less free space or fewer free files
// than a class list and the archive after it need (256 MiB, 1 000 files).
std::optional<std::string> noRoomToRecord(const std::string& dir);

// How a plan is made: only looking (the check tool), or for the launch itself, which creates
// the archive directory, the class list file, and starts the builder when the process exits.
enum class Mode { LOOK, LAUNCH };

// The decision and options for this start, every step traced. Never throws for anything on
// disk: whatever stands in the way gives a plan without options.
Plan plan(const Application& app, Mode mode);

} // namespace ClassDataSharing

#endif // KELVOR_APPLAUNCHER_CDS_CLASSDATASHARING_H
