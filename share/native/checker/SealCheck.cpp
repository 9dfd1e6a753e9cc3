#include "checker/SealCheck.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "applauncher/ImageLayout.h"
#include "checker/BundleTarget.h"
#include "checker/CodeSurvey.h"
#include "checker/DistributionCheck.h"
#include "checker/signing/BundleSeal.h"
#include "checker/signing/CodeSignature.h"
#include "common/FileUtils.h"
#include "common/tstrings.h"

namespace {

// The code that a seal's nested entry stands for: a file itself, or the executable of a
// bundle or framework directory, all of it looked at as signing does.
std::string nestedCodeOf(const BundleFiles& files, const std::string& path) {
    std::optional<BundleFiles::Failure> failure;
    if (files.typeAsSigned(path, "the seal's nested code", failure) !=
        BundleFiles::Entry::DIRECTORY) {
        return path;
    }
    if (files.typeAsSigned(ImageLayout::contentsOf(path), "the seal's nested code", failure) ==
        BundleFiles::Entry::DIRECTORY) {
        return BundleTarget::launcherOf(path, files, BundleFiles::Resolve::AS_SIGNED);
    }
    std::string name = FileUtils::basename(path);
    name = name.substr(0, name.rfind('.'));
    return FileUtils::mkpath() << path << "Versions/Current" << name;
}

bool codeMatches(const BundleFiles& files, const std::string& path, const std::string& cdhash) {
    const std::string code = nestedCodeOf(files, path);
    const std::optional<std::string> bytes = CodeSurvey::machOBytes(files, code);
    if (!bytes) {
        return false;
    }
    const std::vector<SignedSlice> slices = SignedSlice::readFile(*bytes, files.budget(), code);
    return std::any_of(slices.begin(), slices.end(), [&cdhash](const SignedSlice& s) {
        return s.signature->matchesCodeDirectoryHash(cdhash);
    });
}

std::string sealProblemText(const BundleSeal::Problem& problem) {
    const bool configuration =
        tstrings::endsWith(problem.path, ".cfg") && problem.path.compare(0, 4, "app/") == 0;
    return "Contents/" + problem.path + ": " + problem.reason +
           (configuration ? "; the configuration file was edited after the bundle was signed: "
                            "sign the bundle again after its last change"
                          : "");
}

void reportUnread(CheckReport& report, const BundleSeal::ReadProblem& problem) {
    if (problem.kind == BundleSeal::ReadProblem::NOT_LOOKED_AT) {
        report.addDistribution(Severity::NOTE, "not-looked-at",
                               "not looked at: the bundle's seal: " + problem.reason);
    } else {
        report.addDistribution(Severity::ERROR, "code-signature-invalid",
                               "the bundle's seal cannot be read: " + problem.reason);
    }
}

// A refused rule leaves every file outside the seal unjudged: which rule it falls under, and
// so whether it should have been sealed, is not known.
void noteRefusedRules(CheckReport& report, const BundleSeal& seal) {
    for (const BundleSeal::RefusedRule& rule : seal.refusedRules()) {
        report.addDistribution(Severity::NOTE, "not-looked-at",
                               "not looked at: the seal's rule \"" + rule.expression +
                                   "\": " + rule.reason +
                                   "; without it no file is judged for being outside the seal");
    }
}

} // namespace

namespace SealCheck {

void check(CheckReport& report, const BundleFiles& files, const std::string& contents,
           const std::string& launcher) {
    const BundleSeal::Found found = BundleSeal::read(files, contents);
    if (found.problem) {
        reportUnread(report, *found.problem);
        return;
    }
    if (!found.seal) {
        return;
    }
    const std::string mainExecutable = CodeSurvey::isUnder(launcher, contents)
                                           ? launcher.substr(contents.size() + 1)
                                           : std::string();
    const auto matches = [&files](const std::string& path, const std::string& cdhash) {
        return codeMatches(files, path, cdhash);
    };
    for (const BundleSeal::Problem& problem :
         found.seal->judge(files, contents, mainExecutable,
                           {DistributionCheck::maxFiles, DistributionCheck::maxDepth}, matches)) {
        const bool notSealed = problem.kind == BundleSeal::Problem::NOT_SEALED;
        report.addDistribution(notSealed ? Severity::WARNING : Severity::ERROR,
                               notSealed ? "file-not-sealed" : "sealed-file-changed",
                               sealProblemText(problem) +
                                   (notSealed ? "; notarization and Gatekeeper take the bundle "
                                                "for modified"
                                              : "; macOS reports the app as damaged"));
    }
    noteRefusedRules(report, *found.seal);
}

} // namespace SealCheck
