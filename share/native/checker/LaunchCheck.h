// The signed launcher against the code it loads: a hardened runtime that lets the JVM compile
// code, a loader that accepts the runtime's and the JARs' libraries, and libraries built for
// every architecture the launcher holds. Part of the distribution check.
#ifndef KELVOR_CHECKER_LAUNCHCHECK_H
#define KELVOR_CHECKER_LAUNCHCHECK_H

#include "checker/CheckReport.h"
#include "checker/CodeSurvey.h"

namespace LaunchCheck {

// Adds the findings of the launcher of `survey` against the rest of it to the report; none
// when the launcher is no Mach-O file of the survey.
void check(CheckReport& report, const Survey& survey);

} // namespace LaunchCheck

#endif // KELVOR_CHECKER_LAUNCHCHECK_H
