// What a Mac and the notary service will do with the bundle's native code, read from the
// files: every Mach-O file under Contents and inside the JARs the launcher would put on the
// class and module paths, their signatures, the bundle's seal, and the launcher's hardened
// runtime and entitlements against the runtime it loads. Adds its findings to the report
// (the "Distribution" part of it) and one entry a slice to its code signatures.
#ifndef KELVOR_CHECKER_DISTRIBUTIONCHECK_H
#define KELVOR_CHECKER_DISTRIBUTIONCHECK_H

#include <string>
#include <vector>

#include "checker/CheckReport.h"
#include "checker/formats/BundleFiles.h"

namespace DistributionCheck {

// Bounds of the walk: files looked at under Contents, directory depth, and Mach-O entries
// inflated per JAR. What lies beyond them is reported as not looked at.
constexpr size_t maxFiles = 100000;
constexpr unsigned maxDepth = 64;
constexpr size_t maxJarEntries = 4096;

// The bundle is that of `files` (the application bundle's directory, the one holding
// Contents), none when the launcher lies in no bundle; its files are read through `files`, as
// signing sees them. `jars` are the JAR files of the class path, module path and main JAR as
// the launcher would use them, absolute. Never throws for the bundle's content.
void check(CheckReport& report, const BundleFiles& files, const std::vector<std::string>& jars);

} // namespace DistributionCheck

#endif // KELVOR_CHECKER_DISTRIBUTIONCHECK_H
