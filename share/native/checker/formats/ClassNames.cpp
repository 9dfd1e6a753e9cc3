/*
 * Collects dotted class names from JARs and directory trees, then searches them for a likely
 * replacement for a main class. Both sources feed addEntryName, which filters and converts
 * slash-separated paths, so they yield the same form. The looked counter is shared by all add
 * calls on one object, so its limit covers the whole class path.
 */
#include "checker/formats/ClassNames.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "checker/formats/JavaArchive.h"
#include "checker/formats/NameSuggestion.h"
#include "common/FileUtils.h"
#include "common/tstrings.h"

namespace fs = std::filesystem;

namespace {

// Without a dot, rfind gives npos, and adding 1 wraps to 0: the whole name is returned.
std::string simpleName(const std::string& className) {
    return className.substr(className.rfind('.') + 1);
}

// Java identifiers joined by '/': '$' (nested classes) and '-' (module-info) are left out.
bool isClassPath(const std::string& name) {
    // Bytes from 0x80 up pass, so UTF-8 names are kept; the unsigned parameter keeps isalnum
    // defined for them.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '/' || c >= 0x80;
    });
}

} // namespace

void ClassNames::add(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        addDirectory(path, "");
    } else {
        addJar(path);
    }
}

std::string ClassNames::meant(const std::string& mainClass) const {
    // For a.Main, a collected b.Main wins over any closer spelling; a.Main itself is skipped, as
    // it would be no suggestion.
    const auto sameSimpleName =
        std::find_if(found.begin(), found.end(), [&mainClass](const std::string& name) {
            return name != mainClass && simpleName(name) == simpleName(mainClass);
        });
    return sameSimpleName != found.end() ? *sameSimpleName
                                         : NameSuggestion::nearest(found, mainClass);
}

void ClassNames::addJar(const std::string& path) {
    const std::unique_ptr<JavaArchive> jar =
        JavaArchive::open(files, path, BundleFiles::Resolve::AS_LAUNCHER);
    for (const std::string& name : jar ? jar->entryNames() : std::vector<std::string>()) {
        addEntryName(name);
    }
}

// Depth first, in name order; links are names, never followed.
void ClassNames::addDirectory(const std::string& dir, const std::string& prefix) {
    const std::optional<std::vector<BundleFiles::Entry>> entries =
        files.list(dir, BundleFiles::Resolve::AS_LAUNCHER, "the class-name walk");
    for (const BundleFiles::Entry& entry : entries.value_or(std::vector<BundleFiles::Entry>())) {
        if (looked >= maxLooked) {
            return;
        }
        // The prefix is relative to the starting directory, since packages are counted from the
        // class path root, not from the file system's.
        addEntryName(prefix + entry.name);
        if (entry.type == BundleFiles::Entry::DIRECTORY) {
            addDirectory(FileUtils::mkpath() << dir << entry.name, prefix + entry.name + "/");
        }
    }
}

void ClassNames::addEntryName(const std::string& entryName) {
    // Counts before filtering, so entries that are no classes use up the limit too. A JAR's loop
    // runs on past it but adds nothing more.
    if (++looked > maxLooked || !tstrings::endsWith(entryName, ".class") ||
        entryName.rfind("META-INF/", 0) == 0) {
        return;
    }
    // Drops the six characters of ".class": a/B.class becomes a/B, then a.B.
    std::string name = entryName.substr(0, entryName.size() - 6);
    if (isClassPath(name)) {
        std::replace(name.begin(), name.end(), '/', '.');
        found.push_back(name);
    }
}
