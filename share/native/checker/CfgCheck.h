// The configuration check: looks at an application as its launcher would start it, with the
// launcher's own parser and command-line logic, and says why it would not start or what in its
// configuration is silently lost. Never starts a JVM.
#ifndef CFGCHECK_H
#define CFGCHECK_H

#include <string>

#include "CheckReport.h"
#include "tstrings.h"

namespace CfgCheck {

// `target` is an application bundle (X.app, whose launcher is Contents/MacOS/X) or the
// launcher executable itself; `args` are the arguments the launcher would hand on (as
// SysInfo::getCommandArgs gives them). Every failure the launcher would raise ends up in the
// report.
CheckReport check(const std::string& target, const tstring_array& args);

} // namespace CfgCheck

#endif // CFGCHECK_H
