#include "checker/RuntimeDirectoryCheck.h"

#include <optional>
#include <string>
#include <vector>

#include "applauncher/ImageLayout.h"
#include "checker/CodeSurvey.h"
#include "checker/formats/ExecutableArch.h"
#include "common/FileUtils.h"
#include "common/SysInfo.h"

namespace {

const BundleFiles::Resolve asLauncher = BundleFiles::Resolve::AS_LAUNCHER;
const char* const reader = "the runtime directory's listing";

// Whether the launcher is built for Linux (an ELF file), which loads a Linux runtime's
// libjli.so through a link named libjli.dylib. A launcher that cannot be read is taken to be of
// the check tool's own build.
bool isLinuxLauncher(const BundleFiles& files, const std::string& launcherPath) {
    ExecutableArch launcher = ExecutableArch::read(files, launcherPath);
    if (launcher.slices.empty()) {
        launcher = ExecutableArch::read(files, SysInfo::getProcessModulePath());
    }
    return !launcher.slices.empty() && !launcher.slices.front().macho;
}

// `text` as one word of a POSIX shell: bare when no shell would act on any of its characters,
// else in single quotes.
std::string shellWord(const std::string& text) {
    const char* const plain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@";
    if (!text.empty() && text.find_first_not_of(plain) == std::string::npos) {
        return text;
    }
    return "'" + tstrings::replace(text, "'", "'\\''") + "'";
}

// A Java home whose library has only its Linux name.
bool isLinuxJavaHome(const std::string& dir) {
    return FileUtils::isRegularFile(ImageLayout::linuxRuntimeLibrary(dir)) &&
           !FileUtils::isRegularFile(ImageLayout::runtimeLibrary(dir));
}

// Whether the runtime is a Linux one that the launcher cannot load as it is, which a hint of
// its own tells what to do with.
bool isUnloadableLinuxRuntime(const std::string& runtime, bool linuxLauncher) {
    return isLinuxJavaHome(ImageLayout::javaHome(runtime)) ||
           (isLinuxJavaHome(runtime) && !linuxLauncher);
}

// The launcher library that a runtime directory holds where a Java home keeps it, with either
// name, or "" for none: the directory is a Java home itself rather than a runtime that holds one.
std::string javaHomeLibrary(const std::string& runtime) {
    for (const std::string& library :
         {ImageLayout::runtimeLibrary(runtime), ImageLayout::linuxRuntimeLibrary(runtime)}) {
        if (FileUtils::isRegularFile(library)) {
            return library;
        }
    }
    return std::string();
}

std::string linuxRuntimeHint(const std::string& dir, bool linuxLauncher) {
    const std::string library = ImageLayout::linuxRuntimeLibrary(dir);
    if (!linuxLauncher) {
        return "; " + library + " exists: this is a Linux runtime, and a macOS runtime is needed";
    }
    return "; " + library +
           " exists: a Linux runtime, which this launcher loads through a link named "
           "libjli.dylib beside it; make the link with: ln -s libjli.so " +
           shellWord(ImageLayout::runtimeLibrary(dir));
}

// What the runtime directory holds instead of the launcher library it should.
std::string runtimeContentHint(const std::string& runtime, bool linuxLauncher) {
    const std::string home = ImageLayout::javaHome(runtime);
    if (isLinuxJavaHome(home)) {
        return linuxRuntimeHint(home, linuxLauncher);
    }
    if (isLinuxJavaHome(runtime) && !linuxLauncher) {
        return linuxRuntimeHint(runtime, linuxLauncher);
    }
    if (!javaHomeLibrary(runtime).empty()) {
        return "; \"" + runtime +
               "\" is a Java home, but the launcher looks for the runtime's "
               "Contents/Home/lib inside the directory it is given";
    }
    return std::string();
}

// Why no launcher library was found under the runtime directory, with what was probably meant:
// a directory named as its own Contents/Home first, and then what the one above it holds.
std::string missingLibraryHint(const std::string& runtime, bool linuxLauncher) {
    const std::string given = FileUtils::removeTrailingSlash(runtime);
    const std::string above = FileUtils::dirname(FileUtils::dirname(given));
    if (given == ImageLayout::javaHome(above)) {
        return "; app.runtime names the runtime's Contents/Home, which the launcher adds "
               "itself: did you mean \"" +
               above + "\"?" + runtimeContentHint(above, linuxLauncher);
    }
    return runtimeContentHint(runtime, linuxLauncher);
}

// What the deepest directory on the way from the runtime directory to its Java home's lib
// holds, that directory named from the bundle's Contents: how far the runtime got, and what
// lies there instead.
std::string runtimeHoldings(const BundleFiles& files, const std::string& runtime,
                            std::vector<BundleFiles::Entry> entries) {
    const std::string lib = FileUtils::mkpath() << ImageLayout::javaHome(runtime) << "lib";
    tstring_array steps;
    tstrings::split(steps, lib.substr(runtime.size()), "/", tstrings::DROP_EMPTY_PIECES);
    std::string path = runtime;
    std::string shown = "Contents/runtime";
    for (const std::string& step : steps) {
        const auto deeper = files.list(FileUtils::mkpath() << path << step, asLauncher, reader);
        if (!deeper) {
            break;
        }
        path = FileUtils::mkpath() << path << step;
        shown += "/" + step;
        entries = *deeper;
    }
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const BundleFiles::Entry& entry : entries) {
        names.push_back(entry.name);
    }
    return names.empty() ? shown + " is empty" : shown + " holds " + CodeSurvey::listed(names);
}

// The bundle's own runtime directory judged by what it holds; nothing for a Linux runtime,
// whose hint after the places tried says more, and for a directory that cannot be listed.
std::optional<std::string> ownRuntimeProblem(const BundleFiles& files, const std::string& runtime,
                                             bool linuxLauncher, const std::string& tried) {
    if (!FileUtils::isFileExists(runtime)) {
        return std::string("the bundle has no Contents/runtime: the packager bundles a runtime "
                           "there, or names one with app.runtime");
    }
    const auto entries = files.list(runtime, asLauncher, reader);
    if (!entries || isUnloadableLinuxRuntime(runtime, linuxLauncher)) {
        return std::nullopt;
    }
    const std::string lacking = "Contents/runtime holds no Contents/Home/lib/libjli.dylib: ";
    const std::string library = javaHomeLibrary(runtime);
    if (!library.empty()) {
        return lacking + "it holds " + library.substr(runtime.size() + 1) +
               " directly, as a Java home does, where the launcher wants a runtime that holds "
               "its Java home as Contents/Home; move what it holds into "
               "Contents/runtime/Contents/Home; tried " +
               tried;
    }
    return lacking +
           "the packager bundles a runtime with its Java home at Contents/runtime/Contents/Home, "
           "or names one with app.runtime; " +
           runtimeHoldings(files, runtime, *entries) + "; tried " + tried;
}

} // namespace

namespace RuntimeDirectoryCheck {

void check(CheckReport& report, const BundleFiles& files, const AppLauncher& appLauncher,
           bool ownRuntime) {
    std::string tried;
    for (const std::string& name : appLauncher.getJvmLibNames()) {
        const std::string path = FileUtils::mkpath() << report.runtimePath << name;
        if (FileUtils::isRegularFile(path)) {
            return;
        }
        tried += (tried.empty() ? "" : ", ") + path;
    }
    const bool linuxLauncher = isLinuxLauncher(files, report.launcherPath);
    const std::optional<std::string> own =
        ownRuntime ? ownRuntimeProblem(files, report.runtimePath, linuxLauncher, tried)
                   : std::nullopt;
    report.add(0, Severity::ERROR, "runtime-library-not-found",
               own ? *own
                   : "no launcher library in the runtime directory \"" + report.runtimePath +
                         "\"; tried " + tried +
                         missingLibraryHint(report.runtimePath, linuxLauncher));
}

} // namespace RuntimeDirectoryCheck
