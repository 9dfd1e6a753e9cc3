// Where things lie in the application image around the launcher executable, and in the Java
// runtime it holds. The platform fixes the layout; the process entry, the class-data cache and
// the configuration check all take it from here.
#ifndef KELVOR_APPLAUNCHER_IMAGELAYOUT_H
#define KELVOR_APPLAUNCHER_IMAGELAYOUT_H

#include <string>

class AppLauncher;

namespace ImageLayout {

// The image root for the launcher at `launcherPath`: three directories up, or "/" for a
// launcher fewer than three directories below it.
std::string imageRoot(const std::string& launcherPath);

// Tells `appLauncher` the image root, the application and default runtime directories, where
// a runtime keeps its launcher library and the library search path variable.
void configure(AppLauncher& appLauncher, const std::string& launcherPath);

// Whether a directory of this name is an application bundle by its name ("X.app").
bool hasBundleSuffix(const std::string& name);
// The application's name in a bundle directory's name: without its ".app".
std::string bundleName(const std::string& directoryName);

// The Java home inside a runtime directory, where the launcher looks for the launcher library.
std::string javaHome(const std::string& runtimeDir);
// Of a Java home: the release file that names its version and modules, and whether it has the
// base class-data archive that jlink --generate-cds-archive makes (lib/server/classes.jsa).
std::string releaseFile(const std::string& javaHome);
bool hasBaseArchive(const std::string& javaHome);

} // namespace ImageLayout

#endif // KELVOR_APPLAUNCHER_IMAGELAYOUT_H
