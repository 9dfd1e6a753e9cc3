// The fingerprint of what an application's class-data archive was built from: the runtime, the
// launcher, every JAR the JVM reads (by size, time and zip central directory, so that a JAR
// replaced by one of the same size and time still counts as new), the main module, the JVM
// options and the values of the runtime's option variables that reach the archive's builder. An
// archive serves only the starts of its fingerprint.
//
// What a JAR gives the fingerprint is known again without reading it while the file keeps its
// identity (FileIdentity): a start hands in what the builder, or an earlier start, read of the
// JARs, and reads only those whose identity has changed since.
#ifndef KELVOR_APPLAUNCHER_CDS_CLASSDATAFINGERPRINT_H
#define KELVOR_APPLAUNCHER_CDS_CLASSDATAFINGERPRINT_H

#include <map>
#include <string>

#include "applauncher/cds/ClassDataOptions.h"
#include "common/FileIdentity.h"
#include "common/tstrings.h"

class CfgFile;

namespace ClassDataFingerprint {

// What the fingerprint takes from one JAR, a regular file: the checksum of its zip central
// directory (16 hexadecimal digits, "" when it is no zip file) and the class path its manifest
// names, as read from the file of `identity`.
struct JarFacts {
    FileIdentity::Identity identity;
    std::string directoryChecksum;
    tstring_array classPath;
};

// The facts of JARs, by path as the class or module path spells it.
typedef std::map<std::string, JarFacts> Jars;

struct Inputs {
    std::string launcherPath;
    std::string runtimeHome;
    std::string release; // the runtime's release file
    const CfgFile* cfg;  // expanded; not owned
    // The class and module path entries of the configuration and the options; not owned.
    const ClassDataOptions::PathEntries* paths;
    // Facts of an earlier reading, taken for a JAR whose identity is still theirs; not owned,
    // and nullptr to read every JAR.
    const Jars* known = nullptr;
};

struct Fingerprint {
    std::string value; // 16 hexadecimal digits
    Jars jars;         // of every JAR it looked into
    size_t jarsRead;   // how many of them it read, not knowing them
    // Whether it took every JAR the paths and the manifests name: a path that names more than
    // maxJars has JARs it left out, whose change it would not see.
    bool complete;
};

// The most JARs of one path, the class path or the module path, with the JARs their manifests
// name, that a fingerprint looks into.
const size_t maxJars = 1024;

// The fingerprint of `inputs`. Reads only what it hashes and what it does not know; never throws
// for anything on disk (an entry that cannot be read is hashed as such).
Fingerprint of(const Inputs& inputs);

} // namespace ClassDataFingerprint

#endif // KELVOR_APPLAUNCHER_CDS_CLASSDATAFINGERPRINT_H
