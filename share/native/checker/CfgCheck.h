// The configuration check: looks at an application as its launcher would start it, with the
// launcher's own parser and command-line logic, and says why it would not start, what makes
// its start depend on chance and what in its configuration is silently lost. Never starts a
// JVM, and never runs code of the bundle unless asked to load its runtime library.
#ifndef KELVOR_CHECKER_CFGCHECK_H
#define KELVOR_CHECKER_CFGCHECK_H

#include <chrono>
#include <string>

#include "checker/CheckReport.h"
#include "common/tstrings.h"

namespace CfgCheck {

struct Options {
    // Also load the runtime's launcher library, in a child process that may take loadLimit.
    bool load = false;
    std::chrono::seconds loadLimit{10};
    // How long the whole check may take, the load among it: past it the check stops reading
    // and its verdict is incomplete.
    std::chrono::seconds timeLimit{60};
};

// `target` is an application bundle, the launcher executable or its configuration file (see
// BundleTarget::launcherOf); `args` are the arguments the launcher would hand on (as
// SysInfo::getCommandArgs gives them). Every failure the launcher would raise ends up in the
// report; other exceptions (the checker's own failures) propagate.
CheckReport check(const std::string& target, const tstring_array& args, const Options& options);

} // namespace CfgCheck

#endif // KELVOR_CHECKER_CFGCHECK_H
