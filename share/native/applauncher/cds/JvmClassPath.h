// The class path the JVM of an application's start ends up with (its java.class.path), worked
// out before the start the way the runtime's launcher library and the JVM arrive at it, so that
// the class-data fingerprint covers every JAR the JVM reads and the check tool looks where the
// JVM looks. The launcher calls the library's JLI_Launch with its arguments as given, so no
// "@file" argument is expanded and JDK_JAVA_OPTIONS is not read.
#ifndef KELVOR_APPLAUNCHER_CDS_JVMCLASSPATH_H
#define KELVOR_APPLAUNCHER_CDS_JVMCLASSPATH_H

#include <optional>
#include <string>

#include "common/tstrings.h"

class CfgFile;

namespace JvmClassPath {

// The most entries, wildcards expanded, that the launcher looks into.
const size_t maxEntries = 1024;

// Whether the launcher library expands `entry`: "*" or a path ending in "/*" that names no
// existing file.
bool isWildcard(const std::string& entry);

// The directory a wildcard entry names ("." for "*").
std::string wildcardDirectory(const std::string& entry);

// What the wildcard `entry` expands into, given the names in its directory in the directory's
// order: every name that ends exactly in ".jar" or ".JAR" (hidden names and directories too),
// spelled as the entry spells its directory ("lib/*" gives "lib/a.jar", "*" gives "a.jar");
// the entry itself when no name fits.
tstring_array expandWildcard(const std::string& entry, const tstring_array& names);

// The class path of the JVM, before wildcards are expanded. Of the options the JVM sees (those
// of JAVA_TOOL_OPTIONS; then what the launcher library adds: $CLASSPATH when it is set, else
// "." for a main class; then the launcher's command line in order: the configuration's class
// path, the "java-options" with the options of each -XX:VMOptionsFile in its place; the main
// JAR of -jar; then those of _JAVA_OPTIONS), the last that sets the class path wins. The
// launcher library expands the wildcards of $CLASSPATH, -cp, -classpath and --class-path, not
// those of -Djava.class.path=.
struct Value {
    std::optional<std::string> text; // nothing when no option sets it (a main module)
    bool expands = false;
};
Value valueOf(const CfgFile& cfg);

// The entries of the JVM's class path (`cfg` expanded): valueOf() split at ':', each wildcard
// expanded by expandWildcard() with the names of its directory as read from disk.
struct Entries {
    tstring_array entries;
    std::optional<std::string> unseen; // why the launcher cannot see all of them
};
Entries entriesOf(const CfgFile& cfg);

} // namespace JvmClassPath

#endif // KELVOR_APPLAUNCHER_CDS_JVMCLASSPATH_H
