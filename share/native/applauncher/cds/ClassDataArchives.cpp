#include "applauncher/cds/ClassDataArchives.h"

#include <cstdlib>
#include <cstring>

#include "common/CacheFiles.h"
#include "common/Checksum.h"
#include "common/FileLock.h"
#include "common/FileReader.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "common/Processes.h"

namespace ClassDataArchives {

const char* const lockFileName = "build.lock";
const char* const logFileName = "build.log";
const char* const bundleFileName = "bundle";

namespace {

const char* const archiveSuffix = ".jsa";
const char* const listSuffix = ".classlist";
const char* const writingSuffix = ".writing";
const char* const markerSuffix = ".failed";
const size_t checksumLength = 16;
const char* const markerStatus = "status ";
const size_t maxMarkerSize = 4096;
const size_t maxBundleRecordSize = 65536;

// A static archive begins with the number 0xf00baba2 (little-endian); the JVM writes the
// header after everything else, so a file that begins with it was written to its end.
const unsigned char staticArchiveMagic[] = {0xa2, 0xab, 0x0b, 0xf0};

// The process of a <prefix><pid><suffix> name; 0 when the name has none.
int64_t processOf(const std::string& name, const char* suffix) {
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos || !tstrings::endsWith(name, suffix)) {
        return 0;
    }
    const std::string digits = name.substr(dash + 1, name.size() - dash - 1 - std::strlen(suffix));
    return digits.find_first_not_of("0123456789") == std::string::npos
               ? std::strtoll(digits.c_str(), nullptr, 10)
               : 0;
}

bool isOfLiveProcess(const std::string& name) {
    const int64_t pid = std::max(processOf(name, listSuffix), processOf(name, writingSuffix));
    return pid != 0 && Processes::processExists(pid);
}

// An archive, class list, archive being written or marker of some version of the application.
bool isVersionFile(const std::string& name, const std::string& namePrefix) {
    return tstrings::startsWith(name, namePrefix) &&
           (tstrings::endsWith(name, archiveSuffix) || tstrings::endsWith(name, listSuffix) ||
            tstrings::endsWith(name, writingSuffix) || tstrings::endsWith(name, markerSuffix));
}

bool isLauncherFile(const std::string& name, const std::string& namePrefix) {
    return name == lockFileName || name == logFileName || name == bundleFileName ||
           isVersionFile(name, namePrefix);
}

bool isArchiveDirectoryName(const std::string& entry, const std::string& name) {
    const size_t hashLength = 8;
    return entry.size() == name.size() + 1 + hashLength &&
           tstrings::startsWith(entry, name + "-") &&
           entry.find_first_not_of("0123456789abcdef", name.size() + 1) == std::string::npos;
}

// The bundle a directory serves, when it says so.
std::optional<std::string> recordedBundle(const std::string& dir) {
    std::string path;
    const FileReader::Result read =
        FileReader::readWhole(FileUtils::mkpath() << dir << bundleFileName, maxBundleRecordSize,
                              path, FileReader::NO_LINKS);
    if (read.failed() || path.empty()) {
        return std::nullopt;
    }
    return path;
}

void removeDirectory(const std::string& dir, const std::string& namePrefix) {
    for (const std::string& name : CacheFiles::listDirectory(dir)) {
        if (isLauncherFile(name, namePrefix)) {
            CacheFiles::removePrivateFile(FileUtils::mkpath() << dir << name);
        }
    }
    if (CacheFiles::removePrivateDirectory(dir)) {
        KELVOR_TRACE_IN("removeAbandonedDirectories",
                        "Class-data directory \"" << dir << "\" of a bundle that is gone removed");
    }
}

} // namespace

Lookup find(const std::string& dir, const std::string& prefix) {
    Lookup found;
    for (const std::string& name : CacheFiles::listDirectory(dir)) {
        if (!tstrings::startsWith(name, prefix) || !tstrings::endsWith(name, archiveSuffix) ||
            name.size() != prefix.size() + checksumLength + std::strlen(archiveSuffix)) {
            continue;
        }
        found.path = FileUtils::mkpath() << dir << name;
        found.exists = true;
        const std::optional<uint64_t> sum =
            CacheFiles::isPrivateFile(found.path) ? Checksum::ofFile(found.path) : std::nullopt;
        if (sum &&
            Checksum::hex(*sum, checksumLength) == name.substr(prefix.size(), checksumLength)) {
            found.matches = true;
            return found;
        }
        KELVOR_TRACE_IN("find", "Class-data archive \"" << found.path
                                                        << "\" rejected: not a private file "
                                                           "with the checksum of its name");
    }
    return found;
}

std::string listPath(const std::string& dir, const std::string& prefix, int64_t pid) {
    return FileUtils::mkpath() << dir << prefix + std::to_string(pid) + listSuffix;
}

int64_t processOfList(const std::string& listPath) {
    return processOf(FileUtils::basename(listPath), listSuffix);
}

std::string writingPath(const std::string& dir, const std::string& prefix, int64_t pid) {
    return FileUtils::mkpath() << dir << prefix + std::to_string(pid) + writingSuffix;
}

std::string markerPath(const std::string& dir, const std::string& prefix) {
    return FileUtils::mkpath() << dir << prefix.substr(0, prefix.size() - 1) + markerSuffix;
}

std::optional<Marker> readMarker(const std::string& dir, const std::string& prefix) {
    const std::string path = markerPath(dir, prefix);
    std::string text;
    if (!CacheFiles::isPrivateFile(path) ||
        FileReader::readWhole(path, maxMarkerSize, text, FileReader::NO_LINKS).failed()) {
        return std::nullopt;
    }
    // "status <n>\n<first error line>\n"
    Marker marker{std::atoi(text.c_str() + std::min(text.size(), std::strlen(markerStatus))), "",
                  CacheFiles::ageInSeconds(path).value_or(0)};
    const size_t lineStart = text.find('\n');
    if (lineStart != std::string::npos) {
        marker.firstLine = text.substr(lineStart + 1);
        if (!marker.firstLine.empty() && marker.firstLine.back() == '\n') {
            marker.firstLine.pop_back();
        }
    }
    return marker;
}

bool writeMarker(const std::string& dir, const std::string& prefix, int status,
                 const std::string& firstLine) {
    const std::string path = markerPath(dir, prefix);
    CacheFiles::removePrivateFile(path);
    return !CacheFiles::createPrivateFile(path, markerStatus + std::to_string(status) + "\n" +
                                                    firstLine.substr(0, 1000) + "\n");
}

bool isWholeArchive(const std::string& path) {
    if (!CacheFiles::isPrivateFile(path)) {
        return false;
    }
    std::string head;
    uint64_t size = 0;
    const FileReader::Result read = FileReader::readRange(path, 0, sizeof(staticArchiveMagic), head,
                                                          size, FileReader::NO_LINKS);
    return read.ok() && head.size() == sizeof(staticArchiveMagic) &&
           std::memcmp(head.data(), staticArchiveMagic, sizeof(staticArchiveMagic)) == 0;
}

std::optional<std::string> publish(const std::string& dir, const std::string& prefix,
                                   const std::string& written) {
    const std::optional<uint64_t> sum =
        isWholeArchive(written) ? Checksum::ofFile(written) : std::nullopt;
    const std::string archive = FileUtils::mkpath()
                                << dir
                                << prefix + Checksum::hex(sum.value_or(0), checksumLength) +
                                       archiveSuffix;
    if (!sum || !CacheFiles::moveFile(written, archive)) {
        CacheFiles::removePrivateFile(written);
        return std::nullopt;
    }
    KELVOR_TRACE_IN("publish", "Class-data archive \"" << archive << "\" published");
    return archive;
}

void removeStale(const std::string& dir, const std::string& namePrefix, const std::string& kept) {
    for (const std::string& name : CacheFiles::listDirectory(dir)) {
        if (name == kept || !isVersionFile(name, namePrefix) || isOfLiveProcess(name)) {
            continue;
        }
        if (CacheFiles::removePrivateFile(FileUtils::mkpath() << dir << name)) {
            KELVOR_TRACE_IN("removeStale", "Class-data file \"" << name << "\" removed");
        }
    }
}

void recordBundle(const std::string& dir, const std::string& bundlePath) {
    if (recordedBundle(dir) == bundlePath) {
        return;
    }
    const std::string path = FileUtils::mkpath() << dir << bundleFileName;
    CacheFiles::removePrivateFile(path);
    if (const CacheFiles::Failure failure = CacheFiles::createPrivateFile(path, bundlePath)) {
        // A record cut short names a bundle that is not there, and another version's builder
        // would remove the directory as abandoned; one that is missing keeps it.
        CacheFiles::removePrivateFile(path);
        KELVOR_TRACE_IN("recordBundle",
                        "Class-data directory \"" << dir << "\": no bundle recorded: " << *failure);
    }
}

void removeAbandonedDirectories(const std::string& cacheRoot, const std::string& name,
                                const std::string& ownDir) {
    for (const std::string& entry : CacheFiles::listDirectory(cacheRoot)) {
        const std::string dir = FileUtils::mkpath() << cacheRoot << entry;
        if (!isArchiveDirectoryName(entry, name) || dir == ownDir) {
            continue;
        }
        const std::optional<std::string> bundle = recordedBundle(dir);
        if (bundle && !FileUtils::isFileExists(*bundle) &&
            !FileLock::isHeld(FileUtils::mkpath() << dir << lockFileName)) {
            removeDirectory(dir, name + "-");
        }
    }
}

} // namespace ClassDataArchives
