/*
 * Builds the disk state that class-data tests start from and tracks the processes that a launcher
 * leaves running. The set-up half writes a minimal application and archives whose names carry the
 * checksum of their content, and derives the cache directory with the same function that the
 * launcher code offers. The process half rests on one scan of /proc, made afresh at each call, so
 * its answers hold only for the moment of the scan.
 */
#include "ClassDataFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>

#include "applauncher/cds/ClassDataSharing.h"
#include "common/Checksum.h"

namespace fs = std::filesystem;

ClassDataSharing::Application sharingApplication(const TempDir& root, CfgFile& cfg,
                                                 const std::string& classPath) {
    // Of the runtime just this file is written; the path to libjli.so below is handed over without
    // a file behind it. The result points to cfg, which therefore has to outlive it.
    root.write("runtime/release", "JAVA_VERSION=\"17.0.15\"\n");
    cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, {classPath});
    cfg.setPropertyValue(SectionName::Application, PropertyName::mainclass, {"Main"});
    cfg.setPropertyValue(SectionName::Application, PropertyName::cds, {"auto"});
    return {root.write("Demo.app/Contents/MacOS/Demo", "launcher"), root / "Demo.app",
            root / "runtime/lib/libjli.so", &cfg};
}

std::string archiveDirectoryOf(const Bundle& bundle) {
    return bundle.home + "/.cache/" +
           ClassDataSharing::directoryName(bundle.root, bundle.executable);
}

std::vector<std::string> filesEndingIn(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> names;
    // With an error code, a directory that does not exist yields an empty iteration instead of an
    // exception.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        // The size test comes first because the subtraction would wrap around for a name shorter
        // than the suffix.
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(name);
        }
    }
    // Directory order is unspecified, so tests could not compare the names without this.
    std::sort(names.begin(), names.end());
    return names;
}

std::string writeArchive(const std::string& dir, const std::string& prefix,
                         const std::string& content) {
    // The final name needs the checksum of the content, so the file is written under a passing
    // name first. The temporary stream closes at the end of its statement, before the checksum
    // reads the file.
    const std::string scratch = dir + "/scratch";
    std::ofstream(scratch, std::ios::binary) << content;
    const std::string path =
        dir + "/" + prefix + Checksum::hex(*Checksum::ofFile(scratch), 16) + ".jsa";
    fs::rename(scratch, path);
    return path;
}

namespace {

// The processes whose executable is `program`.
std::vector<pid_t> processesOf(const std::string& program) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::error_code readError;
        // An entry without a readable exe link gives an empty path and is passed over. The
        // comparison is with the path the kernel reports, so `program` has to be absolute and free
        // of symbolic links.
        if (fs::read_symlink(entry.path() / "exe", readError) == program) {
            found.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return found;
}

} // namespace

bool isRunning(const std::string& program) {
    return !processesOf(program).empty();
}

bool waitForBuilder(const std::string& program) {
    // 600 tries, 100 ms apart, make the minute; the scan comes before the sleep, so nothing is
    // waited for when no process is left.
    for (int tries = 0; tries < 600; ++tries) {
        if (processesOf(program).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void killProcessesOf(const std::string& program) {
    for (const pid_t pid : processesOf(program)) {
        // The signal is sent without waiting for the process to end; a caller that needs it gone
        // has to wait afterwards.
        kill(pid, SIGKILL);
    }
}
