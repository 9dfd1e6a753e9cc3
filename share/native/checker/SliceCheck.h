// What a Mac does with each slice of the surveyed code: refuses to run or load a slice whose
// signature is invalid (the launcher's also when what its special slots seal beside it in the
// bundle changed; the main executable of a sealed bundle, nested ones too, also when its code
// directory seals no Info.plist or no seal), and an unsigned one on Apple silicon. Part of the
// distribution check.
#ifndef KELVOR_CHECKER_SLICECHECK_H
#define KELVOR_CHECKER_SLICECHECK_H

#include <string>

#include "checker/CheckReport.h"
#include "checker/CodeSurvey.h"
#include "checker/formats/BundleFiles.h"

namespace SliceCheck {

// Adds the findings of every slice of `survey` to the report, and the slice to its code
// signatures; a slice whose signature the budget kept from being read whole is left out. `contents`
// is the bundle's Contents directory, empty outside a bundle, whose files the launcher's special
// slots seal: read through `files` as signing reads them. A main executable is the launcher, the
// one Contents/MacOS of a nested X.app, X.bundle or X.plugin names (BundleTarget::launcherOf), or
// the file of X.framework/Versions/<version> that its Resources/Info.plist names (else X); its
// bundle is sealed when its _CodeSignature/CodeResources (in Contents, or in the framework's
// version directory) is a regular file.
void check(CheckReport& report, const BundleFiles& files, const Survey& survey,
           const std::string& contents);

} // namespace SliceCheck

#endif // KELVOR_CHECKER_SLICECHECK_H
