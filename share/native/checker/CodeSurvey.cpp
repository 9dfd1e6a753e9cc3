/*
 * Collects the Mach-O files of a bundle, and those packed in its JARs, with the signature data of
 * their slices. survey() walks the contents directory, or takes the launcher alone when there is
 * none, and then opens each JAR until the budget is spent. Every candidate is recognized by its
 * first 8 bytes before it is read whole, then parsed by SignedSlice and kept only if a slice holds
 * code. What had to be skipped goes to notLookedAt, except where the shared budget ran out, which
 * is reported elsewhere. The small functions at the end format names for messages.
 */
#include "checker/CodeSurvey.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "checker/DistributionCheck.h"
#include "checker/formats/ExecutableArch.h"
#include "checker/formats/JavaArchive.h"
#include "checker/formats/MachOReader.h"
#include "common/FileUtils.h"
#include "common/tstrings.h"

namespace fs = std::filesystem;

namespace {

// Inflated from one JAR at most, over all its Mach-O entries.
const size_t maxJarBytes = size_t(256) << 20;
// Files a finding names before it only counts the rest.
const size_t maxListed = 10;

// Compares the files themselves, not the spelling of their paths, so a link to the launcher
// matches it. A failure, such as a missing file, gives false instead of an exception.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Whether a slice holds code that macOS runs or loads, and so checks the signature of: not an
// object file, a core file or debug symbols, which nothing signs. A slice whose header cannot
// be read counts, as its file claims to be Mach-O.
bool isCode(const SignedSlice& slice) {
    static const uint32_t notCode[] = {0x1 /* object */, 0x4 /* core */, 0xa /* debug symbols */};
    return std::find(std::begin(notCode), std::end(notCode), slice.fileType) == std::end(notCode);
}

void keepCode(Survey& survey, MachOFile file) {
    // One slice with code keeps the file with all its slices; a file without any slices is
    // dropped.
    if (std::any_of(file.slices.begin(), file.slices.end(), isCode)) {
        survey.files.push_back(std::move(file));
    }
}

const char* const surveyReader = "the distribution check's Mach-O reader";

using CodeSurvey::MachOBytes;

// At most one of the two results is set: the bytes, or a failure worth reporting. Neither is set
// for a file that is not Mach-O, whose start cannot be read, or that met a spent budget.
MachOBytes readMachOFile(const BundleFiles& files, const std::string& path,
                         BundleFiles::Resolve how) {
    // Reading only the start first keeps the many files that are not Mach-O from using up the
    // budget with their whole content.
    const BundleFiles::Bytes start = files.readStart(path, how, 8, surveyReader);
    if (start.failure || !MachOReader::isMachO(start.bytes)) {
        return {};
    }
    BundleFiles::Bytes read = files.readWhole(path, how, ExecutableArch::maxFileSize, surveyReader);
    if (read.failure && read.failure->kind == BundleFiles::Failure::BUDGET_SPENT) {
        return {}; // the check says where it stopped
    }
    if (read.failure) {
        return {std::nullopt, path + ": " + read.failure->text};
    }
    return {std::move(read.bytes), std::nullopt};
}

void addFile(Survey& survey, const BundleFiles& files, const std::string& path,
             BundleFiles::Resolve how, const std::string& runtime, const std::string& launcher) {
    const MachOBytes read = readMachOFile(files, path, how);
    if (read.failure) {
        survey.notLookedAt.push_back({*read.failure, {}});
    }
    if (!read.bytes) {
        return;
    }
    MachOFile file;
    file.path = path;
    file.inRuntime = CodeSurvey::isUnder(path, runtime);
    file.launcher = sameFile(path, launcher);
    file.slices = SignedSlice::readFile(*read.bytes, files.budget(), path);
    keepCode(survey, std::move(file));
}

// The regular files under `dir`, `depth` levels below Contents, depth first in name order,
// never through a link, as signing sees them.
void collectFiles(const BundleFiles& files, const std::string& dir, unsigned depth,
                  std::vector<std::string>& paths) {
    // A directory that cannot be listed counts as empty here.
    const std::optional<std::vector<BundleFiles::Entry>> entries =
        files.list(dir, BundleFiles::Resolve::AS_SIGNED, "the distribution walk");
    for (const BundleFiles::Entry& entry : entries.value_or(std::vector<BundleFiles::Entry>())) {
        // Tested before each entry at every level, so once a nested call fills the list, its
        // callers stop at their next entry too.
        if (paths.size() == DistributionCheck::maxFiles) {
            return;
        }
        const std::string path = FileUtils::mkpath() << dir << entry.name;
        if (entry.type == BundleFiles::Entry::REGULAR) {
            // Entries that are neither regular files nor directories, links among them, match no
            // branch and are skipped.
            paths.push_back(path);
        } else if (entry.type == BundleFiles::Entry::DIRECTORY &&
                   depth < DistributionCheck::maxDepth) {
            // Contents itself is level 1. A directory at level maxDepth is still listed, but those
            // inside it are not entered.
            collectFiles(files, path, depth + 1, paths);
        }
    }
}

void walkContents(Survey& survey, const BundleFiles& files, const std::string& contents,
                  const std::string& runtime, const std::string& launcher) {
    std::vector<std::string> paths;
    // The paths are gathered before any file is read, so the limit counts all regular files, not
    // just Mach-O ones.
    collectFiles(files, contents, 1, paths);
    if (paths.size() == DistributionCheck::maxFiles) {
        survey.notLookedAt.push_back({"files under " + contents + " past the first " +
                                          std::to_string(DistributionCheck::maxFiles),
                                      {}});
    }
    for (const std::string& path : paths) {
        addFile(survey, files, path, BundleFiles::Resolve::AS_SIGNED, runtime, launcher);
    }
}

// The Mach-O entries of one JAR, as "<jar>!/<entry>". JARs inside it are not opened.
void addJarEntries(Survey& survey, const BundleFiles& files, const std::string& jarPath) {
    const std::unique_ptr<JavaArchive> jar =
        JavaArchive::open(files, jarPath, BundleFiles::Resolve::AS_LAUNCHER);
    if (!jar) {
        return;
    }
    std::vector<std::string> nested;
    size_t inflated = 0;
    size_t machOEntries = 0;
    for (const std::string& name : jar->entryNames()) {
        // Lower-casing first also catches names such as "LIB.JAR". These are only collected, for
        // one note after the loop.
        if (tstrings::endsWith(tstrings::toLower(name), ".jar")) {
            nested.push_back(name);
            continue;
        }
        const std::optional<std::string> start = jar->readEntryStart(name, 8);
        if (!start || !MachOReader::isMachO(*start)) {
            continue;
        }
        const std::string shown = jarPath + "!/" + name;
        // Counted before the entry is inflated, so unreadable entries use up the limit as well.
        // The first one past it is named in the note and ends the loop.
        if (++machOEntries > DistributionCheck::maxJarEntries) {
            survey.notLookedAt.push_back({shown + " and the Mach-O entries after it: more than " +
                                              std::to_string(DistributionCheck::maxJarEntries),
                                          {}});
            break;
        }
        // The entry may use only what earlier ones left: after 200 MiB, the next gets at most 56
        // MiB.
        const std::optional<std::string> bytes = jar->readEntry(name, maxJarBytes - inflated);
        if (!bytes && files.budget().spent()) {
            break; // the check says where it stopped
        }
        // Only this entry is given up; a smaller one further on may still fit in the remainder, as
        // a failed read adds nothing to the total.
        if (!bytes) {
            survey.notLookedAt.push_back({shown + ": unreadable, or past the " +
                                              std::to_string(maxJarBytes >> 20) +
                                              " MiB the check inflates of one JAR",
                                          {}});
            continue;
        }
        inflated += bytes->size();
        MachOFile file;
        file.path = shown;
        file.inJar = true;
        file.slices = SignedSlice::readFile(*bytes, files.budget(), shown);
        keepCode(survey, std::move(file));
    }
    // Also reached after a break above, so nested JARs seen up to that point are still reported.
    // The message shortens the list, while the note carries all the names found.
    if (!nested.empty()) {
        survey.notLookedAt.push_back({jarPath +
                                          " holds JAR files, which the check does not open (" +
                                          CodeSurvey::listed(nested) + ")",
                                      nested});
    }
}

} // namespace

bool MachOFile::isLibrary() const {
    // One library or bundle slice is enough, even if other slices have another type.
    return std::any_of(slices.begin(), slices.end(), [](const SignedSlice& s) {
        return s.fileType == SignedSlice::libraryFileType ||
               s.fileType == SignedSlice::bundleFileType;
    });
}

const MachOFile* Survey::launcher() const {
    const auto found = std::find_if(files.begin(), files.end(),
                                    [](const MachOFile& file) { return file.launcher; });
    // The pointer leads into the files vector and is valid only until that vector changes. It is
    // null when no kept file was marked as the launcher.
    return found == files.end() ? nullptr : &*found;
}

namespace CodeSurvey {

Survey survey(const BundleFiles& files, const std::string& contents, const std::string& launcher,
              const std::string& runtime, const std::vector<std::string>& jars) {
    Survey survey;
    if (contents.empty()) {
        // Without a contents directory the launcher is resolved as a start would resolve it, not
        // as signing sees it.
        addFile(survey, files, launcher, BundleFiles::Resolve::AS_LAUNCHER, runtime, launcher);
    } else {
        walkContents(survey, files, contents, runtime, launcher);
    }
    for (const std::string& jar : jars) {
        if (!files.budget().spent()) {
            addJarEntries(survey, files, jar);
        }
    }
    return survey;
}

MachOBytes machOBytes(const BundleFiles& files, const std::string& path) {
    return readMachOFile(files, path, BundleFiles::Resolve::AS_SIGNED);
}

bool isUnder(const std::string& path, const std::string& dir) {
    // The added slash makes the match end at a whole path component: "/a/runtime2/x" is not under
    // "/a/runtime". An empty directory contains nothing.
    return !dir.empty() &&
           path.compare(0, dir.size() + 1, FileUtils::removeTrailingSlash(dir) + "/") == 0;
}

std::string shortArchitecture(const std::string& architecture) {
    const std::string prefix = "Mach-O ";
    // "Mach-O arm64" becomes "arm64"; text without the prefix is returned as it is.
    return architecture.compare(0, prefix.size(), prefix) == 0 ? architecture.substr(prefix.size())
                                                               : architecture;
}

std::set<std::string> architecturesOf(const MachOFile& file) {
    // The set merges slices of the same architecture and gives the names in sorted order.
    std::set<std::string> names;
    for (const SignedSlice& slice : file.slices) {
        names.insert(shortArchitecture(slice.architecture));
    }
    return names;
}

std::string where(const MachOFile& file, const SignedSlice& slice) {
    return file.path + " (" + shortArchitecture(slice.architecture) + ")";
}

std::string joined(const std::vector<std::string>& texts) {
    return tstrings::join(texts.begin(), texts.end(), ", ");
}

std::string listed(const std::vector<std::string>& names) {
    if (names.size() <= maxListed) {
        return joined(names);
    }
    // With 12 names, the first ten are joined and " and 2 more" follows.
    const std::vector<std::string> first(names.begin(), names.begin() + maxListed);
    return joined(first) + " and " + std::to_string(names.size() - maxListed) + " more";
}

} // namespace CodeSurvey
