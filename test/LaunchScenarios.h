// Whole-process launch scenarios: how a bundle is prepared, what the launcher is given, and what
// must come of it (exit status, standard error, the JVM command line the stand-in runtime
// records). One list serves every suite that runs the launcher in its own way: plainly, under
// memcheck, and through the check tool, so that each message is written here once.
#ifndef LAUNCHSCENARIOS_H
#define LAUNCHSCENARIOS_H

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bundle.h"
#include "Texts.h"

using Env = std::map<std::string, std::optional<std::string>>;

// What a scenario gives the launcher and what must come of it.
struct ScenarioOutcome {
    std::vector<std::string> launcherArgs;
    Env env;
    int exitStatus = 0;
    // The whole standard error; not compared in a traced run (KELVOR_DEBUG set) or where the
    // reader of standard error is gone.
    std::string err;
    // Where not empty: the pattern that standard error matches instead (the loader's words,
    // see Patterns.h).
    std::string errPattern;
    size_t launches = 0;                       // calls of JLI_Launch
    std::vector<std::string> jvmArgs;          // what each call receives
    std::map<std::string, std::string> jvmEnv; // variables each call sees, among others
    // What the stand-in runtime saw besides the command line (descriptor modes, SIGPIPE, its
    // probe of the C interface), among others.
    std::map<std::string, std::string> jvmSaw;
    std::vector<int> reentryStatuses; // what each re-entered main returned
    // How the launcher is started: the path it is started by (the executable's own by default),
    // from which directory (the test's own by default) and in which surroundings.
    std::string program;
    std::string workingDir;
    std::function<void(ChildProcess&)> surroundings;
    // For the check tool: its exit status, and where given, the error, warning and note lines
    // of its text report.
    int checkStatus = -1;
    std::optional<std::vector<std::string>> checkFindings;
};

enum ScenarioTag : unsigned {
    MEMCHECK = 1u << 0,   // quick enough to run under valgrind (the stand-in runtime only)
    CHECK_TOOL = 1u << 1, // the check tool must predict it (ScenarioOutcome::checkStatus)
};

struct LaunchScenario {
    const char* name; // a valid test name
    unsigned tags;
    // Writes the configuration (and whatever else the case needs) into a bundle that has the
    // stand-in runtime at its default place; returns what must come of the launch.
    std::function<ScenarioOutcome(const Bundle&)> prepare;
    std::string bundleName = "Demo";
    std::string bundleParent = "";
};

// The scenarios shared by the suites, in a fixed order.
const std::vector<LaunchScenario>& launchScenarios();
// Those of them that carry every tag of `tags`.
std::vector<LaunchScenario> launchScenariosTagged(unsigned tags);

// A launch whose command line is the executable, `before`, the path property and `after`.
ScenarioOutcome launchWith(const Bundle& bundle, const std::vector<std::string>& before,
                           const std::vector<std::string>& after);
// A launch whose command line holds only the executable and its path property.
ScenarioOutcome plainLaunch(const Bundle& bundle);
// A failure before the runtime is called: status 1 and `message` as the one line.
ScenarioOutcome failure(const std::string& message);

// The runtime library at the default place replaced by what `make` puts at its path, for a
// launch that fails with `message`.
ScenarioOutcome withRuntimeLibrary(const Bundle& bundle,
                                   const std::function<void(const std::string&)>& make,
                                   const std::string& message);

// The launcher's texts of its failures.
std::string openingError(const Bundle& bundle, const std::string& reason);
std::string parseError(const Bundle& bundle, size_t line);
std::string noJvmIn(const std::string& directory);

std::string appPathArg(const Bundle& bundle);

// Runs the launcher in `bundle` as `expected` says and checks every part of the outcome: no
// signal, no hang, nothing on standard output, the status, standard error, and each call of
// JLI_Launch with only the standard descriptors open.
void expectOutcome(const Bundle& bundle, const ScenarioOutcome& expected);
// expectOutcome for `scenario` in a new bundle with the stand-in runtime, around a copy of
// `launcher`.
void expectScenario(const LaunchScenario& scenario, const std::string& launcher = APPLAUNCHER);
// Checks the launcher's standard error `err` against `expected` (see ScenarioOutcome::err).
void expectStandardError(const ScenarioOutcome& expected, const std::string& err);

void PrintTo(const LaunchScenario& scenario, std::ostream* os);
std::string scenarioName(const ::testing::TestParamInfo<LaunchScenario>& info);

#endif // LAUNCHSCENARIOS_H
