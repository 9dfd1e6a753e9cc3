#include "checker/SliceCheck.h"

#include <optional>

#include "checker/signing/BundleSeal.h"
#include "common/FileUtils.h"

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

// A main executable's Info.plist and resources slots hash what lies beside it in the bundle.
std::optional<std::string> specialSlotProblem(const BundleFiles& files,
                                              const CodeSignature& signature,
                                              const std::string& contents) {
    const struct {
        unsigned slot;
        const char* file;
    } sealed[] = {
        {CodeSignature::infoPlistSlot, "Info.plist"},
        {CodeSignature::resourceDirectorySlot, "_CodeSignature/CodeResources"},
    };
    for (const auto& each : sealed) {
        if (signature.specialSlots.count(each.slot) == 0) {
            continue;
        }
        const std::string path = FileUtils::mkpath() << contents << each.file;
        const BundleFiles::Bytes read = files.readWhole(path, BundleFiles::Resolve::AS_SIGNED,
                                                        BundleSeal::maxFileSize, "the slot check");
        if (read.failure && read.failure->kind == BundleFiles::Failure::BUDGET_SPENT) {
            return std::nullopt; // not judged: the check says where it stopped
        }
        if (read.failure) {
            return "it seals Contents/" + std::string(each.file) +
                   ", which is missing or unreadable";
        }
        if (!signature.specialSlotMatches(each.slot, read.bytes)) {
            return "it seals Contents/" + std::string(each.file) + ", which changed after signing";
        }
    }
    return std::nullopt;
}

std::optional<std::string> invalidity(const BundleFiles& files, const MachOFile& file,
                                      const SignedSlice& slice, const std::string& contents) {
    if (slice.signature->problem) {
        return slice.signature->problem;
    }
    if (file.launcher && !contents.empty() &&
        slice.signature->signer != CodeSignature::Signer::NONE) {
        return specialSlotProblem(files, *slice.signature, contents);
    }
    return std::nullopt;
}

const char* signerName(CodeSignature::Signer signer) {
    static const char* const names[] = {"none", "adhoc", "linker", "identity"};
    return names[static_cast<int>(signer)];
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
