/*
 * Predicts from the signatures and architectures alone whether the surveyed launcher can start the
 * JVM and load its libraries. Two checks concern launcher slices signed with the hardened runtime:
 * whether the JVM may create code, and whether library validation lets the libraries in. The other
 * two compare the launcher's set of architectures with those of the runtime's libraries and of the
 * JARs' native entries. The checks share only the survey and the report, and none runs when the
 * survey holds no launcher.
 */
#include "checker/LaunchCheck.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checker/signing/CodeSignature.h"

using CodeSurvey::architecturesOf;
using CodeSurvey::joined;
using CodeSurvey::listed;
using CodeSurvey::shortArchitecture;

namespace {

const char* const allowJit = "com.apple.security.cs.allow-jit";
const char* const allowUnsignedMemory = "com.apple.security.cs.allow-unsigned-executable-memory";
const char* const disableLibraryValidation = "com.apple.security.cs.disable-library-validation";

// The Macs that cannot run code of an architecture that is missing.
std::string macsOf(const std::string& architecture) {
    // Expects the short name: "Mach-O arm64" would miss both cases and give "Mach-O arm64 Macs".
    return architecture == "arm64"    ? "Apple silicon Macs"
           : architecture == "x86_64" ? "Intel Macs"
                                      : architecture + " Macs";
}

// The result is used both as the condition for the JIT check and as the text that names the
// slices. Slices not read whole are left out, as nothing firm can be said of them.
std::vector<std::string> hardenedArchitectures(const MachOFile& launcher) {
    std::vector<std::string> names;
    for (const SignedSlice& slice : launcher.slices) {
        if (slice.signature->readWhole && slice.signature->hardenedRuntime()) {
            names.push_back(shortArchitecture(slice.architecture));
        }
    }
    return names;
}

bool allows(const MachOFile& launcher, const char* entitlement) {
    // A slice without the hardened runtime needs no entitlement and counts as allowed. This is
    // therefore also true of a launcher with no hardened slice, which checkJit rules out
    // beforehand.
    return std::all_of(launcher.slices.begin(), launcher.slices.end(),
                       [entitlement](const SignedSlice& slice) {
                           return !slice.signature->hardenedRuntime() ||
                                  slice.signature->hasEntitlement(entitlement);
                       });
}

void checkJit(CheckReport& report, const MachOFile& launcher) {
    const std::vector<std::string> hardened = hardenedArchitectures(launcher);
    // The JVM generates machine code while it runs, which the hardened runtime blocks unless an
    // entitlement permits it. Either of the two is enough, so the error needs both to be absent.
    if (hardened.empty() || allows(launcher, allowJit) || allows(launcher, allowUnsignedMemory)) {
        return;
    }
    report.addDistribution(Severity::ERROR, "hardened-runtime-without-jit",
                           "the launcher is signed with the hardened runtime (" + joined(hardened) +
                               ") and its entitlements hold neither " + allowJit + " nor " +
                               allowUnsignedMemory + ": the JVM cannot start");
}

// Why the loader of a hardened launcher that validates libraries refuses the library's slice
// of the architecture `launcherSlice` runs as, or nothing.
std::optional<std::string> refusal(const MachOFile& library, const SignedSlice& launcherSlice) {
    for (const SignedSlice& slice : library.slices) {
        // A process loads only the slice of the architecture it runs as, so the library's other
        // slices have no bearing on this launcher slice. If none corresponds, nothing is returned
        // here; checkRuntimeArchitectures deals with absent architectures in the runtime.
        if (slice.architecture != launcherSlice.architecture || !slice.signature->readWhole) {
            continue;
        }
        // Each slice's own state: a library's slices may be signed apiece, or not at all.
        const CodeSignature& signature = *slice.signature;
        // The parenthesis is left open for the returns below to close, as in "<path> (arm64:
        // signed ad hoc)".
        const std::string named = library.path + " (" + shortArchitecture(slice.architecture);
        if (signature.signer == CodeSignature::Signer::ADHOC ||
            signature.signer == CodeSignature::Signer::LINKER) {
            return named + ": signed ad hoc)";
        }
        // Teams are compared only for identities, since an ad hoc signature names none and has
        // been answered above. An empty team is shown as "none", so a library without one reads
        // "team none, the launcher's <team>".
        const std::string& team = launcherSlice.signature->teamIdentifier;
        if (signature.signer == CodeSignature::Signer::IDENTITY &&
            signature.teamIdentifier != team) {
            return named + ": team " +
                   (signature.teamIdentifier.empty() ? "none" : signature.teamIdentifier) +
                   ", the launcher's " + (team.empty() ? "none" : team) + ")";
        }
    }
    return std::nullopt;
}

void checkLibraryValidation(CheckReport& report, const Survey& survey, const MachOFile& launcher) {
    std::vector<std::string> refused;
    // Goes slice by slice because each launcher slice has its own flags, entitlements and team: an
    // arm64 slice may validate libraries while the x86_64 one does not.
    for (const SignedSlice& launcherSlice : launcher.slices) {
        if (!launcherSlice.signature->readWhole || !launcherSlice.signature->hardenedRuntime() ||
            launcherSlice.signature->hasEntitlement(disableLibraryValidation)) {
            continue;
        }
        for (const MachOFile& file : survey.files) {
            // Only libraries are loaded into the launcher's process; another executable would run
            // as a process of its own, where the launcher's validation does not apply.
            const std::optional<std::string> why =
                file.launcher || !file.isLibrary() ? std::nullopt : refusal(file, launcherSlice);
            // Whole texts are compared, and they include the architecture. A library refused for
            // both arm64 and x86_64 is therefore listed twice, once for each, while an identical
            // refusal is kept once. The linear search keeps the order of the survey.
            if (why && std::find(refused.begin(), refused.end(), *why) == refused.end()) {
                refused.push_back(*why);
            }
        }
    }
    if (!refused.empty()) {
        report.addDistribution(
            Severity::ERROR, "library-validation",
            "the launcher is signed with the hardened runtime and without " +
                std::string(disableLibraryValidation) +
                ", so the loader refuses libraries signed ad hoc or by another team: " +
                listed(refused),
            refused);
    }
}

// What fails on the Macs of a missing architecture: the app itself when the runtime's launcher
// library lacks it, else the JVM's loading of the libraries that do.
void reportLacking(CheckReport& report, const std::string& architecture,
                   const std::vector<std::string>& libraries, bool launcherLibrary) {
    // With `launcherLibrary` set, `libraries` holds just that one path. Without that library the
    // JVM does not start at all, whereas a lack in the others shows only when the JVM loads them.
    const std::string what = launcherLibrary
                                 ? "the app will not start on " + macsOf(architecture)
                                 : "the JVM cannot load " +
                                       std::string(libraries.size() == 1 ? "it" : "them") + " on " +
                                       macsOf(architecture);
    report.addDistribution(Severity::WARNING, "architecture-missing",
                           "the runtime's libraries " + listed(libraries) + " lack " +
                               architecture + ", which the launcher holds: " + what,
                           libraries);
}

void checkRuntimeArchitectures(CheckReport& report, const Survey& survey,
                               const std::set<std::string>& wanted) {
    std::map<std::string, std::vector<std::string>> lacking; // architecture -> libraries
    for (const MachOFile& file : survey.files) {
        if (!file.inRuntime || !file.isLibrary()) {
            continue;
        }
        const std::set<std::string> has = architecturesOf(file);
        std::vector<std::string> missing;
        // set_difference needs both ranges sorted, which std::set guarantees. Wanted {arm64,
        // x86_64} against a library with {arm64} leaves {x86_64}.
        std::set_difference(wanted.begin(), wanted.end(), has.begin(), has.end(),
                            std::back_inserter(missing));
        // Everything wanted is missing, so the library fits no slice of the launcher and is an
        // error on every Mac. With wanted {arm64}, a library for x86_64 alone has 1 missing of 1
        // and ends here.
        if (missing.size() == wanted.size()) {
            report.addDistribution(
                Severity::ERROR, "architecture-missing",
                file.path + " is built for " +
                    joined(std::vector<std::string>(has.begin(), has.end())) +
                    ", the launcher for " +
                    joined(std::vector<std::string>(wanted.begin(), wanted.end())) +
                    ": the JVM cannot load it");
            // Keeps the library out of `lacking`, or it would be warned about again for each
            // architecture.
            continue;
        }
        for (const std::string& architecture : missing) {
            lacking[architecture].push_back(file.path);
        }
    }
    for (const auto& each : lacking) {
        std::vector<std::string> others;
        // Sets the runtime's launcher library apart by comparing paths, so libraryPath has to be
        // spelled as the survey spells it. If three libraries lack x86_64 and one is that library,
        // `others` has 2 of 3 and two findings follow: the app will not start, and the JVM cannot
        // load the other two.
        std::copy_if(each.second.begin(), each.second.end(), std::back_inserter(others),
                     [&report](const std::string& path) { return path != report.libraryPath; });
        if (others.size() < each.second.size()) {
            reportLacking(report, each.first, {report.libraryPath}, true);
        }
        if (!others.empty()) {
            reportLacking(report, each.first, others, false);
        }
    }
}

void checkJarArchitectures(CheckReport& report, const Survey& survey,
                           const std::set<std::string>& wanted) {
    // Entries are pooled by JAR because a JAR often ships one file per architecture. One entry for
    // arm64 and another for x86_64 together cover a universal launcher, though each alone would
    // lack one.
    std::map<std::string, std::set<std::string>> jars; // JAR -> architectures of its entries
    for (const MachOFile& file : survey.files) {
        if (file.inJar) {
            const std::set<std::string> has = architecturesOf(file);
            // The key is the part of "<jar>!/<entry>" before the first "!/", so all entries of a
            // JAR land in the same set.
            jars[file.path.substr(0, file.path.find("!/"))].insert(has.begin(), has.end());
        }
    }
    for (const auto& jar : jars) {
        for (const std::string& architecture : wanted) {
            // One finding for each JAR and absent architecture. It stays a warning because the
            // application may never load the library on such a Mac.
            if (jar.second.count(architecture) == 0) {
                report.addDistribution(Severity::WARNING, "architecture-missing",
                                       jar.first + " holds native libraries, but none for " +
                                           architecture +
                                           ", which the launcher holds: the application fails "
                                           "where it loads one on " +
                                           macsOf(architecture));
            }
        }
    }
}

} // namespace

namespace LaunchCheck {

void check(CheckReport& report, const Survey& survey) {
    // Points into survey.files, so the survey has to outlive its use here.
    const MachOFile* launcher = survey.launcher();
    if (!launcher) {
        return;
    }
    // Computed once and handed to both architecture checks, so they judge against the same set.
    const std::set<std::string> architectures = architecturesOf(*launcher);
    checkJit(report, *launcher);
    checkLibraryValidation(report, survey, *launcher);
    checkRuntimeArchitectures(report, survey, architectures);
    checkJarArchitectures(report, survey, architectures);
}

} // namespace LaunchCheck
