/*
 * Turns the path given to the checker into the launcher it stands for, and reads the executable's
 * name out of a bundle's Info.plist. A target is first made canonical, then sorted into
 * configuration file, bundle or plain launcher, and launcherOf follows the matching route. For a
 * bundle, the name comes from the property list or, failing that, from what lies in
 * Contents/MacOS. An unreadable list does not stop the search: infoPlistProblem reads it again to
 * say why. bundleOf needs no BundleFiles, so CfgCheck calls it first and builds from its result
 * the BundleFiles that launcherOf takes.
 */
#include "checker/BundleTarget.h"

#include <cstdint>
#include <filesystem>

#include "applauncher/ImageLayout.h"
#include "checker/formats/PropertyList.h"
#include "common/FileUtils.h"
#include "common/tstrings.h"

namespace fs = std::filesystem;

namespace {

// Property lists larger than this are no bundle's Info.plist.
const uintmax_t maxInfoPlistSize = 16u << 20;
// Deeper and larger than any real Info.plist, and within the library's recursion and within
// the check's memory.
const PropertyList::Limits infoPlistLimits = {512, 100000};

// Macs read an Info.plist in either form.
PropertyList::Parsed parseInfoPlist(const std::string& bytes) {
    return PropertyList::parse(bytes, infoPlistLimits, PropertyList::Forms::ANY,
                               PropertyList::fileWording);
}

// The bytes of the bundle's Info.plist, or why they cannot be had; nothing at all when the
// bundle has no Info.plist.
struct InfoPlistBytes {
    // Left empty when `problem` is set, so test `problem` before using the bytes.
    std::string bytes;
    std::optional<std::string> problem;
};

const char* const infoPlistReader = "the Info.plist reader";

// Keeps three outcomes apart: no value when there is no such file, a value with `problem` when the
// file is there but unusable, and a value with `bytes` otherwise. Only the middle one becomes a
// warning in the report.
std::optional<InfoPlistBytes> readInfoPlist(const std::string& bundle, const BundleFiles& files,
                                            BundleFiles::Resolve how) {
    BundleFiles::Bytes read =
        files.readWhole(ImageLayout::infoPlist(bundle), how, maxInfoPlistSize, infoPlistReader);
    InfoPlistBytes result;
    if (!read.failure) {
        result.bytes = std::move(read.bytes);
        return result;
    }
    switch (read.failure->kind) {
    case BundleFiles::Failure::NOT_FOUND:
        return std::nullopt;
    case BundleFiles::Failure::NOT_REGULAR:
        result.problem = "it is no regular file";
        break;
    case BundleFiles::Failure::TOO_LARGE:
        // This figure is maxInfoPlistSize (16u << 20 bytes) spelled out; change the two together.
        result.problem = "it is larger than 16 MiB";
        break;
    default:
        result.problem = "it cannot be read";
    }
    return result;
}

// Folds a missing and an unreadable Info.plist into the same empty answer, so that
// bundleExecutableName goes on to its fallbacks in both cases.
std::optional<std::string> infoPlistExecutable(const std::string& bundle, const BundleFiles& files,
                                               BundleFiles::Resolve how) {
    const std::optional<InfoPlistBytes> info = readInfoPlist(bundle, files, how);
    if (!info || info->problem) {
        return std::nullopt;
    }
    return BundleTarget::bundleExecutable(info->bytes);
}

// The only executable regular file in the directory, or "".
std::string onlyExecutableIn(const std::string& dir, const BundleFiles& files,
                             BundleFiles::Resolve how) {
    std::string found;
    const std::optional<std::vector<BundleFiles::Entry>> entries =
        files.list(dir, how, "the bundle's executables");
    for (const BundleFiles::Entry& entry : entries.value_or(std::vector<BundleFiles::Entry>())) {
        // A symbolic link counts for the launcher's view alone. isExecutableFile then follows it,
        // so a link to a directory or to a file without execute bits still drops out.
        const bool candidate =
            entry.type == BundleFiles::Entry::REGULAR ||
            (entry.type == BundleFiles::Entry::LINK && how == BundleFiles::Resolve::AS_LAUNCHER);
        if (candidate && BundleTarget::isExecutableFile(FileUtils::mkpath() << dir << entry.name)) {
            if (!found.empty()) {
                // A second executable makes the choice ambiguous, so the answer is the same "" as
                // for none or for a directory that could not be listed.
                return std::string();
            }
            found = entry.name;
        }
    }
    return found;
}

// A declared name is returned without looking whether the file exists, so a wrong
// CFBundleExecutable shows up as a missing launcher instead of being papered over by a fallback.
// Without one, a bundle whose Contents/MacOS holds just the executable "Bar" gives "Bar"; with
// "Bar" and "Baz" there, neither named after the bundle, `only` is "" and the bundle's name is
// returned although no such file exists.
std::string bundleExecutableName(const std::string& bundle, const BundleFiles& files,
                                 BundleFiles::Resolve how) {
    const std::optional<std::string> declared = infoPlistExecutable(bundle, files, how);
    if (declared && !declared->empty()) {
        return *declared;
    }
    const std::string macos = ImageLayout::launcherDir(bundle);
    const std::string name = ImageLayout::bundleName(FileUtils::basename(bundle));
    const std::string only = onlyExecutableIn(macos, files, how);
    return FileUtils::isFileExists(FileUtils::mkpath() << macos << name) || only.empty() ? name
                                                                                         : only;
}

// For anything but a directory the last component stays as it was given and is not followed: a
// linked configuration or launcher is judged by the link's own name and place. A failed directory
// test counts as "no directory" and takes this second way too.
std::string canonicalTarget(const std::string& target) {
    const fs::path absolute = FileUtils::toAbsolutePath(target);
    std::error_code ec;
    if (fs::is_directory(absolute, ec)) {
        return FileUtils::toCanonicalPath(absolute.string());
    }
    return FileUtils::mkpath() << FileUtils::toCanonicalPath(absolute.parent_path().string())
                               << absolute.filename().string();
}

// A directory "X.app", or one with a Contents directory.
bool isBundle(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && (ImageLayout::hasBundleSuffix(path) ||
                                          fs::is_directory(ImageLayout::contentsOf(path), ec));
}

// A ".cfg" path that is no regular file does not count, and launcherPathOf then takes it for the
// launcher itself.
bool isConfiguration(const std::string& path) {
    return FileUtils::isRegularFile(path) && tstrings::endsWith(path, ".cfg");
}

std::string launcherPathOf(const std::string& target, const BundleFiles& files,
                           BundleFiles::Resolve how) {
    std::string path = canonicalTarget(target);
    if (isConfiguration(path)) {
        return ImageLayout::launcherOfConfiguration(path);
    }
    if (isBundle(path)) {
        return ImageLayout::launcherIn(path, bundleExecutableName(path, files, how));
    }
    return path;
}

} // namespace

namespace BundleTarget {

std::optional<std::string> lookUpError(const std::string& target) {
    std::error_code ec;
    // A lookup can also fail without proving the file absent, for instance behind a directory that
    // may not be searched. The type is then not not_found, which is why `ec` is tested as well;
    // for a missing file `ec` holds the system's reason, used in the message.
    const bool found = fs::status(target, ec).type() != fs::file_type::not_found;
    if (found && !ec) {
        return std::nullopt;
    }
    return target + ": " + ec.message();
}

bool isExecutableFile(const std::string& path) {
    std::error_code ec;
    const fs::perms perms = fs::status(path, ec).permissions();
    // The error test must stay: after a failed lookup the permissions are perms::unknown, which
    // has every execute bit set. The regular-file test keeps out directories, whose execute bits
    // mean search. Mode 0644 gives false, 0711 true.
    return !ec && FileUtils::isRegularFile(path) &&
           (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
               fs::perms::none;
}

std::string bundleOf(const std::string& target) {
    std::string path = canonicalTarget(target);
    if (isBundle(path)) {
        return path;
    }
    // A configuration is first mapped to its launcher's path, which is then resolved through
    // links, so a launcher linked from elsewhere yields the bundle that its real file lies in.
    return ImageLayout::bundleOf(FileUtils::toCanonicalPath(
        isConfiguration(path) ? ImageLayout::launcherOfConfiguration(path) : path));
}

std::string launcherOf(const std::string& target, const BundleFiles& files,
                       BundleFiles::Resolve how) {
    const std::string launcher = FileUtils::toAbsolutePath(launcherPathOf(target, files, how));
    if (FileUtils::isFileExists(launcher)) {
        return FileUtils::toCanonicalPath(launcher);
    }
    // A missing launcher still gets a full path, so that the caller can name it in a finding and
    // look for its configuration.
    return FileUtils::mkpath() << FileUtils::toCanonicalPath(FileUtils::dirname(launcher))
                               << FileUtils::basename(launcher);
}

// Looks for trouble in two stages, first reading the file, then parsing it, and reports the first
// it meets. A list that parses but has no CFBundleExecutable is no problem here; it just leads to
// the fallbacks.
std::optional<std::string> infoPlistProblem(const std::string& target, const BundleFiles& files) {
    const std::string bundle = canonicalTarget(target);
    if (!isBundle(bundle)) {
        return std::nullopt;
    }
    const std::optional<InfoPlistBytes> info =
        readInfoPlist(bundle, files, BundleFiles::Resolve::AS_LAUNCHER);
    std::optional<std::string> problem = info ? info->problem : std::nullopt;
    if (info && !problem) {
        if (const std::optional<PropertyList::Refusal> refused =
                parseInfoPlist(info->bytes).refusal) {
            problem = refused->message;
        }
    }
    if (!problem) {
        return std::nullopt;
    }
    return ImageLayout::infoPlist(bundle) + " cannot be read: " + *problem +
           "; the executable is found as when there is none";
}

// Callers may pass bytes that did not come through readInfoPlist, so the size limit is applied
// here again. An empty string in the list is handed back as it is; bundleExecutableName treats it
// like a missing one.
std::optional<std::string> bundleExecutable(const std::string& bytes) {
    if (bytes.size() > maxInfoPlistSize) {
        return std::nullopt;
    }
    const PropertyList::Parsed parsed = parseInfoPlist(bytes);
    // No file name holds a NUL, which a binary list's string may: such a value names none.
    std::optional<std::string> name =
        parsed.dictionary ? parsed.dictionary->root().item("CFBundleExecutable").string()
                          : std::nullopt;
    if (!name || name->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

} // namespace BundleTarget
