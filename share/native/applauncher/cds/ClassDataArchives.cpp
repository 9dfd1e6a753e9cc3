#include "applauncher/cds/ClassDataArchives.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/CacheFiles.h"
#include "common/Checksum.h"
#include "common/Descriptor.h"
#include "common/FileLock.h"
#include "common/FileReader.h"
#include "common/FileUtils.h"
#include "common/Log.h"
#include "common/Processes.h"

namespace ClassDataArchives {

const char* const lockFileName = "build.lock";
const char* const logFileName = "build.log";
const char* const bundleFileName = "bundle";
const char* const identitiesFileName = "identities";

namespace {

const char* const archiveSuffix = ".jsa";
const char* const listSuffix = ".classlist";
const char* const writingSuffix = ".writing";
const char* const markerSuffix = ".failed";
// A marker or record being written: <its name>-<pid>.new, renamed to its name once whole.
const char* const temporarySuffix = ".new";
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
    const int64_t pid = std::max({processOf(name, listSuffix), processOf(name, writingSuffix),
                                  processOf(name, temporarySuffix)});
    return pid != 0 && Processes::processExists(pid);
}

// The name of the file that `name`, a temporary name, is written for; "" when it is none.
std::string temporaryOf(const std::string& name) {
    if (processOf(name, temporarySuffix) == 0) {
        return std::string();
    }
    return name.substr(0, name.rfind('-'));
}

bool isMarkerName(const std::string& name, const std::string& namePrefix) {
    return tstrings::startsWith(name, namePrefix) && tstrings::endsWith(name, markerSuffix);
}

// An archive, class list, archive being written or marker (or one being written) of some
// version of the application.
bool isVersionFile(const std::string& name, const std::string& namePrefix) {
    return tstrings::startsWith(name, namePrefix) &&
           (tstrings::endsWith(name, archiveSuffix) || tstrings::endsWith(name, listSuffix) ||
            tstrings::endsWith(name, writingSuffix) || isMarkerName(name, namePrefix) ||
            isMarkerName(temporaryOf(name), namePrefix));
}

// The bundle or identity record, or one being written when `temporary` is set.
bool isRecordName(const std::string& name, bool temporary) {
    const std::string recorded = temporary ? temporaryOf(name) : name;
    return recorded == bundleFileName || recorded == identitiesFileName;
}

bool isLauncherFile(const std::string& name, const std::string& namePrefix) {
    return name == lockFileName || name == logFileName || isRecordName(name, false) ||
           isRecordName(name, true) || isVersionFile(name, namePrefix);
}

// <prefix><16 hexadecimal digits>.jsa
bool isArchiveName(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + checksumLength + std::strlen(archiveSuffix) &&
           tstrings::startsWith(name, prefix) && tstrings::endsWith(name, archiveSuffix) &&
           name.find_first_not_of("0123456789abcdef", prefix.size()) ==
               prefix.size() + checksumLength;
}

// The recorded archive when it is of `prefix` and still has its identity.
std::optional<Lookup> recordedArchive(const CacheFiles::Directory& dir, const std::string& prefix,
                                      const Published& recorded) {
    if (!isArchiveName(recorded.name, prefix)) {
        return std::nullopt;
    }
    Lookup found;
    found.path = dir.pathOf(recorded.name);
    found.identity = FileIdentity::of(dir, recorded.name);
    if (found.identity != recorded.identity) {
        KELVOR_TRACE_IN("find", "Class-data archive \"" << found.path
                                                        << "\" is checksummed: its identity is "
                                                           "not the one recorded");
        return std::nullopt;
    }
    found.exists = found.matches = found.byIdentity = true;
    return found;
}

// "status <n>\n<first error line>\n": the status, and the line without its line feed. Nothing
// for any other text, an empty one among them.
std::optional<std::pair<int, std::string>> parseMarker(const std::string& text) {
    const size_t digits = std::strlen(markerStatus);
    const size_t lineStart = text.find('\n');
    if (text.compare(0, digits, markerStatus) != 0 || lineStart == std::string::npos ||
        lineStart == digits || lineStart - digits > 9 ||
        text.find_first_not_of("0123456789", digits) != lineStart || text.back() != '\n' ||
        text.find('\n', lineStart + 1) != text.size() - 1) {
        return std::nullopt;
    }
    return std::make_pair(std::atoi(text.c_str() + digits),
                          text.substr(lineStart + 1, text.size() - lineStart - 2));
}

bool isArchiveDirectoryName(const std::string& entry, const std::string& name) {
    const size_t hashLength = 8;
    return entry.size() == name.size() + 1 + hashLength &&
           tstrings::startsWith(entry, name + "-") &&
           entry.find_first_not_of("0123456789abcdef", name.size() + 1) == std::string::npos;
}

// Reads the whole file `name` of `dir`, no link followed, into `text`; false when it cannot be
// opened or read, holds more than `maxBytes` or is no regular file.
bool readFileOf(const CacheFiles::Directory& dir, const std::string& name, size_t maxBytes,
                std::string& text) {
    Descriptor file;
    return CacheFiles::openForReading(dir, name, file) &&
           FileReader::readWhole(file, dir.pathOf(name), maxBytes, text).ok();
}

// The checksum of the private file `name` of `dir`, read whole; nothing when it is none.
std::optional<uint64_t> checksumOf(const CacheFiles::Directory& dir, const std::string& name) {
    Descriptor file;
    if (!CacheFiles::isPrivateFile(dir, name) || !CacheFiles::openForReading(dir, name, file)) {
        return std::nullopt;
    }
    return Checksum::ofFile(file, dir.pathOf(name));
}

// The bundle a directory serves, when it says so.
std::optional<std::string> recordedBundle(const CacheFiles::Directory& dir) {
    std::string path;
    if (!readFileOf(dir, bundleFileName, maxBundleRecordSize, path) || path.empty()) {
        return std::nullopt;
    }
    return path;
}

// The files of the scheme in `dir`, the entry `entry` of `cacheRoot`, then the directory.
void removeDirectory(const CacheFiles::Directory& cacheRoot, const std::string& entry,
                     const CacheFiles::Directory& dir, const std::string& namePrefix) {
    for (const std::string& name : CacheFiles::listDirectory(dir)) {
        if (isLauncherFile(name, namePrefix)) {
            CacheFiles::removePrivateFile(dir, name);
        }
    }
    if (CacheFiles::removeDirectory(cacheRoot, entry, dir)) {
        KELVOR_TRACE_IN("removeAbandonedDirectories", "Class-data directory \""
                                                          << dir.path()
                                                          << "\" of a bundle that is gone removed");
    }
}

// Whether the archive directory `dir` of another bundle may go: the user's own, nobody else
// writing to it, its recorded bundle no longer at its path, and no builder at work in it.
bool isAbandoned(const CacheFiles::Directory& dir) {
    if (!CacheFiles::isPrivateDirectory(dir)) {
        return false;
    }
    const std::optional<std::string> bundle = recordedBundle(dir);
    return bundle && !FileUtils::isFileExists(*bundle) && !FileLock::isHeld(dir, lockFileName);
}

} // namespace

Lookup find(const CacheFiles::Directory& dir, const std::string& prefix,
            const std::optional<Published>& recorded) {
    if (recorded) {
        if (std::optional<Lookup> same = recordedArchive(dir, prefix, *recorded)) {
            return std::move(*same);
        }
    }
    Lookup found;
    for (const std::string& name : CacheFiles::listDirectory(dir)) {
        if (!isArchiveName(name, prefix)) {
            continue;
        }
        found.path = dir.pathOf(name);
        found.exists = true;
        found.identity = FileIdentity::of(dir, name);
        const std::optional<uint64_t> sum = checksumOf(dir, name);
        if (sum &&
            Checksum::hex(*sum, checksumLength) == name.substr(prefix.size(), checksumLength)) {
            found.matches = true;
            return found;
        }
        found.identity.reset();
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

bool isListName(const std::string& fileName, const std::string& name) {
    const size_t fingerprintLength = 16;
    const size_t digits = name.size() + 1 + fingerprintLength + 1;
    return fileName.size() > digits + std::strlen(listSuffix) &&
           tstrings::startsWith(fileName, name + "-") &&
           fileName.find_first_not_of("0123456789abcdef", name.size() + 1) == digits - 1 &&
           fileName[digits - 1] == '-' && processOf(fileName, listSuffix) != 0 &&
           fileName.find_first_not_of("0123456789", digits) ==
               fileName.size() - std::strlen(listSuffix);
}

std::string writingPath(const std::string& dir, const std::string& prefix, int64_t pid) {
    return FileUtils::mkpath() << dir << prefix + std::to_string(pid) + writingSuffix;
}

std::string temporaryPath(const std::string& path, int64_t pid) {
    return path + "-" + std::to_string(pid) + temporarySuffix;
}

std::string markerPath(const std::string& dir, const std::string& prefix) {
    return FileUtils::mkpath() << dir << prefix.substr(0, prefix.size() - 1) + markerSuffix;
}

std::optional<Marker> readMarker(const CacheFiles::Directory& dir, const std::string& prefix) {
    const std::string path = markerPath(dir.path(), prefix);
    const std::string name = FileUtils::basename(path);
    std::string text;
    if (!CacheFiles::isPrivateFile(dir, name) || !readFileOf(dir, name, maxMarkerSize, text)) {
        return std::nullopt;
    }
    const std::optional<std::pair<int, std::string>> parsed = parseMarker(text);
    if (!parsed) {
        KELVOR_TRACE_IN("readMarker", "Class-data build marker \"" << path
                                                                   << "\" ignored: it holds no "
                                                                      "status and line");
        return std::nullopt;
    }
    return Marker{parsed->first, parsed->second, CacheFiles::ageInSeconds(dir, name).value_or(0)};
}

CacheFiles::Failure writeMarker(const CacheFiles::Directory& dir, const std::string& prefix,
                                int status, const std::string& firstLine) {
    std::string line = firstLine.substr(0, 1000);
    std::replace(line.begin(), line.end(), '\n', ' ');
    const std::string name = FileUtils::basename(markerPath(dir.path(), prefix));
    return CacheFiles::replacePrivateFile(dir, name, temporaryPath(name, Processes::processId()),
                                          markerStatus + std::to_string(status) + "\n" + line +
                                              "\n");
}

bool isWholeArchive(const CacheFiles::Directory& dir, const std::string& name) {
    Descriptor file;
    if (!CacheFiles::isPrivateFile(dir, name) || !CacheFiles::openForReading(dir, name, file)) {
        return false;
    }
    std::string head;
    uint64_t size = 0;
    const FileReader::Result read =
        FileReader::readRange(file, dir.pathOf(name), 0, sizeof(staticArchiveMagic), head, size);
    return read.ok() && head.size() == sizeof(staticArchiveMagic) &&
           std::memcmp(head.data(), staticArchiveMagic, sizeof(staticArchiveMagic)) == 0;
}

std::optional<std::string> publish(const CacheFiles::Directory& dir, const std::string& prefix,
                                   const std::string& written) {
    const std::optional<uint64_t> sum =
        isWholeArchive(dir, written) ? checksumOf(dir, written) : std::nullopt;
    const std::string archive =
        prefix + Checksum::hex(sum.value_or(0), checksumLength) + archiveSuffix;
    if (!sum || !CacheFiles::makeReadOnly(dir, written) ||
        !CacheFiles::moveFile(dir, written, archive)) {
        CacheFiles::removePrivateFile(dir, written);
        return std::nullopt;
    }
    KELVOR_TRACE_IN("publish", "Class-data archive \"" << dir.pathOf(archive) << "\" published");
    return dir.pathOf(archive);
}

void removeStale(const CacheFiles::Directory& dir, const std::string& namePrefix,
                 const std::string& kept) {
    for (const std::string& name : CacheFiles::listDirectory(dir)) {
        const bool isFile = isVersionFile(name, namePrefix) || isRecordName(name, true);
        if (name == kept || !isFile || isOfLiveProcess(name)) {
            continue;
        }
        if (CacheFiles::removePrivateFile(dir, name)) {
            KELVOR_TRACE_IN("removeStale", "Class-data file \"" << name << "\" removed");
        }
    }
}

void recordBundle(const CacheFiles::Directory& dir, const std::string& bundlePath) {
    if (recordedBundle(dir) == bundlePath) {
        return;
    }
    // Written whole or not at all: a record cut short would name a bundle that is not there.
    if (const CacheFiles::Failure failure = CacheFiles::replacePrivateFile(
            dir, bundleFileName, temporaryPath(bundleFileName, Processes::processId()),
            bundlePath)) {
        // The record there names another bundle, and another version's builder would remove the
        // directory as abandoned; one that is missing keeps it.
        CacheFiles::removePrivateFile(dir, bundleFileName);
        KELVOR_TRACE_IN("recordBundle", "Class-data directory \""
                                            << dir.path()
                                            << "\": no bundle recorded: " << *failure);
    }
}

void removeAbandonedDirectories(const CacheFiles::Directory& cacheRoot, const std::string& name,
                                const CacheFiles::Directory& ownDir) {
    const std::optional<CacheFiles::Identity> own = CacheFiles::identityOf(ownDir);
    for (const std::string& entry : CacheFiles::listDirectory(cacheRoot)) {
        if (!isArchiveDirectoryName(entry, name)) {
            continue;
        }
        const CacheFiles::Directory dir = CacheFiles::openDirectory(cacheRoot, entry);
        if (dir.isOpen() && CacheFiles::identityOf(dir) != own && isAbandoned(dir)) {
            removeDirectory(cacheRoot, entry, dir, name + "-");
        }
    }
}

} // namespace ClassDataArchives
