// The identity record of an archive directory ("identities"): what lets a start that maps the
// archive look at its files with one fstatat each instead of reading them. It holds the
// identity (FileIdentity) of the archive published last, which the builder checksummed, and of
// each JAR its fingerprint read, with what the fingerprint took from it. The builder writes it
// once it has published an archive; a start that had to read a JAR or checksum the archive
// because an identity differed, and then mapped, writes it anew. It is written whole by rename.
//
// The record is read as outside input: bounded, and a record that is not exactly of this format
// is none, and the start reads and checksums as without it. Its text, each line ending in "\n":
//   kelvor-cds-identities 1
//   archive <device> <inode> <size> <modified ns> <changed ns> <file name>
// then for each JAR, its path last and its manifest's class path entries on the lines after it:
//   jar <device> <inode> <size> <modified ns> <changed ns> <checksum or -> <n> <path>
#ifndef KELVOR_APPLAUNCHER_CDS_CLASSDATAIDENTITIES_H
#define KELVOR_APPLAUNCHER_CDS_CLASSDATAIDENTITIES_H

#include <optional>
#include <string>

#include "applauncher/cds/ClassDataArchives.h"
#include "applauncher/cds/ClassDataFingerprint.h"
#include "common/CacheFiles.h"

namespace ClassDataIdentities {

// The most a record may hold; a longer one is neither written nor read.
const size_t maxRecordBytes = size_t(1) << 20;

struct Record {
    ClassDataArchives::Published archive;
    ClassDataFingerprint::Jars jars;
};

// The text of `record`; nothing when it cannot be written in the format (a line feed in a
// path, an entry or the archive's name, a '/' in that name, an empty path) or would be longer
// than maxRecordBytes.
std::optional<std::string> format(const Record& record);

// The record that `text` holds; nothing unless it is exactly the format of format(), with
// numbers of at most 19 digits, a JAR's path given once and at most 1024 class path entries each.
std::optional<Record> parse(const std::string& text);

// The record in `dir`, when there is one that is a private file of the format (traced when one
// is there but is none).
std::optional<Record> read(const CacheFiles::Directory& dir);

// Replaces the record in `dir` in one step with `record`; nothing on success, else why not (the
// record there, if any, as it was).
CacheFiles::Failure write(const CacheFiles::Directory& dir, const Record& record);

} // namespace ClassDataIdentities

#endif // KELVOR_APPLAUNCHER_CDS_CLASSDATAIDENTITIES_H
