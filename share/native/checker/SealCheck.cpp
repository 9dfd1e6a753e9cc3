/*
 * Walks an application bundle's code seal and those of the bundles nested in it, and turns what
 * does not match into distribution findings. Each sealed directory is described by a SealedDir,
 * built once for the outer bundle and then for each nested app or framework that the seal lists.
 * The seal does its own comparison and calls back for nested code, which is matched by code
 * directory hash instead of file content. Findings go straight into the report, and the walk then
 * descends into the nested directories up to a fixed depth.
 */
#include "checker/SealCheck.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "applauncher/ImageLayout.h"
#include "checker/BundleTarget.h"
#include "checker/CodeSurvey.h"
#include "checker/DistributionCheck.h"
#include "checker/signing/BundleLinks.h"
#include "checker/signing/BundleSeal.h"
#include "checker/signing/CodeSignature.h"
#include "common/FileUtils.h"
#include "common/tstrings.h"

namespace {

using NestedCode = BundleSeal::NestedCode;

const char* const nestedReader = "the seal's nested code";

// Bundles inside bundles whose seals are judged: an app's helper's framework is three.
const unsigned maxNesting = 8;

// A directory that a seal covers, and how the report names what lies in it.
struct SealedDir {
    std::string bundle;         // no link may lead out of it
    std::string contents;       // the seal's paths are relative to it
    std::string mainExecutable; // relative to contents, which the seal leaves out
    std::string shown;          // contents as the report names it, from the outer bundle
    std::string seal;           // "the bundle's seal", "the seal of <bundle>"
    // Chooses the wording, and keeps the hint about an edited configuration file to the outer
    // bundle.
    bool nested = false;
    bool appLayout = true; // the bundle's root must hold nothing but Contents
};

// The failure is dropped, so whatever is not reported as a directory is handled by the callers as
// a plain file.
bool isDirectory(const BundleFiles& files, const std::string& path) {
    std::optional<BundleFiles::Failure> failure;
    return files.typeAsSigned(path, nestedReader, failure) == BundleFiles::Entry::DIRECTORY;
}

// A framework's Versions/Current, followed inside the framework.
std::optional<std::string> currentVersionOf(const BundleFiles& files,
                                            const std::string& framework) {
    const BundleLinks::Resolved current = BundleLinks::resolve(
        files, framework, FileUtils::mkpath() << framework << "Versions/Current");
    // Both conditions count: a link that leads out of the framework, or one that ends at something
    // other than a directory, leaves the framework without a current version.
    if (current.way != BundleLinks::Resolved::INSIDE || !isDirectory(files, current.path)) {
        return std::nullopt;
    }
    return current.path;
}

// The name up to its last dot: "Foo.framework" gives "Foo". Without a dot, rfind returns npos and
// substr keeps the whole name.
std::string frameworkName(const std::string& framework) {
    const std::string name = FileUtils::basename(framework);
    return name.substr(0, name.rfind('.'));
}

// The code that a seal's nested entry stands for: a file itself, or the executable of a
// bundle or framework directory; nothing for a directory that holds none.
std::optional<std::string> nestedCodeOf(const BundleFiles& files, const std::string& path) {
    if (!isDirectory(files, path)) {
        return path;
    }
    // Contents is looked for first, so a directory that has one is taken as an app-style bundle
    // and its Versions/Current is not consulted.
    if (isDirectory(files, ImageLayout::contentsOf(path))) {
        return BundleTarget::launcherOf(path, files, BundleFiles::Resolve::AS_SIGNED);
    }
    const std::optional<std::string> version = currentVersionOf(files, path);
    if (!version) {
        return std::nullopt;
    }
    return FileUtils::mkpath() << *version << frameworkName(path);
}

// Compares the hash that the outer seal recorded for a piece of nested code with the signatures
// the code carries now. The steps go from "no code there" through "could not be read" to the
// comparison, so that CHANGED is not reported for code whose reading failed.
NestedCode judgeCode(const BundleFiles& files, const std::string& path, const std::string& cdhash) {
    const std::optional<std::string> code = nestedCodeOf(files, path);
    std::optional<BundleFiles::Failure> failure;
    // Only an executable derived from a directory needs the type test; for a plain file
    // nestedCodeOf returns `path` itself. The test catches a bundle whose expected executable is
    // absent or is not a regular file.
    if (!code || (*code != path && files.typeAsSigned(*code, nestedReader, failure) !=
                                       BundleFiles::Entry::REGULAR)) {
        return {NestedCode::NO_CODE, "a directory that holds no bundle or framework executable"};
    }
    const CodeSurvey::MachOBytes read = CodeSurvey::machOBytes(files, *code);
    if (read.failure) {
        return {NestedCode::UNREAD, *read.failure};
    }
    // Neither a failure nor bytes: the file gives nothing that could carry the sealed hash, so it
    // counts as changed rather than unread.
    if (!read.bytes) {
        return {NestedCode::CHANGED, ""};
    }
    const std::vector<SignedSlice> slices =
        SignedSlice::readFile(*read.bytes, files.budget(), *code);
    // One matching slice is enough, since the seal gives a single hash while a universal binary
    // has a signature per architecture. With no slices any_of is false, which makes the result
    // CHANGED.
    const bool matches = std::any_of(slices.begin(), slices.end(), [&cdhash](const SignedSlice& s) {
        return s.signature->matchesCodeDirectoryHash(cdhash);
    });
    return {matches ? NestedCode::MATCHES : NestedCode::CHANGED, ""};
}

std::string sealProblemText(const SealedDir& dir, const BundleSeal::Problem& problem) {
    // In the outer bundle "app/Demo.cfg" gets the extra hint; "app/demo.jar" does not, nor does
    // the same .cfg path inside a nested bundle.
    const bool configuration = !dir.nested && tstrings::endsWith(problem.path, ".cfg") &&
                               problem.path.compare(0, 4, "app/") == 0;
    return dir.shown + problem.path + ": " + problem.reason +
           (configuration ? "; the configuration file was edited after the bundle was signed: "
                            "sign the bundle again after its last change"
                          : "");
}

// The kind decides both the severity and the finding's identifier. NOT_READ is only a note,
// because unread code says nothing about whether the bundle is intact. Any kind without a case of
// its own falls to the default and is reported as a changed file.
void reportProblem(CheckReport& report, const SealedDir& dir, const BundleSeal::Problem& problem) {
    const std::string text = sealProblemText(dir, problem);
    switch (problem.kind) {
    case BundleSeal::Problem::NOT_SEALED:
        report.addDistribution(Severity::ERROR, "file-not-sealed",
                               text + "; macOS takes the bundle for modified: strict "
                                      "verification and Gatekeeper reject it");
        break;
    case BundleSeal::Problem::LEAVES_BUNDLE:
        report.addDistribution(Severity::ERROR, "link-leaves-bundle",
                               text + "; signing refuses such a link and strict verification "
                                      "rejects the bundle: point it inside the bundle, or put "
                                      "what it points to in its place");
        break;
    case BundleSeal::Problem::NOT_READ:
        report.addDistribution(Severity::NOTE, "not-looked-at",
                               "not looked at: the nested code " + dir.shown + problem.path +
                                   " that " + dir.seal + " lists: " + problem.reason);
        break;
    default:
        report.addDistribution(Severity::ERROR, "sealed-file-changed",
                               text + "; macOS reports the app as damaged");
    }
}

void reportUnread(CheckReport& report, const SealedDir& dir,
                  const BundleSeal::ReadProblem& problem) {
    if (problem.kind == BundleSeal::ReadProblem::NOT_LOOKED_AT) {
        report.addDistribution(Severity::NOTE, "not-looked-at",
                               "not looked at: " + dir.seal + ": " + problem.reason);
    } else {
        report.addDistribution(Severity::ERROR, "code-signature-invalid",
                               dir.seal + " cannot be read: " + problem.reason);
    }
}

// A refused rule leaves every file outside the seal unjudged: which rule it falls under, and
// so whether it should have been sealed, is not known.
void noteRefusedRules(CheckReport& report, const SealedDir& dir, const BundleSeal& seal) {
    for (const BundleSeal::RefusedRule& rule : seal.refusedRules()) {
        const std::string quoted = "\"" + rule.expression + "\"";
        report.addDistribution(Severity::NOTE, "not-looked-at",
                               "not looked at: " +
                                   (dir.nested ? "the rule " + quoted + " of " + dir.seal
                                               : "the seal's rule " + quoted) +
                                   ": " + rule.reason +
                                   "; without it no file is judged for being outside the seal");
    }
}

// Strict verification rejects whatever lies beside Contents, where no seal reaches.
void checkRoot(CheckReport& report, const BundleFiles& files, const SealedDir& dir) {
    std::vector<std::string> outside;
    const std::optional<std::vector<BundleFiles::Entry>> entries =
        files.list(dir.bundle, BundleFiles::Resolve::AS_SIGNED, "the seal's walk");
    // A root that could not be listed becomes an empty list here, so it adds no finding.
    for (const BundleFiles::Entry& entry : entries.value_or(std::vector<BundleFiles::Entry>())) {
        if (entry.name != "Contents") {
            outside.push_back(FileUtils::mkpath() << dir.bundle << entry.name);
        }
    }
    if (!outside.empty()) {
        report.addDistribution(Severity::ERROR, "unsealed-root-content",
                               "the bundle's root holds more than Contents, which no seal "
                               "covers: " +
                                   CodeSurvey::listed(outside) +
                                   "; strict verification rejects the bundle: move it into "
                                   "Contents and sign again",
                               outside);
    }
}

// `path` relative to the directory `dir` it lies under; "" when it lies under none.
std::string relativeTo(const std::string& path, const std::string& dir) {
    // The extra 1 drops the slash: "/X.app/Contents/MacOS/run" under "/X.app/Contents" gives
    // "MacOS/run".
    return CodeSurvey::isUnder(path, dir) ? path.substr(dir.size() + 1) : std::string();
}

// The directory that the nested code at `path` seals on its own: an app's Contents, a
// framework's current version; nothing for a file.
std::optional<SealedDir> nestedDirOf(const BundleFiles& files, const std::string& path) {
    if (!isDirectory(files, path)) {
        return std::nullopt;
    }
    SealedDir dir;
    dir.bundle = path;
    dir.nested = true;
    // False for a framework, whose root holds Versions rather than Contents, so judgeSealed skips
    // the root check for it.
    dir.appLayout = isDirectory(files, ImageLayout::contentsOf(path));
    if (dir.appLayout) {
        dir.contents = ImageLayout::contentsOf(path);
        const std::string executable =
            BundleTarget::launcherOf(path, files, BundleFiles::Resolve::AS_SIGNED);
        dir.mainExecutable = relativeTo(executable, dir.contents);
    } else if (const std::optional<std::string> version = currentVersionOf(files, path)) {
        dir.contents = *version;
        dir.mainExecutable = frameworkName(path);
    } else {
        return std::nullopt;
    }
    // Named from the outermost bundle however deep the nesting, for example
    // "Contents/Frameworks/Foo.framework/Versions/A/". The closing slash matters, since problem
    // paths are appended directly.
    dir.shown = relativeTo(dir.contents, files.bundle()) + "/";
    dir.seal = "the seal of " + relativeTo(path, files.bundle());
    return dir;
}

void judgeSealed(CheckReport& report, const BundleFiles& files, const SealedDir& dir,
                 unsigned level) {
    const BundleSeal::Found found = BundleSeal::read(files, dir.contents);
    // Neither a seal nor a problem means there is nothing to judge: the root is not checked and no
    // nested code is visited.
    if (!found.seal && !found.problem) {
        return;
    }
    // Comes before the return for an unreadable seal, so stray content in the root is reported in
    // that case too.
    if (dir.appLayout) {
        checkRoot(report, files, dir);
    }
    if (found.problem) {
        reportUnread(report, dir, *found.problem);
        return;
    }
    const auto judge = [&files](const std::string& path, const std::string& cdhash) {
        return judgeCode(files, path, cdhash);
    };
    for (const BundleSeal::Problem& problem :
         found.seal->judge(files, dir.bundle, dir.contents, dir.mainExecutable,
                           {DistributionCheck::maxFiles, DistributionCheck::maxDepth}, judge)) {
        reportProblem(report, dir, problem);
    }
    noteRefusedRules(report, dir, *found.seal);
    // Levels start at 1, so a bundle at level 8 still has its own seal judged, including the
    // hashes of its nested code; only the descent stops.
    if (level == maxNesting) {
        return;
    }
    for (const std::string& nested : found.seal->nestedCode()) {
        // Nested plain files give no directory and end here, their hash having been compared
        // through the callback above.
        if (const std::optional<SealedDir> inner =
                nestedDirOf(files, FileUtils::mkpath() << dir.contents << nested)) {
            judgeSealed(report, files, *inner, level + 1);
        }
    }
}

} // namespace

namespace SealCheck {

// Starts the walk at level 1 with the defaults of SealedDir, not nested and with an app's layout.
// `launcher` should lie under `contents`; otherwise mainExecutable is empty.
void check(CheckReport& report, const BundleFiles& files, const std::string& contents,
           const std::string& launcher) {
    SealedDir dir;
    dir.bundle = files.bundle();
    dir.contents = contents;
    dir.mainExecutable = relativeTo(launcher, contents);
    dir.shown = "Contents/";
    dir.seal = "the bundle's seal";
    judgeSealed(report, files, dir, 1);
}

} // namespace SealCheck
