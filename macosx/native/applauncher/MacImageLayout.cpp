// The application bundle: the launcher is Contents/MacOS/<name>, three directory steps below
// the bundle root. Nothing checks that it really lies in a bundle.
#include "applauncher/AppLauncher.h"
#include "applauncher/ImageLayout.h"
#include "common/FileUtils.h"
#include "common/tstrings.h"

namespace {

// A macOS runtime is a bundle of its own, its Java home inside.
const char* const javaHomeInRuntime = "Contents/Home";
const char* const bundleSuffix = ".app";
const char* const contentsName = "Contents";
const char* const launcherDirName = "MacOS";
const char* const cfgSuffix = ".cfg";
// Of a Java home, in the order the launcher probes them.
const char* const runtimeLibraries[] = {"lib/libjli.dylib", "lib/jli/libjli.dylib"};

// "" for a path fewer than three directories below "/".
std::string threeDirectoriesUp(const std::string& path) {
    return FileUtils::dirname(FileUtils::dirname(FileUtils::dirname(path)));
}

} // namespace

namespace ImageLayout {

std::string imageRoot(const std::string& launcherPath) {
    const std::string root = threeDirectoriesUp(launcherPath);
    // A launcher fewer than three directories below "/" has the root as its image root: an
    // empty one would make every path of the layout relative to the current directory.
    return root.empty() ? "/" : root;
}

void configure(AppLauncher& appLauncher, const std::string& launcherPath) {
    const std::string bundleRoot = imageRoot(launcherPath);
    appLauncher.setImageRoot(bundleRoot);
    for (const char* library : runtimeLibraries) {
        appLauncher.addJvmLibName(FileUtils::mkpath() << javaHomeInRuntime << library);
    }
    appLauncher.setAppDir(FileUtils::mkpath() << contentsOf(bundleRoot) << "app")
        .setLibEnvVariableName("DYLD_LIBRARY_PATH")
        .setDefaultRuntimePath(FileUtils::mkpath() << contentsOf(bundleRoot) << "runtime");
}

bool liesInBundle(const std::string& launcherPath) {
    const std::string macos = FileUtils::dirname(launcherPath);
    return FileUtils::basename(macos) == launcherDirName &&
           FileUtils::basename(FileUtils::dirname(macos)) == contentsName;
}

std::string bundleOf(const std::string& launcherPath) {
    return liesInBundle(launcherPath) ? threeDirectoriesUp(launcherPath) : std::string();
}

std::string contentsOf(const std::string& bundle) {
    return FileUtils::mkpath() << bundle << contentsName;
}

std::string infoPlist(const std::string& bundle) {
    return FileUtils::mkpath() << contentsOf(bundle) << "Info.plist";
}

std::string launcherDir(const std::string& bundle) {
    return FileUtils::mkpath() << contentsOf(bundle) << launcherDirName;
}

std::string launcherIn(const std::string& bundle, const std::string& name) {
    return FileUtils::mkpath() << launcherDir(bundle) << name;
}

std::string launcherOfConfiguration(const std::string& cfgPath) {
    const std::string name = FileUtils::basename(cfgPath);
    return FileUtils::mkpath() << FileUtils::dirname(FileUtils::dirname(cfgPath)) << launcherDirName
                               << name.substr(0, name.size() - std::string(cfgSuffix).size());
}

bool hasBundleSuffix(const std::string& name) {
    return tstrings::endsWith(name, bundleSuffix);
}

std::string bundleName(const std::string& directoryName) {
    return hasBundleSuffix(directoryName)
               ? directoryName.substr(0, directoryName.size() - std::string(bundleSuffix).size())
               : directoryName;
}

std::string javaHome(const std::string& runtimeDir) {
    return FileUtils::mkpath() << runtimeDir << javaHomeInRuntime;
}

std::string runtimeLibrary(const std::string& javaHome) {
    return FileUtils::mkpath() << javaHome << runtimeLibraries[0];
}

std::string linuxRuntimeLibrary(const std::string& javaHome) {
    return FileUtils::mkpath() << javaHome << "lib/libjli.so";
}

std::string runtimeHomeOf(const std::string& jvmLibPath) {
    std::string dir = FileUtils::dirname(jvmLibPath);
    if (FileUtils::basename(dir) == "jli") {
        dir = FileUtils::dirname(dir);
    }
    return FileUtils::dirname(dir);
}

std::string serverDir(const std::string& javaHome) {
    return FileUtils::mkpath() << javaHome << "lib/server";
}

std::string releaseFile(const std::string& javaHome) {
    return FileUtils::mkpath() << javaHome << "release";
}

bool hasBaseArchive(const std::string& javaHome) {
    return FileUtils::isRegularFile(FileUtils::mkpath() << serverDir(javaHome) << "classes.jsa");
}

} // namespace ImageLayout
