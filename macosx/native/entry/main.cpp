// The process entry of the launcher executable, the main executable of an application bundle
// (X.app/Contents/MacOS/X). The first entry derives the bundle layout from the executable's
// path, builds the JVM launch, keeps it and starts it; an entry made while that launch runs
// (the Java runtime may call main again) starts the kept launch once more. Started by an
// application's exit in builder mode (ClassDataBuilder), the same entry builds the
// application's class-data archive instead, through the same kind of kept launch; a
// builder-mode variable that names no class list of the application starts it as usual.
#include <new>
#include <optional>

#include "applauncher/AppLauncher.h"
#include "applauncher/ImageLayout.h"
#include "applauncher/JvmLauncher.h"
#include "applauncher/cds/ClassDataBuilder.h"
#include "common/SysInfo.h"
#include "common/app.h"

namespace {

// Built by the first entry, kept (and never destroyed) until the process ends.
Jvm* jvmLauncher = nullptr;

// The value of the builder-mode variable, when it was set.
std::optional<std::string> buildRequest;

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

void buildClassDataArchive() {
    std::optional<ClassDataBuilder::Request> request;
    {
        AppLauncher appLauncher;
        ImageLayout::configure(appLauncher, SysInfo::getProcessModulePath());
        request = ClassDataBuilder::accept(appLauncher, *buildRequest);
    }
    if (!request) {
        initJvmLauncher();
        return;
    }
    ClassDataBuilder::openLog(*request);
    std::optional<ClassDataBuilder::Job> job = ClassDataBuilder::prepare(*request);
    if (job) {
        // Kept as the application's launch is: the dump's runtime may call main again.
        jvmLauncher = job->dumpJvm.release();
        ClassDataBuilder::run(*job, *jvmLauncher);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (jvmLauncher) {
        return app::launch(std::nothrow, launchJvm, nullptr);
    }
    // Before anything opens a file, so that none takes the number of a closed standard
    // descriptor and receives the launcher's error line or the application's console output.
    SysInfo::openClosedStandardDescriptors();
    // Before anything reads the environment, so that nothing the launch starts sees it.
    buildRequest = ClassDataBuilder::takeRequest();
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    if (buildRequest) {
        return app::launch(std::nothrow, buildClassDataArchive, nullptr);
    }
    return app::launch(std::nothrow, initJvmLauncher, nullptr);
}
