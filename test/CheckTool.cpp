/*
 * Runs the check tool as a child process in a controlled environment and prepares the files it is
 * pointed at. A typical test calls prepareStartingBundle, then reconfigures or spoils that bundle
 * and passes its root to runCheck. No state is kept here between calls.
 */
#include "CheckTool.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

ProcessResult runCheck(const std::vector<std::string>& options,
                       const std::map<std::string, std::optional<std::string>>& env) {
    ChildProcess child;
    child.args = {APPLAUNCHER_CHECK};
    child.args.insert(child.args.end(), options.begin(), options.end());
    child.env = {{"DYLD_LIBRARY_PATH", std::nullopt},
                 {"JAVA_TOOL_OPTIONS", std::nullopt},
                 {"_JAVA_OPTIONS", std::nullopt},
                 {"JDK_JAVA_OPTIONS", std::nullopt},
                 {"KELVOR_CHECK_LOAD_LIMIT", std::nullopt}};
    // The caller's values come last, so they override the unset defaults above.
    for (const auto& [name, value] : env) {
        child.env[name] = value;
    }
    child.timeout = std::chrono::seconds(60);
    return child.run();
}

std::string classDataArchive(const Bundle& bundle) {
    return bundle.root + "/Contents/runtime/Contents/Home/lib/server/classes.jsa";
}

void prepareStartingBundle(const Bundle& bundle) {
    bundle.installRuntime(STAND_IN_JLI);
    fs::create_directories(fs::path(classDataArchive(bundle)).parent_path());
    std::ofstream(classDataArchive(bundle)) << "archive";
    fs::create_directories(bundle.appDir + "/demo");
    std::ofstream(bundle.appDir + "/demo/Main.class") << "\xCA\xFE\xBA\xBE";
}

void writeAarch64LibraryHeader(const std::string& path) {
    std::string header(64, '\0');
    // The literal is split after \x7f because the E that follows would be read as another hex
    // digit.
    header.replace(0, 6,
                   "\x7f"
                   "ELF\x02\x01");
    header[18] = static_cast<char>(183); // EM_AARCH64
    std::ofstream(path, std::ios::binary) << header;
}

// The search resumes behind the inserted text, so `to` may contain `from`; `from` must not be
// empty.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}
