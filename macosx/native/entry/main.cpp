// The process entry of the launcher executable, the main executable of an application bundle
// (X.app/Contents/MacOS/X). The first entry derives the bundle layout from the executable's
// path, builds the JVM launch, keeps it and starts it; an entry made while that launch runs
// (the Java runtime may call main again) starts the kept launch once more.
#include <new>

#include "AppLauncher.h"
#include "ImageLayout.h"
#include "JvmLauncher.h"
#include "SysInfo.h"
#include "app.h"

namespace {

// Built by the first entry, kept (and never destroyed) until the process ends.
Jvm* jvmLauncher = nullptr;

void launchJvm() {
    jvmLauncher->launch();
}

void initJvmLauncher() {
    const std::string executable = SysInfo::getProcessModulePath();
    {
        AppLauncher appLauncher;
        ImageLayout::configure(appLauncher, executable);
        // Set before the launch starts, so that an entry made during it finds the launch.
        jvmLauncher = appLauncher.createJvmLauncher();
    }
    jvmLauncher->launch();
}

} // namespace

int main(int argc, char** argv) {
    if (jvmLauncher) {
        return app::launch(std::nothrow, launchJvm, nullptr);
    }
    // Before anything opens a file, so that none takes the number of a closed standard
    // descriptor and receives the launcher's error line or the application's console output.
    SysInfo::openClosedStandardDescriptors();
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, initJvmLauncher, nullptr);
}
