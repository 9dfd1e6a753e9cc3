#include "checker/formats/ClassNames.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "checker/formats/JavaArchive.h"
#include "checker/formats/NameSuggestion.h"
#include "common/tstrings.h"

namespace fs = std::filesystem;

namespace {

std::string simpleName(const std::string& className) {
    return className.substr(className.rfind('.') + 1);
}

// Java identifiers joined by '/': '$' (nested classes) and '-' (module-info) are left out.
bool isClassPath(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '/' || c >= 0x80;
    });
}

} // namespace

void ClassNames::add(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        addDirectory(path);
    } else {
        addJar(path);
    }
}

std::string ClassNames::meant(const std::string& mainClass) const {
    const auto sameSimpleName =
        std::find_if(found.begin(), found.end(), [&mainClass](const std::string& name) {
            return name != mainClass && simpleName(name) == simpleName(mainClass);
        });
    return sameSimpleName != found.end() ? *sameSimpleName
                                         : NameSuggestion::nearest(found, mainClass);
}

void ClassNames::addJar(const std::string& path) {
    const std::unique_ptr<JavaArchive> jar = JavaArchive::open(path);
    for (const std::string& name : jar ? jar->entryNames() : std::vector<std::string>()) {
        addEntryName(name);
    }
}

void ClassNames::addDirectory(const std::string& dir) {
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(dir, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end && looked < maxLooked; it.increment(ec)) {
        addEntryName(it->path().lexically_relative(dir).generic_string());
    }
}

void ClassNames::addEntryName(const std::string& entryName) {
    if (++looked > maxLooked || !tstrings::endsWith(entryName, ".class") ||
        entryName.rfind("META-INF/", 0) == 0) {
        return;
    }
    std::string name = entryName.substr(0, entryName.size() - 6);
    if (isClassPath(name)) {
        std::replace(name.begin(), name.end(), '/', '.');
        found.push_back(name);
    }
}
