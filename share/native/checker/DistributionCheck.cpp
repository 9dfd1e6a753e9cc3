/*
 * Surveys the native code once and judges that one survey from several sides: the launcher's
 * signature, the slices, the bundle's seal, what the launcher can load, and what notarization
 * would refuse. The notarization rules are predicates over single slices, which filesWhere turns
 * into lists of files and warnUnless into findings. The report is input as well as output: its
 * launcherPath and runtimePath have to be set before check runs, because they are passed to the
 * survey. Findings are added in the order of the calls, with what the survey left out at the end.
 */
#include "checker/DistributionCheck.h"

#include <functional>
#include <string>
#include <vector>

#include "applauncher/ImageLayout.h"
#include "checker/CodeSurvey.h"
#include "checker/LaunchCheck.h"
#include "checker/SealCheck.h"
#include "checker/SliceCheck.h"
#include "checker/signing/CodeSignature.h"
#include "common/tstrings.h"

using CodeSurvey::joined;
using CodeSurvey::listed;
using CodeSurvey::shortArchitecture;

namespace {

const char* const getTaskAllow = "com.apple.security.get-task-allow";

// Each file once, with the architectures of its slices that `matches` picks, of those whose
// signatures were read whole and without a problem.
std::vector<std::string> filesWhere(const Survey& survey,
                                    const std::function<bool(const SignedSlice&)>& matches) {
    // Every slice needs a signature object, as the pointer is followed without a test. Slices read
    // in part or with a problem are dropped before `matches` sees them, so a field that is unset
    // for that reason does not pass for a missing timestamp.
    std::vector<std::string> names;
    for (const MachOFile& file : survey.files) {
        std::vector<std::string> architectures;
        for (const SignedSlice& slice : file.slices) {
            if (!slice.signature->problem && slice.signature->readWhole && matches(slice)) {
                architectures.push_back(shortArchitecture(slice.architecture));
            }
        }
        // A file with an ad hoc arm64 slice and an x86_64 slice signed by an identity leaves the
        // ad hoc rule as "<path> (arm64)"; a file with no matching slice is left out.
        if (!architectures.empty()) {
            names.push_back(file.path + " (" + joined(architectures) + ")");
        }
    }
    return names;
}

void warnUnless(CheckReport& report, const char* kind, const std::string& what,
                const std::vector<std::string>& files) {
    // The text goes through listed, which shortens a long list, while the finding itself carries
    // the full one.
    if (!files.empty()) {
        report.addDistribution(Severity::WARNING, kind, what + ": " + listed(files), files);
    }
}

void checkNotarization(CheckReport& report, const Survey& survey) {
    using Signer = CodeSignature::Signer;
    // The rules are independent, so one file can stand in several findings: an ad hoc executable
    // without the hardened runtime is in this one and in the next.
    warnUnless(report, "not-notarizable",
               "notarization refuses code signed ad hoc or by the linker, with no Developer ID",
               filesWhere(survey, [](const SignedSlice& slice) {
                   return slice.signature->signer == Signer::ADHOC ||
                          slice.signature->signer == Signer::LINKER;
               }));
    warnUnless(report, "not-notarizable",
               "notarization refuses executables signed without the hardened runtime",
               filesWhere(survey, [](const SignedSlice& slice) {
                   // The hardened runtime is a property of the process, taken from its main
                   // executable, so libraries are not asked for it. Unsigned slices are excluded
                   // because the message speaks of signed code.
                   return slice.fileType == SignedSlice::executableFileType &&
                          slice.signature->signer != Signer::NONE &&
                          !slice.signature->hardenedRuntime();
               }));
    warnUnless(
        report, "not-notarizable", "notarization refuses code signed without a secure timestamp",
        filesWhere(survey, [](const SignedSlice& slice) {
            // An ad hoc signature has no CMS part that could hold a timestamp, so only identities
            // are asked for one.
            return slice.signature->signer == Signer::IDENTITY && !slice.signature->timestamp;
        }));
    warnUnless(report, "not-notarizable",
               "notarization refuses code whose signer is not an Apple-issued identity",
               filesWhere(survey, [](const SignedSlice& slice) {
                   return slice.signature->chain == CmsSignature::Chain::OTHER;
               }));
    warnUnless(report, "get-task-allow",
               std::string("notarization refuses code whose entitlements hold ") + getTaskAllow +
                   "; sign it with the distribution entitlements",
               filesWhere(survey, [](const SignedSlice& slice) {
                   return slice.signature->hasEntitlement(getTaskAllow);
               }));
}

std::string signatureSummary(const CodeSignature& signature) {
    // Indexed by the numeric value of Signer, so a change to that enum's order or size has to be
    // made here too.
    static const char* const signers[] = {"not signed", "signed ad hoc",
                                          "signed ad hoc by the linker", "signed by an identity"};
    if (!signature.readWhole) {
        return "not read whole, the check's budget having run out";
    }
    std::string text = signers[static_cast<int>(signature.signer)];
    // Returns early, or unsigned code would be described as having no team and no hardened runtime
    // as well.
    if (signature.signer == CodeSignature::Signer::NONE) {
        return text;
    }
    // The signer's name replaces the general text, and the rest is appended to either. An ad hoc
    // signature with nothing else set reads "signed ad hoc, no team, no hardened runtime, no
    // entitlements".
    if (!signature.cmsSigner.empty()) {
        text = "signed by \"" + signature.cmsSigner + "\"";
    }
    text += signature.teamIdentifier.empty() ? ", no team" : ", team " + signature.teamIdentifier;
    text += signature.hardenedRuntime() ? ", hardened runtime" : ", no hardened runtime";
    text += signature.entitlements.empty() ? ", no entitlements"
                                           : ", entitlements " + joined(signature.entitlements);
    if (signature.derEntitlements) {
        text += ", DER entitlements (not read)";
    }
    if (signature.entitlementsProblem) {
        text += ", entitlements unreadable: " + *signature.entitlementsProblem;
    }
    return text;
}

void noteLauncherSignature(CheckReport& report, const MachOFile& launcher) {
    std::vector<std::string> parts;
    for (const SignedSlice& slice : launcher.slices) {
        parts.push_back(shortArchitecture(slice.architecture) + ": " +
                        signatureSummary(*slice.signature));
    }
    // Joined by "; " because the summaries contain commas themselves.
    report.addDistribution(Severity::NOTE, "launcher-signature",
                           "the launcher's signature: " +
                               tstrings::join(parts.begin(), parts.end(), "; "));
}

} // namespace

namespace DistributionCheck {

void check(CheckReport& report, const BundleFiles& files, const std::vector<std::string>& jars) {
    // Empty stands for "no bundle": the survey then takes the launcher alone, and the seal check
    // below is skipped because there is nothing sealed.
    const std::string contents =
        files.bundle().empty() ? std::string() : ImageLayout::contentsOf(files.bundle());
    const Survey survey =
        CodeSurvey::survey(files, contents, report.launcherPath, report.runtimePath, jars);
    if (const MachOFile* launcher = survey.launcher()) {
        noteLauncherSignature(report, *launcher);
    }
    SliceCheck::check(report, files, survey, contents);
    if (!contents.empty()) {
        SealCheck::check(report, files, contents, report.launcherPath);
    }
    LaunchCheck::check(report, survey);
    checkNotarization(report, survey);
    for (const Survey::Omission& omission : survey.notLookedAt) {
        report.addDistribution(Severity::NOTE, "not-looked-at", "not looked at: " + omission.what,
                               omission.files);
    }
}

} // namespace DistributionCheck
