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

// Whether the launcher at `launcherPath` lies where a bundle keeps its launchers, in a MacOS
// directory inside a Contents directory.
bool liesInBundle(const std::string& launcherPath);
// The bundle of a launcher at <bundle>/Contents/MacOS/<name>; "" for a launcher anywhere else,
// or whose Contents directory is "/Contents".
std::string bundleOf(const std::string& launcherPath);
// Of a bundle: its Contents directory, its Info.plist, and its launcher named `name`.
std::string contentsOf(const std::string& bundle);
std::string infoPlist(const std::string& bundle);
std::string launcherDir(const std::string& bundle);
std::string launcherIn(const std::string& bundle, const std::string& name);
// The launcher that reads the configuration at `cfgPath` (<root>/Contents/app/<name>.cfg):
// <root>/Contents/MacOS/<name>. Requires a name that ends in ".cfg".
std::string launcherOfConfiguration(const std::string& cfgPath);

// Whether a directory of this name is an application bundle by its name ("X.app").
bool hasBundleSuffix(const std::string& name);
// The application's name in a bundle directory's name: without its ".app".
std::string bundleName(const std::string& directoryName);

// The Java home inside a runtime directory, where the launcher looks for the launcher library.
std::string javaHome(const std::string& runtimeDir);
// Of a Java home: the launcher library with its name on this platform, the first place the
// launcher probes, and with its Linux name, which a runtime for the wrong platform holds.
std::string runtimeLibrary(const std::string& javaHome);
std::string linuxRuntimeLibrary(const std::string& javaHome);
// The Java home of the launcher library at `jvmLibPath`, at either place the launcher probes
// (lib/libjli.dylib or lib/jli/libjli.dylib): the directory that holds "lib".
std::string runtimeHomeOf(const std::string& jvmLibPath);
// Of a Java home: the directory of its JVM and the base class-data archive.
std::string serverDir(const std::string& javaHome);
// Of a Java home: the release file that names its version and modules, and whether it has the
// base class-data archive that jlink --generate-cds-archive makes (lib/server/classes.jsa).
std::string releaseFile(const std::string& javaHome);
bool hasBaseArchive(const std::string& javaHome);

} // namespace ImageLayout

#endif // KELVOR_APPLAUNCHER_IMAGELAYOUT_H
