// The application bundle: the launcher is Contents/MacOS/<name>, three directory steps below
// the bundle root. Nothing checks that it really lies in a bundle.
#include "AppLauncher.h"
#include "FileUtils.h"
#include "ImageLayout.h"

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
        .addJvmLibName("Contents/Home/lib/libjli.dylib")
        .addJvmLibName("Contents/Home/lib/jli/libjli.dylib")
        .setAppDir(FileUtils::mkpath() << bundleRoot << "Contents/app")
        .setLibEnvVariableName("DYLD_LIBRARY_PATH")
        .setDefaultRuntimePath(FileUtils::mkpath() << bundleRoot << "Contents/runtime");
}

} // namespace ImageLayout
