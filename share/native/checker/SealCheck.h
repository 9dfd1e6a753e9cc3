// The bundle against its seal (Contents/_CodeSignature/CodeResources): sealed files that
// changed or went missing, which macOS reports as damage, and files the seal does not cover,
// which notarization and Gatekeeper take for modification. Part of the distribution check.
#ifndef KELVOR_CHECKER_SEALCHECK_H
#define KELVOR_CHECKER_SEALCHECK_H

#include <string>

#include "checker/CheckReport.h"
#include "checker/formats/BundleFiles.h"

namespace SealCheck {

// Adds the findings of the seal of the bundle whose Contents directory is `contents` (nothing
// when it has none) to the report, reading the bundle through `files` as signing does;
// `launcher` is the main executable, which the seal leaves out. Never throws for the bundle's
// content.
void check(CheckReport& report, const BundleFiles& files, const std::string& contents,
           const std::string& launcher);

} // namespace SealCheck

#endif // KELVOR_CHECKER_SEALCHECK_H
