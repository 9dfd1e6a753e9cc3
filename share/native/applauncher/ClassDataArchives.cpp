#include "ClassDataArchives.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "Checksum.h"
#include "FileUtils.h"
#include "Log.h"
#include "UserCache.h"

namespace ClassDataArchives {

namespace {

const char* const archiveSuffix = ".jsa";
const char* const writingSuffix = ".writing";

// The JVM writes the header of a dynamic archive, which starts with the number 0xf00baba8
// (little-endian), after everything else: a file that begins with it was written to its end.
const unsigned char dynamicArchiveMagic[] = {0xa8, 0xab, 0x0b, 0xf0};

bool beginsWithMagic(const std::string& path) {
    char head[sizeof(dynamicArchiveMagic)] = {};
    std::ifstream in(path, std::ios::binary);
    return in.read(head, sizeof(head)) && std::memcmp(head, dynamicArchiveMagic, sizeof(head)) == 0;
}

// Removes every other file of the application's naming pattern beside `kept`, the archive just
// published: older archives, and what writers that are gone left behind. Never follows a link.
void removeOthers(const std::string& dir, const std::string& namePrefix, const std::string& kept) {
    for (const std::string& name : UserCache::listDirectory(dir)) {
        if (name == kept || !tstrings::startsWith(name, namePrefix)) {
            continue;
        }
        bool stale = tstrings::endsWith(name, archiveSuffix);
        if (tstrings::endsWith(name, writingSuffix)) {
            const size_t dash = name.rfind('-');
            const std::string pid =
                name.substr(dash + 1, name.size() - dash - 1 - std::strlen(writingSuffix));
            stale = !UserCache::processExists(std::strtoll(pid.c_str(), nullptr, 10));
        }
        if (stale && UserCache::removePrivateFile(FileUtils::mkpath() << dir << name)) {
            KELVOR_TRACE_IN("removeOthers", "Class-data archive \"" << name << "\" removed");
        }
    }
}

// The archive that this process's JVM writes, published when the process exits.
struct Publication {
    std::string writtenPath;
    std::string dir;
    std::string namePrefix;    // <name>-
    std::string archivePrefix; // <name>-<fingerprint>-
};

Publication& pendingPublication() {
    static Publication publication;
    return publication;
}

// Runs at exit, after the JVM has written and closed its archive, or written none.
void publishArchive() {
    const Publication& publication = pendingPublication();
    const std::string& written = publication.writtenPath;
    if (!UserCache::isPrivateFile(written)) {
        return;
    }
    const std::optional<uint64_t> sum =
        beginsWithMagic(written) ? Checksum::ofFile(written) : std::nullopt;
    const std::string name =
        publication.archivePrefix + Checksum::hex(sum.value_or(0), 16) + archiveSuffix;
    const std::string archive = FileUtils::mkpath() << publication.dir << name;
    if (!sum || !UserCache::moveFile(written, archive)) {
        UserCache::removePrivateFile(written);
        return;
    }
    KELVOR_TRACE_IN("publishArchive", "Class-data archive \"" << archive << "\" published");
    removeOthers(publication.dir, publication.namePrefix, name);
}

} // namespace

Lookup find(const std::string& dir, const std::string& prefix) {
    Lookup found;
    for (const std::string& name : UserCache::listDirectory(dir)) {
        const size_t sumLength = 16;
        if (!tstrings::startsWith(name, prefix) || !tstrings::endsWith(name, archiveSuffix) ||
            name.size() != prefix.size() + sumLength + std::strlen(archiveSuffix)) {
            continue;
        }
        found.path = FileUtils::mkpath() << dir << name;
        found.exists = true;
        const std::optional<uint64_t> sum =
            UserCache::isPrivateFile(found.path) ? Checksum::ofFile(found.path) : std::nullopt;
        if (sum && Checksum::hex(*sum, 16) == name.substr(prefix.size(), sumLength)) {
            found.matches = true;
            return found;
        }
        KELVOR_TRACE_IN("find", "Class-data archive \"" << found.path
                                                        << "\" rejected: not a private file "
                                                           "with the checksum of its name");
    }
    return found;
}

std::string writingPath(const std::string& dir, const std::string& prefix) {
    return FileUtils::mkpath() << dir
                               << prefix + std::to_string(UserCache::processId()) + writingSuffix;
}

void publishAtExit(const std::string& dir, const std::string& namePrefix,
                   const std::string& archivePrefix, const std::string& writtenPath) {
    // Constructed before the handler is registered, so that it is destroyed after it has run.
    pendingPublication() = Publication{writtenPath, dir, namePrefix, archivePrefix};
    std::atexit(publishArchive);
}

} // namespace ClassDataArchives
