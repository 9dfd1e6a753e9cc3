// The class-data archives of one application in its archive directory: which one is whole and
// the launcher's own, and how the archive that this process's JVM writes is published when the
// process exits. A published archive is <name>-<fingerprint>-<checksum>.jsa, its name recording
// its content; one being written is <name>-<fingerprint>-<pid>.writing. ClassDataSharing decides
// which of them a start uses.
#ifndef CLASSDATAARCHIVES_H
#define CLASSDATAARCHIVES_H

#include <string>

namespace ClassDataArchives {

struct Lookup {
    std::string path; // the archive to map, else the last one of the pattern that was rejected
    bool exists = false;
    bool matches = false;
};

// The published archive in `dir` whose name begins with `prefix` (<name>-<fingerprint>-) that
// is a private file and has the checksum of its name; each one rejected is traced.
Lookup find(const std::string& dir, const std::string& prefix);

// Where this process's JVM writes a new archive of `prefix` in `dir`.
std::string writingPath(const std::string& dir, const std::string& prefix);

// Publishes `writtenPath` when the process exits, after the JVM has closed it: when it is a
// private file that begins with the archive header (which the JVM writes last), it is renamed
// in one step to <archivePrefix><checksum>.jsa and every other file of `namePrefix` (<name>-)
// there is removed: older archives, and what writers that are gone left behind. A written file
// that is not whole is removed. Call once per process.
void publishAtExit(const std::string& dir, const std::string& namePrefix,
                   const std::string& archivePrefix, const std::string& writtenPath);

} // namespace ClassDataArchives

#endif // CLASSDATAARCHIVES_H
