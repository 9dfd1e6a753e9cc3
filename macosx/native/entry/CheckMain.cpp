// applauncher-check: tells the packager and the developer whether and how an application would
// start, and why not.
// Usage: applauncher-check [--json] [--load] [--time-limit SECONDS] <bundle, launcher or .cfg>
//        [-- <arguments>...]
// Exit status: 0 it launches, 1 it would not start, 2 it would launch with warnings, 3 the check
// stopped before it had read everything, 64 a usage error or a target that does not exist, 70
// the check itself failed, 74 the report could not be written.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "checker/BundleTarget.h"
#include "checker/CfgCheck.h"
#include "common/ErrorHandling.h"
#include "common/Log.h"
#include "common/NoDestructor.h"
#include "common/SysInfo.h"

namespace {

const int usageError = 64;
const int internalError = 70;
const int writeError = 74;

const char* const usageText = "Usage: applauncher-check [--json] [--load] [--time-limit SECONDS] "
                              "<bundle, launcher or .cfg file> [-- <arguments>...]\n";

const char* const helpText =
    "Tells whether and how the application would start, and why not, without running it.\n"
    "  --json     print the report as one JSON document\n"
    "  --load     also load the runtime's launcher library, in a child process (10 s at most)\n"
    "  --time-limit SECONDS\n"
    "             stop the check after this long, 1 to 3600 (default 60)\n"
    "  --help     print this help\n"
    "  --version  print the version\n"
    "Arguments after -- are those the launcher would get on its command line.\n"
    "Exit status: 0 launches, 1 would not start, 2 launches with warnings, 3 the check stopped\n"
    "before it had read everything, 64 usage error or no such target, 70 the check failed, 74\n"
    "the report could not be written.\n";

// The limit of --load, for the tests, whose hanging libraries need not take the whole 10 seconds.
const char* const loadLimitVariable = "KELVOR_CHECK_LOAD_LIMIT";
const int maxLimitSeconds = 3600;

// The seconds that `text` gives, whole seconds from 1 to 3600; nothing, having said so on
// standard error as `what`, for anything else: a limit the tool silently replaced would make a
// user or a test wait without a clue.
std::optional<std::chrono::seconds> limitOf(const std::string& text, const std::string& what) {
    const bool digits = !text.empty() && text.size() <= 4 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const int seconds = digits ? std::stoi(text) : 0;
    if (seconds < 1 || seconds > maxLimitSeconds) {
        std::cerr << "applauncher-check: " << what << " is not a whole number of seconds from 1 to "
                  << maxLimitSeconds << "\n";
        return std::nullopt;
    }
    return std::chrono::seconds(seconds);
}

// Takes KELVOR_CHECK_LOAD_LIMIT into `options`; unset or empty keeps the default. Returns
// false when it holds anything else.
bool readLoadLimit(CfgCheck::Options& options) {
    const char* value = std::getenv(loadLimitVariable);
    if (value == nullptr || *value == '\0') {
        return true;
    }
    const std::optional<std::chrono::seconds> limit =
        limitOf(value, std::string(loadLimitVariable) + "=" + value);
    if (limit) {
        options.loadLimit = *limit;
    }
    return limit.has_value();
}

struct CommandLine {
    bool json = false;
    bool help = false;
    bool version = false;
    CfgCheck::Options options;
    int target = 0; // index into argv; 0 when none was given
};

// The options, then one target, then nothing or "--" and the launcher's arguments.
std::optional<CommandLine> parse(int argc, char** argv) {
    CommandLine line;
    int next = 1;
    for (; next < argc && argv[next][0] == '-' && std::strcmp(argv[next], "--") != 0; ++next) {
        const std::string option = argv[next];
        if (option == "--json") {
            line.json = true;
        } else if (option == "--load") {
            line.options.load = true;
        } else if (option == "--time-limit") {
            const std::string value = next + 1 < argc ? argv[++next] : "";
            const std::optional<std::chrono::seconds> limit =
                limitOf(value, "--time-limit" + (value.empty() ? "" : " " + value));
            if (!limit) {
                return std::nullopt;
            }
            line.options.timeLimit = *limit;
        } else if (option == "--help") {
            line.help = true;
        } else if (option == "--version") {
            line.version = true;
        } else {
            std::cerr << "applauncher-check: unknown option " << option << "\n";
            return std::nullopt;
        }
    }
    if (line.help || line.version) {
        return line;
    }
    if (!readLoadLimit(line.options)) {
        return std::nullopt;
    }
    if (next >= argc || (next + 1 < argc && std::strcmp(argv[next + 1], "--") != 0)) {
        return std::nullopt;
    }
    line.target = next;
    return line;
}

int run(int argc, char** argv, const CommandLine& line) {
    // The launcher's own argument rules: the target stands where the program name would.
    std::vector<char*> launcherArgv = {argv[line.target]};
    launcherArgv.insert(launcherArgv.end(), argv + std::min(line.target + 2, argc), argv + argc);
    SysInfo::argc = static_cast<int>(launcherArgv.size());
    SysInfo::argv = launcherArgv.data();

    const CheckReport report = CfgCheck::check(
        argv[line.target], SysInfo::getCommandArgs(SysInfo::WITHOUT_PROGRAM_NAME), line.options);
    if (line.json) {
        report.printJson(std::cout);
    } else {
        report.printText(std::cout);
    }
    return report.status();
}

// The launcher's traces are for its own debugging; the report says what matters here. Never
// destroyed: the logger keeps it to the end of the process.
NoDestructor<NopLogAppender> quiet;

int finish(int status) {
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "applauncher-check: cannot write the report: " << std::strerror(errno) << "\n";
        return writeError;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away (| head) is a failed write, status 74, not a killed process.
    signal(SIGPIPE, SIG_IGN);
    const std::optional<CommandLine> line = parse(argc, argv);
    if (!line) {
        std::cerr << usageText;
        return usageError;
    }
    if (line->help) {
        std::cout << usageText << helpText;
        return finish(0);
    }
    if (line->version) {
        std::cout << "applauncher-check " << APPLAUNCHER_VERSION << "\n";
        return finish(0);
    }
    if (const std::optional<std::string> missing = BundleTarget::lookUpError(argv[line->target])) {
        std::cerr << "applauncher-check: " << *missing << "\n";
        return usageError;
    }
    Logger::defaultLogger().setAppender(quiet.get());
    try {
        return finish(run(argc, argv, *line));
    } catch (...) {
        reportCurrentError(KELVOR_SOURCE_CODE_POS, [](const std::string& message) {
            std::cerr << "applauncher-check: the check itself failed: " << message << "\n";
        });
    }
    return internalError;
}
