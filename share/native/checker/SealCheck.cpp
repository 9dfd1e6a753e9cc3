#include "checker/SealCheck.h"

#include <algorithm>
#include <filesystem>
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

namespace fs = std::filesystem;

namespace {

// The code that a seal's nested entry stands for: a file itself, or the executable of a
// bundle or framework directory.
std::string nestedCodeOf(const std::string& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        return path;
    }
    if (fs::is_directory(ImageLayout::contentsOf(path), ec)) {
        return BundleTarget::launcherOf(path);
    }
    std::string name = FileUtils::basename(path);
    name = name.substr(0, name.rfind('.'));
    return FileUtils::mkpath() << path << "Versions/Current" << name;
}

bool codeMatches(const std::string& path, const std::string& cdhash) {
    const std::optional<std::string> bytes = CodeSurvey::machOBytes(nestedCodeOf(path));
    if (!bytes) {
        return false;
    }
    const std::vector<SignedSlice> slices = SignedSlice::readFile(*bytes);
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

} // namespace

namespace SealCheck {

void check(CheckReport& report, const std::string& contents, const std::string& launcher) {
    const BundleSeal::Found found = BundleSeal::read(contents);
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
    for (const BundleSeal::Problem& problem : found.seal->judge(
             contents, mainExecutable, {DistributionCheck::maxFiles, DistributionCheck::maxDepth},
             codeMatches)) {
        const bool notSealed = problem.kind == BundleSeal::Problem::NOT_SEALED;
        report.addDistribution(notSealed ? Severity::WARNING : Severity::ERROR,
                               notSealed ? "file-not-sealed" : "sealed-file-changed",
                               sealProblemText(problem) +
                                   (notSealed ? "; notarization and Gatekeeper take the bundle "
                                                "for modified"
                                              : "; macOS reports the app as damaged"));
    }
}

} // namespace SealCheck
