/*
 * Runs applauncher-check in a child process with a controlled environment, and puts on disk the
 * bundle files that the checks are run against. A run goes from the options and variables of the
 * caller to the child's result, which is returned unchanged. On the way, a JSON report may be
 * copied to a directory for later validation. That copying depends on the test that is running and
 * on a counter kept for the life of the process.
 */
#include "CheckTool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A report of the tool's: --json among its own options (before "--"), and a check's status.
bool isJsonReport(const std::vector<std::string>& options, const ProcessResult& result) {
    // Without a "--", find gives end() and the whole list is searched. A --json after it is an
    // argument for the launcher. A usage error exits with 64, outside 0 to 3, and prints no report
    // to keep.
    const auto own = std::find(options.begin(), options.end(), "--");
    return std::find(options.begin(), own, "--json") != own && result.exitStatus >= 0 &&
           result.exitStatus <= 3;
}

// Keeps the report in the directory that KELVOR_CHECK_REPORT_DIR names, when it names one, for
// the schema test that runs after the tests (CheckReportSchemaTest.py).
void keepJsonReport(const std::string& report) {
    const char* dir = std::getenv("KELVOR_CHECK_REPORT_DIR");
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (dir == nullptr || *dir == '\0' || test == nullptr) {
        return;
    }
    // One test may run several checks, and the test processes share the directory, so the counter
    // and the process id keep the names apart, as in
    // CheckToolTest.EnvironmentTheRuntimeReads-4711-1.json.
    static int count = 0;
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Names of parameterized tests contain '/', which would otherwise be taken for directories in
    // the path.
    std::replace(name.begin(), name.end(), '/', '_');
    fs::create_directories(dir);
    std::ofstream(fs::path(dir) / (name + "-" + std::to_string(getpid()) + "-" +
                                   std::to_string(++count) + ".json"),
                  std::ios::binary)
        << report;
}

} // namespace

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
    // Applied after the defaults, so a value given by the caller replaces the unset entry of the
    // same name.
    for (const auto& [name, value] : env) {
        child.env[name] = value;
    }
    child.timeout = std::chrono::seconds(60);
    ProcessResult result = child.run();
    if (isJsonReport(options, result)) {
        keepJsonReport(result.out);
    }
    return result;
}

std::string classDataArchive(const Bundle& bundle) {
    return bundle.root + "/Contents/runtime/Contents/Home/lib/server/classes.jsa";
}

void prepareStartingBundle(const Bundle& bundle) {
    bundle.installRuntime(STAND_IN_JLI);
    fs::create_directories(fs::path(classDataArchive(bundle)).parent_path());
    // The text is no real archive, and Main.class below holds only the four magic bytes of a class
    // file.
    std::ofstream(classDataArchive(bundle)) << "archive";
    fs::create_directories(bundle.appDir + "/demo");
    std::ofstream(bundle.appDir + "/demo/Main.class") << "\xCA\xFE\xBA\xBE";
}

void writeAarch64LibraryHeader(const std::string& path) {
    // An ELF header for 64 bits is 64 bytes long. Byte 4 is 2 for 64-bit and byte 5 is 1 for
    // little-endian, so the machine number at offset 18 has its low byte first: 183, then 0. The
    // literal is split after \x7f because the E of ELF would be read as another hex digit.
    std::string header(64, '\0');
    header.replace(0, 6,
                   "\x7f"
                   "ELF\x02\x01");
    header[18] = static_cast<char>(183); // EM_AARCH64
    std::ofstream(path, std::ios::binary) << header;
}

// The search goes on behind the inserted text, so `to` may contain `from`, as when ' becomes '\''.
// `from` must not be empty: an empty string is found everywhere and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}
