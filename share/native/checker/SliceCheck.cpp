#include "checker/SliceCheck.h"

#include <optional>
#include <vector>

#include "checker/BundleTarget.h"
#include "checker/signing/BundleSeal.h"
#include "common/FileUtils.h"
#include "common/tstrings.h"

using CodeSurvey::shortArchitecture;
using CodeSurvey::where;

namespace {

bool isArm64(const SignedSlice& slice) {
    return shortArchitecture(slice.architecture) == "arm64";
}

void checkUnsigned(CheckReport& report, const MachOFile& file, const SignedSlice& slice) {
    if (isArm64(slice)) {
        report.addDistribution(
            file.inJar ? Severity::WARNING : Severity::ERROR, "code-unsigned",
            where(file, slice) + " is not signed: " +
                (file.inJar ? "the application fails when it loads this library on Apple silicon"
                            : "Apple silicon Macs refuse to run or load it"));
    } else {
        report.addDistribution(Severity::WARNING, "code-unsigned",
                               where(file, slice) +
                                   " is not signed: Intel Macs run it, but notarization "
                                   "refuses it");
    }
}

// The directory of a bundle that holds what its main executable's Info.plist and resources
// slots hash: the Info.plist (`infoPlist`, relative to it) and _CodeSignature/CodeResources.
struct ExecutableBundle {
    std::string contents;
    std::string infoPlist;
    std::string shownAs; // how the findings name `contents`: "Contents" for the launcher's
};

const char* const sealFile = "_CodeSignature/CodeResources";
const char* const slotReader = "the slot check";

// The framework at `path` (X.framework/Versions/<version>/<name>) whose main executable is
// `path`: the CFBundleExecutable of its Resources/Info.plist, else the framework's own name.
std::optional<ExecutableBundle> frameworkOf(const BundleFiles& files, const std::string& path) {
    const std::string version = FileUtils::dirname(path);
    const std::string framework = FileUtils::dirname(FileUtils::dirname(version));
    if (FileUtils::basename(FileUtils::dirname(version)) != "Versions" ||
        !tstrings::endsWith(framework, ".framework")) {
        return std::nullopt;
    }
    const ExecutableBundle bundle{version, "Resources/Info.plist", version};
    const BundleFiles::Bytes info =
        files.readWhole(FileUtils::mkpath() << version << bundle.infoPlist,
                        BundleFiles::Resolve::AS_SIGNED, BundleSeal::maxFileSize, slotReader);
    const std::string name = FileUtils::basename(framework);
    const std::optional<std::string> executable =
        info.failure ? std::nullopt : BundleTarget::bundleExecutable(info.bytes);
    if (FileUtils::basename(path) != executable.value_or(name.substr(0, name.rfind('.')))) {
        return std::nullopt;
    }
    return bundle;
}

// The application, bundle or plug-in nested at X/Contents/MacOS whose main executable is `path`.
std::optional<ExecutableBundle> nestedBundleOf(const BundleFiles& files, const std::string& path) {
    const std::string contents = FileUtils::dirname(FileUtils::dirname(path));
    const std::string bundle = FileUtils::dirname(contents);
    const bool nested =
        FileUtils::basename(FileUtils::dirname(path)) == "MacOS" &&
        FileUtils::basename(contents) == "Contents" &&
        (tstrings::endsWith(bundle, ".app") || tstrings::endsWith(bundle, ".bundle") ||
         tstrings::endsWith(bundle, ".plugin"));
    if (!nested ||
        BundleTarget::launcherOf(bundle, files, BundleFiles::Resolve::AS_SIGNED) != path) {
        return std::nullopt;
    }
    return ExecutableBundle{contents, "Info.plist", contents};
}

// The bundle that `file` is the main executable of: the launcher's (whose Contents directory is
// `contents`, empty outside a bundle), or a nested one.
std::optional<ExecutableBundle> bundleOf(const BundleFiles& files, const MachOFile& file,
                                         const std::string& contents) {
    if (contents.empty() || file.inJar) {
        return std::nullopt;
    }
    if (file.launcher) {
        return ExecutableBundle{contents, "Info.plist", "Contents"};
    }
    if (std::optional<ExecutableBundle> nested = nestedBundleOf(files, file.path)) {
        return nested;
    }
    return frameworkOf(files, file.path);
}

bool hasSeal(const BundleFiles& files, const ExecutableBundle& bundle) {
    std::optional<BundleFiles::Failure> failure;
    return files.typeAsSigned(FileUtils::mkpath() << bundle.contents << sealFile, slotReader,
                              failure) == BundleFiles::Entry::REGULAR;
}

// Why the main executable of a sealed bundle is not the code that sealed it: its code directory
// hashes no Info.plist or no seal, as that of an executable signed on its own (by the linker, or
// before it was put in the bundle) does not. macOS then takes the bundle for unsigned or damaged.
std::optional<std::string> unboundProblem(const CodeSignature& signature) {
    std::vector<std::string> missing;
    if (signature.specialSlots.count(CodeSignature::infoPlistSlot) == 0) {
        missing.emplace_back("no Info.plist slot (-1)");
    }
    if (signature.specialSlots.count(CodeSignature::resourceDirectorySlot) == 0) {
        missing.emplace_back("no resources slot (-3)");
    }
    if (missing.empty()) {
        return std::nullopt;
    }
    return "its code directory has " + tstrings::join(missing.begin(), missing.end(), " and ") +
           ": it is not the code that sealed its bundle";
}

// A main executable's special slots hash what lies beside it in its bundle.
std::optional<std::string> specialSlotProblem(const BundleFiles& files,
                                              const ExecutableBundle& bundle,
                                              const CodeSignature& signature) {
    const struct {
        unsigned slot;
        std::string file;
    } sealed[] = {
        {CodeSignature::infoPlistSlot, bundle.infoPlist},
        {CodeSignature::resourceDirectorySlot, sealFile},
    };
    for (const auto& each : sealed) {
        if (signature.specialSlots.count(each.slot) == 0) {
            continue;
        }
        const std::string path = FileUtils::mkpath() << bundle.contents << each.file;
        const BundleFiles::Bytes read = files.readWhole(path, BundleFiles::Resolve::AS_SIGNED,
                                                        BundleSeal::maxFileSize, slotReader);
        if (read.failure && read.failure->kind == BundleFiles::Failure::BUDGET_SPENT) {
            return std::nullopt; // not judged: the check says where it stopped
        }
        const std::string shown = bundle.shownAs + "/" + each.file;
        if (read.failure) {
            return "it seals " + shown + ", which is missing or unreadable";
        }
        if (!signature.specialSlotMatches(each.slot, read.bytes)) {
            return "it seals " + shown + ", which changed after signing";
        }
    }
    return std::nullopt;
}

std::optional<std::string> invalidity(const BundleFiles& files, const MachOFile& file,
                                      const SignedSlice& slice, const std::string& contents) {
    const CodeSignature& signature = *slice.signature;
    if (signature.problem || signature.signer == CodeSignature::Signer::NONE) {
        return signature.problem;
    }
    const std::optional<ExecutableBundle> bundle = bundleOf(files, file, contents);
    if (!bundle) {
        return std::nullopt;
    }
    if (hasSeal(files, *bundle)) {
        if (std::optional<std::string> unbound = unboundProblem(signature)) {
            return unbound;
        }
    }
    return specialSlotProblem(files, *bundle, signature);
}

const char* signerName(CodeSignature::Signer signer) {
    static const char* const names[] = {"none", "adhoc", "linker", "identity"};
    return names[static_cast<int>(signer)];
}

const char* chainName(CmsSignature::Chain chain) {
    static const char* const names[] = {"none", "apple", "other"};
    return names[static_cast<int>(chain)];
}

void recordSlice(CheckReport& report, const MachOFile& file, const SignedSlice& slice, bool valid) {
    const CodeSignature& signature = *slice.signature;
    CodeSignatureEntry entry;
    entry.path = file.path;
    entry.architecture = shortArchitecture(slice.architecture);
    entry.signature = signerName(signature.signer);
    entry.team = signature.teamIdentifier;
    entry.hardenedRuntime = signature.hardenedRuntime();
    entry.timestamp = signature.timestamp;
    entry.signer = signature.cmsSigner;
    entry.chain = chainName(signature.chain);
    entry.entitlements = signature.entitlements;
    entry.valid = valid;
    report.codeSignatures.push_back(std::move(entry));
}

} // namespace

namespace SliceCheck {

void check(CheckReport& report, const BundleFiles& files, const Survey& survey,
           const std::string& contents) {
    for (const MachOFile& file : survey.files) {
        for (const SignedSlice& slice : file.slices) {
            if (!slice.signature->readWhole) {
                continue; // not judged: the check says where its budget ran out
            }
            const std::optional<std::string> invalid = invalidity(files, file, slice, contents);
            if (invalid) {
                report.addDistribution(Severity::ERROR, "code-signature-invalid",
                                       where(file, slice) + " has an invalid signature: " +
                                           *invalid + "; macOS refuses to run or load it");
            } else if (slice.signature->signer == CodeSignature::Signer::NONE) {
                checkUnsigned(report, file, slice);
            }
            recordSlice(report, file, slice,
                        !invalid && slice.signature->signer != CodeSignature::Signer::NONE);
        }
    }
}

} // namespace SliceCheck
