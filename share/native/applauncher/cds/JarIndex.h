// What the launcher reads of an application's JAR files, itself and without a zip library, to
// tell when they changed and which further JARs they bring onto the class path: the bytes of a
// JAR's zip central directory (every entry's name, sizes, CRC-32 and the rest of its record,
// so that a JAR replaced by one of the same size and time still tells), and the Class-Path
// attribute of its manifest. Every read goes through FileReader, so a path that is no regular
// file is refused before a byte is read; every size a file states is checked before it is used.
#ifndef KELVOR_APPLAUNCHER_CDS_JARINDEX_H
#define KELVOR_APPLAUNCHER_CDS_JARINDEX_H

#include <optional>
#include <string>
#include <vector>

namespace JarIndex {

// The most of a central directory that is read, and of a manifest once inflated.
const size_t maxCentralDirectoryBytes = size_t(64) << 20;
const size_t maxManifestBytes = size_t(1) << 20;

// The bytes of the JAR's central directory, found as the JVM finds it: from the last
// end-of-central-directory record whose comment ends the file (else the last one that leads to
// a central directory, when bytes follow the archive), through its ZIP64 record when a ZIP64
// locator precedes it, the directory ending where that record starts (bytes prepended to the
// archive are allowed). Nothing when `jarPath` is no regular file or cannot be read, is no zip
// file, or its central directory is larger than maxCentralDirectoryBytes or inconsistent with
// the file.
std::optional<std::string> centralDirectory(const std::string& jarPath);

// The entries of the main section's Class-Path attribute of META-INF/MANIFEST.MF (the last such
// attribute when there are several), in order, as paths: the value split at white space, every
// entry read as a URL relative to the JAR as the JVM does. A relative entry becomes the JAR's
// directory + "/" + entry; an absolute one stays; a "file:" URL (any case, with an empty or
// "localhost" authority) gives its path, resolved the same way; an entry with another scheme
// is dropped. A "#fragment" is cut off and %XX escapes are decoded; an entry that decodes to
// nothing or to a NUL byte is dropped.
// The manifest is the entry named exactly META-INF/MANIFEST.MF, else the first whose name
// matches in any case; stored or deflated, not encrypted, at most maxManifestBytes. Its lines
// end in CRLF, LF or CR, and a last line without an end is no line (the JVM ignores it too); a
// line that starts with a space continues the one before it, without that space; the main
// section ends at the first empty line; attribute names match in any case and a value follows
// ": ", and a line without ": " is skipped.
// Empty when there is no manifest or no such attribute, or the manifest cannot be read.
std::vector<std::string> manifestClassPath(const std::string& jarPath);

} // namespace JarIndex

#endif // KELVOR_APPLAUNCHER_CDS_JARINDEX_H
