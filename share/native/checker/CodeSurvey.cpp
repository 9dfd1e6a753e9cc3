#include "checker/CodeSurvey.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "checker/DistributionCheck.h"
#include "checker/formats/ExecutableArch.h"
#include "checker/formats/JavaArchive.h"
#include "checker/formats/MachOReader.h"
#include "common/FileReader.h"
#include "common/FileUtils.h"
#include "common/tstrings.h"

namespace fs = std::filesystem;

namespace {

// Inflated from one JAR at most, over all its Mach-O entries.
const size_t maxJarBytes = size_t(256) << 20;
// Files a finding names before it only counts the rest.
const size_t maxListed = 10;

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
    if (FileReader::readRange(path, 0, 8, start, size).failed() || !MachOReader::isMachO(start)) {
        return {};
    }
    std::string bytes;
    if (const FileReader::Result read =
            FileReader::readWhole(path, ExecutableArch::maxFileSize, bytes);
        read.failed()) {
        return {std::nullopt, path + ": " + read.failure().text};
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
    file.inRuntime = CodeSurvey::isUnder(path, runtime);
    file.launcher = sameFile(path, launcher);
    file.slices = SignedSlice::readFile(*read.bytes);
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
        if (!start || !MachOReader::isMachO(*start)) {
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
        file.slices = SignedSlice::readFile(*bytes);
        keepCode(survey, std::move(file));
    }
    if (!nested.empty()) {
        survey.notLookedAt.push_back(jarPath + " holds JAR files, which the check does not open (" +
                                     CodeSurvey::listed(nested) + ")");
    }
}

} // namespace

bool MachOFile::isLibrary() const {
    return std::any_of(slices.begin(), slices.end(), [](const SignedSlice& s) {
        return s.fileType == SignedSlice::libraryFileType ||
               s.fileType == SignedSlice::bundleFileType;
    });
}

const MachOFile* Survey::launcher() const {
    const auto found = std::find_if(files.begin(), files.end(),
                                    [](const MachOFile& file) { return file.launcher; });
    return found == files.end() ? nullptr : &*found;
}

namespace CodeSurvey {

Survey survey(const std::string& contents, const std::string& launcher, const std::string& runtime,
              const std::vector<std::string>& jars) {
    Survey survey;
    if (contents.empty()) {
        addFile(survey, launcher, runtime, launcher);
    } else {
        walkContents(survey, contents, runtime, launcher);
    }
    for (const std::string& jar : jars) {
        addJarEntries(survey, jar);
    }
    return survey;
}

std::optional<std::string> machOBytes(const std::string& path) {
    return readMachOFile(path).bytes;
}

bool isUnder(const std::string& path, const std::string& dir) {
    return !dir.empty() &&
           path.compare(0, dir.size() + 1, FileUtils::removeTrailingSlash(dir) + "/") == 0;
}

std::string shortArchitecture(const std::string& architecture) {
    const std::string prefix = "Mach-O ";
    return architecture.compare(0, prefix.size(), prefix) == 0 ? architecture.substr(prefix.size())
                                                               : architecture;
}

std::set<std::string> architecturesOf(const MachOFile& file) {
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
    const std::vector<std::string> first(names.begin(), names.begin() + maxListed);
    return joined(first) + " and " + std::to_string(names.size() - maxListed) + " more";
}

} // namespace CodeSurvey
