#include "checker/DistributionCheck.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "checker/BundleTarget.h"
#include "checker/formats/ExecutableArch.h"
#include "checker/formats/JavaArchive.h"
#include "checker/signing/BundleSeal.h"
#include "checker/signing/CodeSignature.h"
#include "common/FileReader.h"
#include "common/FileUtils.h"
#include "common/tstrings.h"

namespace fs = std::filesystem;

namespace {

const char* const allowJit = "com.apple.security.cs.allow-jit";
const char* const allowUnsignedMemory = "com.apple.security.cs.allow-unsigned-executable-memory";
const char* const disableLibraryValidation = "com.apple.security.cs.disable-library-validation";
const char* const getTaskAllow = "com.apple.security.get-task-allow";

// Inflated from one JAR at most, over all its Mach-O entries.
const size_t maxJarBytes = size_t(256) << 20;
// Files a finding names before it only counts the rest.
const size_t maxListed = 10;

struct MachOFile {
    std::string path; // as the report shows it
    bool inJar = false;
    bool inRuntime = false;
    bool launcher = false;
    std::vector<CodeSignatures::Slice> slices;

    bool isLibrary() const {
        return std::any_of(slices.begin(), slices.end(), [](const CodeSignatures::Slice& s) {
            return s.fileType == CodeSignatures::libraryFileType ||
                   s.fileType == CodeSignatures::bundleFileType;
        });
    }
};

// What the walk found, and what it left out.
struct Survey {
    std::vector<MachOFile> files;
    std::vector<std::string> notLookedAt; // each with its reason
};

std::string shortArchitecture(const std::string& architecture) {
    const std::string prefix = "Mach-O ";
    return architecture.compare(0, prefix.size(), prefix) == 0 ? architecture.substr(prefix.size())
                                                               : architecture;
}

std::set<std::string> architecturesOf(const MachOFile& file) {
    std::set<std::string> names;
    for (const CodeSignatures::Slice& slice : file.slices) {
        names.insert(shortArchitecture(slice.architecture));
    }
    return names;
}

std::string joined(const std::vector<std::string>& texts) {
    return tstrings::join(texts.begin(), texts.end(), ", ");
}

// The names, the first maxListed of them and then how many more.
std::string listed(const std::vector<std::string>& names) {
    if (names.size() <= maxListed) {
        return joined(names);
    }
    const std::vector<std::string> first(names.begin(), names.begin() + maxListed);
    return joined(first) + " and " + std::to_string(names.size() - maxListed) + " more";
}

// The Macs that cannot run code of an architecture that is missing.
std::string macsOf(const std::string& architecture) {
    return architecture == "arm64"    ? "Apple silicon Macs"
           : architecture == "x86_64" ? "Intel Macs"
                                      : architecture + " Macs";
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

bool isUnder(const std::string& path, const std::string& dir) {
    return !dir.empty() &&
           path.compare(0, dir.size() + 1, FileUtils::removeTrailingSlash(dir) + "/") == 0;
}

// ---- Finding the Mach-O files

// Whether a slice holds code that macOS runs or loads, and so checks the signature of: not an
// object file, a core file or debug symbols, which nothing signs. A slice whose header cannot
// be read counts, as its file claims to be Mach-O.
bool isCode(const CodeSignatures::Slice& slice) {
    static const uint32_t notCode[] = {0x1 /* object */, 0x4 /* core */, 0xa /* debug symbols */};
    return std::find(std::begin(notCode), std::end(notCode), slice.fileType) == std::end(notCode);
}

void keepCode(Survey& survey, MachOFile file) {
    if (std::any_of(file.slices.begin(), file.slices.end(), isCode)) {
        survey.files.push_back(std::move(file));
    }
}

// A file's bytes when it is a Mach-O file; the reason when it is one that cannot be read.
struct MachOBytes {
    std::optional<std::string> bytes;
    std::optional<std::string> failure;
};

MachOBytes readMachOFile(const std::string& path) {
    std::string start;
    uint64_t size = 0;
    if (FileReader::readRange(path, 0, 8, start, size) || !CodeSignatures::isMachO(start)) {
        return {};
    }
    std::string bytes;
    if (const FileReader::Failure failure =
            FileReader::readWhole(path, ExecutableArch::maxFileSize, bytes)) {
        return {std::nullopt, path + ": " + *failure};
    }
    return {std::move(bytes), std::nullopt};
}

void addFile(Survey& survey, const std::string& path, const std::string& runtime,
             const std::string& launcher) {
    const MachOBytes read = readMachOFile(path);
    if (read.failure) {
        survey.notLookedAt.push_back(*read.failure);
    }
    if (!read.bytes) {
        return;
    }
    MachOFile file;
    file.path = path;
    file.inRuntime = isUnder(path, runtime);
    file.launcher = sameFile(path, launcher);
    file.slices = CodeSignatures::read(*read.bytes);
    keepCode(survey, std::move(file));
}

// Every regular file under `contents`, depth first in name order, never through a link.
void walkContents(Survey& survey, const std::string& contents, const std::string& runtime,
                  const std::string& launcher) {
    std::vector<std::string> paths;
    std::error_code ec;
    fs::recursive_directory_iterator it(contents, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it.depth() >= static_cast<int>(DistributionCheck::maxDepth)) {
            it.disable_recursion_pending();
        }
        if (paths.size() == DistributionCheck::maxFiles) {
            survey.notLookedAt.push_back("files under " + contents + " past the first " +
                                         std::to_string(DistributionCheck::maxFiles));
            break;
        }
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == fs::file_type::regular) {
            paths.push_back(it->path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        addFile(survey, path, runtime, launcher);
    }
}

// The Mach-O entries of one JAR, as "<jar>!/<entry>". JARs inside it are not opened.
void addJarEntries(Survey& survey, const std::string& jarPath) {
    const std::unique_ptr<JavaArchive> jar = JavaArchive::open(jarPath);
    if (!jar) {
        return;
    }
    std::vector<std::string> nested;
    size_t inflated = 0;
    size_t machOEntries = 0;
    for (const std::string& name : jar->entryNames()) {
        if (tstrings::endsWith(tstrings::toLower(name), ".jar")) {
            nested.push_back(name);
            continue;
        }
        const std::optional<std::string> start = jar->readEntryStart(name, 8);
        if (!start || !CodeSignatures::isMachO(*start)) {
            continue;
        }
        const std::string shown = jarPath + "!/" + name;
        if (++machOEntries > DistributionCheck::maxJarEntries) {
            survey.notLookedAt.push_back(shown + " and the Mach-O entries after it: more than " +
                                         std::to_string(DistributionCheck::maxJarEntries));
            break;
        }
        const std::optional<std::string> bytes = jar->readEntry(name, maxJarBytes - inflated);
        if (!bytes) {
            survey.notLookedAt.push_back(shown + ": unreadable, or past the " +
                                         std::to_string(maxJarBytes >> 20) +
                                         " MiB the check inflates of one JAR");
            continue;
        }
        inflated += bytes->size();
        MachOFile file;
        file.path = shown;
        file.inJar = true;
        file.slices = CodeSignatures::read(*bytes);
        keepCode(survey, std::move(file));
    }
    if (!nested.empty()) {
        survey.notLookedAt.push_back(jarPath + " holds JAR files, which the check does not open (" +
                                     listed(nested) + ")");
    }
}

// ---- What a Mac does with each slice

bool isArm64(const CodeSignatures::Slice& slice) {
    return shortArchitecture(slice.architecture) == "arm64";
}

std::string where(const MachOFile& file, const CodeSignatures::Slice& slice) {
    return file.path + " (" + shortArchitecture(slice.architecture) + ")";
}

void checkUnsigned(CheckReport& report, const MachOFile& file, const CodeSignatures::Slice& slice) {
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

// A main executable's special slots hash what lies beside it in the bundle.
std::optional<std::string> specialSlotProblem(const CodeSignature& signature,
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
        std::string bytes;
        const std::string path = FileUtils::mkpath() << contents << each.file;
        if (FileReader::readWhole(path, BundleSeal::maxFileSize, bytes)) {
            return "it seals Contents/" + std::string(each.file) +
                   ", which is missing or unreadable";
        }
        if (!signature.specialSlotMatches(each.slot, bytes)) {
            return "it seals Contents/" + std::string(each.file) + ", which changed after signing";
        }
    }
    if (signature.specialSlots.count(CodeSignature::entitlementsSlot) != 0 &&
        !signature.specialSlotMatches(CodeSignature::entitlementsSlot,
                                      signature.entitlementsBlob.value_or(""))) {
        return std::string("its entitlements do not match the hash its code directory holds");
    }
    return std::nullopt;
}

std::optional<std::string> invalidity(const MachOFile& file, const CodeSignatures::Slice& slice,
                                      const std::string& contents) {
    if (slice.signature.problem) {
        return slice.signature.problem;
    }
    if (file.launcher && !contents.empty() &&
        slice.signature.signer != CodeSignature::Signer::NONE) {
        return specialSlotProblem(slice.signature, contents);
    }
    return std::nullopt;
}

const char* signerName(CodeSignature::Signer signer) {
    static const char* const names[] = {"none", "adhoc", "linker", "identity"};
    return names[static_cast<int>(signer)];
}

void recordSlice(CheckReport& report, const MachOFile& file, const CodeSignatures::Slice& slice,
                 bool valid) {
    const CodeSignature& signature = slice.signature;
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

void checkSlices(CheckReport& report, const Survey& survey, const std::string& contents) {
    for (const MachOFile& file : survey.files) {
        for (const CodeSignatures::Slice& slice : file.slices) {
            const std::optional<std::string> invalid = invalidity(file, slice, contents);
            if (invalid) {
                report.addDistribution(Severity::ERROR, "code-signature-invalid",
                                       where(file, slice) + " has an invalid signature: " +
                                           *invalid + "; macOS refuses to run or load it");
            } else if (slice.signature.signer == CodeSignature::Signer::NONE) {
                checkUnsigned(report, file, slice);
            }
            recordSlice(report, file, slice,
                        !invalid && slice.signature.signer != CodeSignature::Signer::NONE);
        }
    }
}

// ---- The bundle's seal

// The code that a seal's nested entry stands for: a file itself, or the executable of a
// bundle or framework directory.
std::string nestedCodeOf(const std::string& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        return path;
    }
    if (fs::is_directory(std::string(FileUtils::mkpath() << path << "Contents"), ec)) {
        return BundleTarget::launcherOf(path);
    }
    std::string name = FileUtils::basename(path);
    name = name.substr(0, name.rfind('.'));
    return FileUtils::mkpath() << path << "Versions/Current" << name;
}

bool codeMatches(const std::string& path, const std::string& cdhash) {
    const std::optional<std::string> bytes = readMachOFile(nestedCodeOf(path)).bytes;
    if (!bytes) {
        return false;
    }
    const std::vector<CodeSignatures::Slice> slices = CodeSignatures::read(*bytes);
    return std::any_of(slices.begin(), slices.end(), [&cdhash](const CodeSignatures::Slice& s) {
        return s.signature.matchesCodeDirectoryHash(cdhash);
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

void checkSeal(CheckReport& report, const std::string& contents, const std::string& launcher) {
    std::optional<BundleSeal> seal;
    try {
        seal = BundleSeal::read(contents);
    } catch (const BundleSeal::NotRead& e) {
        report.addDistribution(Severity::NOTE, "not-looked-at",
                               "not looked at: the bundle's seal: " + std::string(e.what()));
        return;
    } catch (const std::runtime_error& e) {
        report.addDistribution(Severity::ERROR, "code-signature-invalid",
                               "the bundle's seal cannot be read: " + std::string(e.what()));
        return;
    }
    if (!seal) {
        return;
    }
    const std::string mainExecutable =
        isUnder(launcher, contents) ? launcher.substr(contents.size() + 1) : std::string();
    for (const BundleSeal::Problem& problem :
         seal->judge(contents, mainExecutable,
                     {DistributionCheck::maxFiles, DistributionCheck::maxDepth}, codeMatches)) {
        const bool notSealed = problem.kind == BundleSeal::Problem::NOT_SEALED;
        report.addDistribution(notSealed ? Severity::WARNING : Severity::ERROR,
                               notSealed ? "file-not-sealed" : "sealed-file-changed",
                               sealProblemText(problem) +
                                   (notSealed ? "; notarization and Gatekeeper take the bundle "
                                                "for modified"
                                              : "; macOS reports the app as damaged"));
    }
}

// ---- The launcher against what it loads

const MachOFile* launcherIn(const Survey& survey) {
    const auto found = std::find_if(survey.files.begin(), survey.files.end(),
                                    [](const MachOFile& file) { return file.launcher; });
    return found == survey.files.end() ? nullptr : &*found;
}

std::vector<std::string> hardenedArchitectures(const MachOFile& launcher) {
    std::vector<std::string> names;
    for (const CodeSignatures::Slice& slice : launcher.slices) {
        if (slice.signature.hardenedRuntime()) {
            names.push_back(shortArchitecture(slice.architecture));
        }
    }
    return names;
}

bool allows(const MachOFile& launcher, const char* entitlement) {
    return std::all_of(launcher.slices.begin(), launcher.slices.end(),
                       [entitlement](const CodeSignatures::Slice& slice) {
                           return !slice.signature.hardenedRuntime() ||
                                  slice.signature.hasEntitlement(entitlement);
                       });
}

void checkJit(CheckReport& report, const MachOFile& launcher) {
    const std::vector<std::string> hardened = hardenedArchitectures(launcher);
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
std::optional<std::string> refusal(const MachOFile& library,
                                   const CodeSignatures::Slice& launcherSlice) {
    for (const CodeSignatures::Slice& slice : library.slices) {
        if (slice.architecture != launcherSlice.architecture) {
            continue;
        }
        const CodeSignature& signature = slice.signature;
        if (signature.signer == CodeSignature::Signer::ADHOC ||
            signature.signer == CodeSignature::Signer::LINKER) {
            return library.path + " (signed ad hoc)";
        }
        const std::string& team = launcherSlice.signature.teamIdentifier;
        if (signature.signer == CodeSignature::Signer::IDENTITY &&
            signature.teamIdentifier != team) {
            return library.path + " (team " +
                   (signature.teamIdentifier.empty() ? "none" : signature.teamIdentifier) +
                   ", the launcher's " + (team.empty() ? "none" : team) + ")";
        }
    }
    return std::nullopt;
}

void checkLibraryValidation(CheckReport& report, const Survey& survey, const MachOFile& launcher) {
    std::vector<std::string> refused;
    for (const CodeSignatures::Slice& launcherSlice : launcher.slices) {
        if (!launcherSlice.signature.hardenedRuntime() ||
            launcherSlice.signature.hasEntitlement(disableLibraryValidation)) {
            continue;
        }
        for (const MachOFile& file : survey.files) {
            const std::optional<std::string> why =
                file.launcher || !file.isLibrary() ? std::nullopt : refusal(file, launcherSlice);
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
                listed(refused));
    }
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
        std::set_difference(wanted.begin(), wanted.end(), has.begin(), has.end(),
                            std::back_inserter(missing));
        if (missing.size() == wanted.size()) {
            report.addDistribution(
                Severity::ERROR, "architecture-missing",
                file.path + " is built for " +
                    joined(std::vector<std::string>(has.begin(), has.end())) +
                    ", the launcher for " +
                    joined(std::vector<std::string>(wanted.begin(), wanted.end())) +
                    ": the JVM cannot load it");
            continue;
        }
        for (const std::string& architecture : missing) {
            lacking[architecture].push_back(file.path);
        }
    }
    for (const auto& each : lacking) {
        report.addDistribution(Severity::WARNING, "architecture-missing",
                               "the runtime's libraries " + listed(each.second) + " lack " +
                                   each.first +
                                   ", which the launcher holds: the app will not "
                                   "start on " +
                                   macsOf(each.first));
    }
}

void checkJarArchitectures(CheckReport& report, const Survey& survey,
                           const std::set<std::string>& wanted) {
    std::map<std::string, std::set<std::string>> jars; // JAR -> architectures of its entries
    for (const MachOFile& file : survey.files) {
        if (file.inJar) {
            const std::set<std::string> has = architecturesOf(file);
            jars[file.path.substr(0, file.path.find("!/"))].insert(has.begin(), has.end());
        }
    }
    for (const auto& jar : jars) {
        for (const std::string& architecture : wanted) {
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

// ---- Distribution

// Each file once, with the architectures of its slices that `matches` picks.
std::vector<std::string>
filesWhere(const Survey& survey, const std::function<bool(const CodeSignatures::Slice&)>& matches) {
    std::vector<std::string> names;
    for (const MachOFile& file : survey.files) {
        std::vector<std::string> architectures;
        for (const CodeSignatures::Slice& slice : file.slices) {
            if (!slice.signature.problem && matches(slice)) {
                architectures.push_back(shortArchitecture(slice.architecture));
            }
        }
        if (!architectures.empty()) {
            names.push_back(file.path + " (" + joined(architectures) + ")");
        }
    }
    return names;
}

void warnUnless(CheckReport& report, const char* kind, const std::string& what,
                const std::vector<std::string>& files) {
    if (!files.empty()) {
        report.addDistribution(Severity::WARNING, kind, what + ": " + listed(files));
    }
}

void checkNotarization(CheckReport& report, const Survey& survey) {
    using Signer = CodeSignature::Signer;
    warnUnless(report, "not-notarizable",
               "notarization refuses code signed ad hoc or by the linker, with no Developer ID",
               filesWhere(survey, [](const CodeSignatures::Slice& slice) {
                   return slice.signature.signer == Signer::ADHOC ||
                          slice.signature.signer == Signer::LINKER;
               }));
    warnUnless(report, "not-notarizable",
               "notarization refuses executables signed without the hardened runtime",
               filesWhere(survey, [](const CodeSignatures::Slice& slice) {
                   return slice.fileType == CodeSignatures::executableFileType &&
                          slice.signature.signer != Signer::NONE &&
                          !slice.signature.hardenedRuntime();
               }));
    warnUnless(report, "not-notarizable",
               "notarization refuses code signed without a secure timestamp",
               filesWhere(survey, [](const CodeSignatures::Slice& slice) {
                   return slice.signature.signer == Signer::IDENTITY && !slice.signature.timestamp;
               }));
    warnUnless(report, "get-task-allow",
               std::string("notarization refuses code whose entitlements hold ") + getTaskAllow +
                   "; sign it with the distribution entitlements",
               filesWhere(survey, [](const CodeSignatures::Slice& slice) {
                   return slice.signature.hasEntitlement(getTaskAllow);
               }));
}

std::string signatureSummary(const CodeSignature& signature) {
    static const char* const signers[] = {"not signed", "signed ad hoc",
                                          "signed ad hoc by the linker", "signed by an identity"};
    std::string text = signers[static_cast<int>(signature.signer)];
    if (signature.signer == CodeSignature::Signer::NONE) {
        return text;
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
    for (const CodeSignatures::Slice& slice : launcher.slices) {
        parts.push_back(shortArchitecture(slice.architecture) + ": " +
                        signatureSummary(slice.signature));
    }
    report.addDistribution(Severity::NOTE, "launcher-signature",
                           "the launcher's signature: " +
                               tstrings::join(parts.begin(), parts.end(), "; "));
}

void checkLauncher(CheckReport& report, const Survey& survey) {
    const MachOFile* launcher = launcherIn(survey);
    if (!launcher) {
        return;
    }
    const std::set<std::string> architectures = architecturesOf(*launcher);
    checkJit(report, *launcher);
    checkLibraryValidation(report, survey, *launcher);
    checkRuntimeArchitectures(report, survey, architectures);
    checkJarArchitectures(report, survey, architectures);
}

} // namespace

namespace DistributionCheck {

void check(CheckReport& report, const std::string& bundle, const std::vector<std::string>& jars) {
    Survey survey;
    const std::string contents =
        bundle.empty() ? std::string() : FileUtils::mkpath() << bundle << "Contents";
    if (contents.empty()) {
        addFile(survey, report.launcherPath, report.runtimePath, report.launcherPath);
    } else {
        walkContents(survey, contents, report.runtimePath, report.launcherPath);
    }
    for (const std::string& jar : jars) {
        addJarEntries(survey, jar);
    }
    if (const MachOFile* launcher = launcherIn(survey)) {
        noteLauncherSignature(report, *launcher);
    }
    checkSlices(report, survey, contents);
    if (!contents.empty()) {
        checkSeal(report, contents, report.launcherPath);
    }
    checkLauncher(report, survey);
    checkNotarization(report, survey);
    for (const std::string& what : survey.notLookedAt) {
        report.addDistribution(Severity::NOTE, "not-looked-at", "not looked at: " + what);
    }
}

} // namespace DistributionCheck
