// An application bundle laid out in a scratch directory around a copy of the real launcher
// executable, and what the stand-in runtime library recorded when the launcher called it.
#ifndef BUNDLE_H
#define BUNDLE_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

// One call of JLI_Launch as the stand-in recorded it.
struct JliCall {
    std::vector<std::string> args;
    std::vector<long> argOffsets;              // of each text from the argument array's start
    std::map<std::string, std::string> fields; // the other arguments, by name
    std::map<std::string, std::string> env;    // the environment at call time
    std::map<int, std::string> openFds;        // descriptor -> what it refers to, at call time

    std::optional<std::string> envValue(const std::string& name) const;
    std::vector<int> openFdNumbers() const;
};

struct JliRecord {
    std::vector<JliCall> calls;
    std::vector<int> reentryStatuses; // what each re-entered main returned
};

class Bundle {
public:
    // <scratch>/<parent>/<name>.app with a copy of `launcher` (by default the build's own) at
    // Contents/MacOS/<name>.
    explicit Bundle(const std::string& name = "Demo", const std::string& parent = "",
                    const std::string& launcher = APPLAUNCHER);

    const TempDir dir;
    const std::string root;
    const std::string executable;
    const std::string appDir;
    const std::string cfgPath;
    const std::string recordPath;
    // The HOME of every run, inside the scratch directory (not created): no run touches the
    // real user's cache.
    const std::string home;

    void writeConfig(const std::string& text) const;
    // Copies `library` to Contents/runtime/<relative> (the first place the launcher probes).
    std::string
    installRuntime(const std::string& library,
                   const std::string& relative = "Contents/Home/lib/libjli.dylib") const;
    std::string defaultRuntimeLibrary() const;

    // Runs `program` (the bundle's executable by default) with the stand-in's record file set,
    // HOME set to `home`, and XDG_CACHE_HOME and the library search path variable unset unless
    // `env` says otherwise. A run that
    // outlives `runTimeout` is killed and says so (ProcessResult::timedOut).
    ProcessResult run(const std::vector<std::string>& args,
                      std::map<std::string, std::optional<std::string>> env = {},
                      const std::string& program = "", const std::string& workingDir = "") const;
    // The child that run() starts, for a caller that wants to change it first (put a tool
    // such as valgrind in front of the program, or set another timeout).
    ChildProcess command(const std::vector<std::string>& args,
                         std::map<std::string, std::optional<std::string>> env = {},
                         const std::string& program = "", const std::string& workingDir = "") const;

    static constexpr std::chrono::seconds runTimeout{60};

    // The variables a real JVM needs in a sanitizer build (leak checking at exit stops every
    // thread and trips over the JVM's own use of signals); empty in other builds.
    static std::map<std::string, std::optional<std::string>> realJvmEnvironment();

    JliRecord record() const;
};

#endif // BUNDLE_H
