// The fingerprint of what an application's class-data archive was built from: the runtime, the
// launcher, every JAR the JVM reads (by size, time and zip central directory, so that a JAR
// replaced by one of the same size and time still counts as new), the main module, the JVM
// options and the values of the runtime's option variables that reach the archive's builder. An
// archive serves only the starts of its fingerprint.
#ifndef KELVOR_APPLAUNCHER_CDS_CLASSDATAFINGERPRINT_H
#define KELVOR_APPLAUNCHER_CDS_CLASSDATAFINGERPRINT_H

#include <string>

#include "applauncher/cds/ClassDataOptions.h"
#include "common/tstrings.h"

class CfgFile;

namespace ClassDataFingerprint {

struct Inputs {
    std::string launcherPath;
    std::string runtimeHome;
    std::string release; // the runtime's release file
    const CfgFile* cfg;  // expanded; not owned
    // The class and module path entries of the configuration and the options; not owned.
    const ClassDataOptions::PathEntries* paths;
};

// 16 hexadecimal digits. Reads only what it hashes; never throws for anything on disk (an
// entry that cannot be read is hashed as such).
std::string of(const Inputs& inputs);

} // namespace ClassDataFingerprint

#endif // KELVOR_APPLAUNCHER_CDS_CLASSDATAFINGERPRINT_H
