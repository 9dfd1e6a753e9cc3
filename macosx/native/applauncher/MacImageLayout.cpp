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

} // namespace

namespace ImageLayout {

std::string imageRoot(const std::string& launcherPath) {
    const std::string root =
        FileUtils::dirname(FileUtils::dirname(FileUtils::dirname(launcherPath)));
    // A launcher fewer than three directories below "/" has the root as its image root: an
    // empty one would make every path of the layout relative to the current directory.
    return root.empty() ? "/" : root;
}

void configure(AppLauncher& appLauncher, const std::string& launcherPath) {
    const std::string bundleRoot = imageRoot(launcherPath);
    appLauncher.setImageRoot(bundleRoot)
        .addJvmLibName(FileUtils::mkpath() << javaHomeInRuntime << "lib/libjli.dylib")
        .addJvmLibName(FileUtils::mkpath() << javaHomeInRuntime << "lib/jli/libjli.dylib")
        .setAppDir(FileUtils::mkpath() << bundleRoot << "Contents/app")
        .setLibEnvVariableName("DYLD_LIBRARY_PATH")
        .setDefaultRuntimePath(FileUtils::mkpath() << bundleRoot << "Contents/runtime");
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

std::string releaseFile(const std::string& javaHome) {
    return FileUtils::mkpath() << javaHome << "release";
}

bool hasBaseArchive(const std::string& javaHome) {
    return FileUtils::isRegularFile(FileUtils::mkpath() << javaHome << "lib/server/classes.jsa");
}

} // namespace ImageLayout
