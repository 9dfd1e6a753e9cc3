// The files of one application's archive directory and what may be done with them. For the
// fingerprint prefix <name>-<fingerprint>- of one application version:
//   <prefix><checksum>.jsa  a published archive, its name recording its content;
//   <prefix><pid>.classlist the classes that the run of process <pid> loaded;
//   <prefix><pid>.writing   the archive that the builder of process <pid> is writing;
//   <name>-<fingerprint>.failed  the status and first error line of a build that failed;
// and, once per directory, "build.lock" (held by the builder while it works), "build.log" (its
// trace), "bundle" (the bundle path the directory serves) and "identities" (ClassDataIdentities:
// the identity of the archive published last and of the JARs its fingerprint read). A marker
// and the bundle and identity records are written whole under <their name>-<pid>.new first and
// renamed, so that none is ever seen empty or cut short. A published archive is read-only, 0400.
// Every function here that takes a directory works relative to its descriptor
// (CacheFiles::Directory); the paths it returns are the JVM's and the trace's.
// ClassDataSharing decides what a start does with them; ClassDataBuilder makes and publishes
// archives.
#ifndef KELVOR_APPLAUNCHER_CDS_CLASSDATAARCHIVES_H
#define KELVOR_APPLAUNCHER_CDS_CLASSDATAARCHIVES_H

#include <cstdint>
#include <optional>
#include <string>

#include "common/CacheFiles.h"
#include "common/FileIdentity.h"

namespace ClassDataArchives {

extern const char* const lockFileName;
extern const char* const logFileName;
extern const char* const bundleFileName;
extern const char* const identitiesFileName;

// A build that failed less than this long ago keeps later starts from recording again.
const int64_t markerLifetimeSeconds = int64_t(7) * 24 * 60 * 60;

// A published archive: its name in the archive directory and its identity then.
struct Published {
    std::string name;
    FileIdentity::Identity identity;
};

struct Lookup {
    std::string path; // the archive to map, else the last one of the pattern that was rejected
    bool exists = false;
    bool matches = false;
    bool byIdentity = false; // it matches as `recorded`, not read
    // Of the archive that matches, taken before it was read.
    std::optional<FileIdentity::Identity> identity;
};

// The published archive in `dir` whose name begins with `prefix`: `recorded` when it is of
// `prefix` and its file still has the identity recorded, which no change of its content, owner
// or mode keeps (the builder records it once the archive is published, having checksummed it);
// else one that is a private file and has the checksum of its name (read whole, however large).
// Each one rejected is traced.
Lookup find(const CacheFiles::Directory& dir, const std::string& prefix,
            const std::optional<Published>& recorded = std::nullopt);

// Where process `pid` records its class list, and where the builder of `pid` writes.
std::string listPath(const std::string& dir, const std::string& prefix, int64_t pid);
std::string writingPath(const std::string& dir, const std::string& prefix, int64_t pid);

// The process whose run recorded the list at `listPath`; 0 when its name tells none.
int64_t processOfList(const std::string& listPath);

// Whether `fileName` is the name of a class list of some version of the application named
// `name`: <name>-<16 hexadecimal digits>-<pid>.classlist.
bool isListName(const std::string& fileName, const std::string& name);

// What a failed build left.
struct Marker {
    int status;
    std::string firstLine;
    int64_t ageSeconds;
};

std::string markerPath(const std::string& dir, const std::string& prefix);

// Where process `pid` writes a marker or the bundle record before it renames it to `path`.
std::string temporaryPath(const std::string& path, int64_t pid);

// The marker of `prefix` in `dir`, when there is one that is a private file holding a status
// and a line; one that cannot be read, an empty one among them, is none (traced).
std::optional<Marker> readMarker(const CacheFiles::Directory& dir, const std::string& prefix);

// Replaces the marker of `prefix` in one step with one of `status` and `firstLine`; nothing on
// success, else why not (and the marker there, if any, as it was).
CacheFiles::Failure writeMarker(const CacheFiles::Directory& dir, const std::string& prefix,
                                int status, const std::string& firstLine);

// Whether `name` in `dir` is a private file that begins with the header of a static archive,
// which the JVM writes after everything else.
bool isWholeArchive(const CacheFiles::Directory& dir, const std::string& name);

// Makes `written`, a name in `dir` (whole, see isWholeArchive), read-only and renames it in one
// step to <prefix><checksum>.jsa in `dir`. Returns the published path; nothing (and `written`
// removed) when it could not.
std::optional<std::string> publish(const CacheFiles::Directory& dir, const std::string& prefix,
                                   const std::string& written);

// Removes what no start will use again: every file of `namePrefix` (<name>-) but the archive
// `kept`, the class lists, archives and markers being written of processes that still run, and
// the marker of another version: archives, lists, markers of other fingerprints (and of earlier
// schemes), and what processes that are gone left behind (a bundle record being written among
// it).
void removeStale(const CacheFiles::Directory& dir, const std::string& namePrefix,
                 const std::string& kept);

// Records in `dir` that it serves the bundle at `bundlePath`, unless it does already. A record
// that cannot be written whole is traced and leaves none, so that the directory is never taken
// for one whose bundle has gone; an empty one is no record.
void recordBundle(const CacheFiles::Directory& dir, const std::string& bundlePath);

// Removes the archive directories in `cacheRoot` named <name>-<8 hex digits>, `ownDir`
// excepted, whose recorded bundle is no longer at its path and that no builder holds. Each one
// is opened (no link followed) and judged as the user's own, nobody else writing to it, before
// anything in it is read; then the files in it whose names this scheme makes go, relative to
// its descriptor, and the directory itself when that leaves it empty and the name still
// names it.
void removeAbandonedDirectories(const CacheFiles::Directory& cacheRoot, const std::string& name,
                                const CacheFiles::Directory& ownDir);

} // namespace ClassDataArchives

#endif // KELVOR_APPLAUNCHER_CDS_CLASSDATAARCHIVES_H
