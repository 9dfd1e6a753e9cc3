// Why the launcher would find no launcher library in the runtime directory, said so that the
// packager can act on it: a bundle without its runtime, a Java home where the bundle's runtime
// should hold one, a Linux runtime, an app.runtime one level too deep. Part of the configuration
// check, before the launcher's own search fails with its one line.
#ifndef KELVOR_CHECKER_RUNTIMEDIRECTORYCHECK_H
#define KELVOR_CHECKER_RUNTIMEDIRECTORYCHECK_H

#include "applauncher/AppLauncher.h"
#include "checker/CheckReport.h"
#include "checker/formats/BundleFiles.h"

namespace RuntimeDirectoryCheck {

// Adds the error runtime-library-not-found when no place that `appLauncher` probes under
// report.runtimePath holds a regular file, and nothing otherwise. `ownRuntime` says that no
// app.runtime names the directory, which is then the bundle's own Contents/runtime. Reads the
// runtime's directories through `files`.
void check(CheckReport& report, const BundleFiles& files, const AppLauncher& appLauncher,
           bool ownRuntime);

} // namespace RuntimeDirectoryCheck

#endif // KELVOR_CHECKER_RUNTIMEDIRECTORYCHECK_H
