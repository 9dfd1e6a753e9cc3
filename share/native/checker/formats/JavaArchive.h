// The parts of Java's own files that the check looks into to find the main class and module:
// JAR files (read with libzip), their manifests, a module's module-info.class and the runtime
// image's release file. All of them are untrusted input; nothing here runs their code.
#ifndef KELVOR_CHECKER_FORMATS_JAVAARCHIVE_H
#define KELVOR_CHECKER_FORMATS_JAVAARCHIVE_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checker/formats/BundleFiles.h"
#include "checker/formats/CheckBudget.h"

class JavaArchive {
public:
    // The JAR at `path`, opened through `files` as `how` says, or null when it is no regular
    // file or no readable zip archive. The file is opened once; the archive reads that
    // descriptor, and closes it when destroyed. What it inflates is spent from the budget of
    // `files`, which must outlive the archive.
    static std::unique_ptr<JavaArchive> open(const BundleFiles& files, const std::string& path,
                                             BundleFiles::Resolve how);
    ~JavaArchive();
    JavaArchive(const JavaArchive&) = delete;
    JavaArchive& operator=(const JavaArchive&) = delete;

    bool hasEntry(const std::string& name) const;
    // The names of all its entries, in the archive's order.
    std::vector<std::string> entryNames() const;
    // The entry's content, or nothing when it is absent, unreadable, longer than maxSize or
    // more than the budget has left.
    std::optional<std::string> readEntry(const std::string& name,
                                         size_t maxSize = maxEntrySize) const;
    // The first `length` bytes of the entry, fewer when it is shorter, inflating no more; or
    // nothing when it is absent or unreadable. For telling what an entry is by its magic.
    std::optional<std::string> readEntryStart(const std::string& name, size_t length) const;
    // The value of a main attribute of META-INF/MANIFEST.MF (names compare ignoring letter
    // case), or nothing when the archive has no manifest or the manifest no such attribute.
    std::optional<std::string> manifestAttribute(const std::string& name) const;

    static constexpr size_t maxEntrySize = 16u << 20;

private:
    JavaArchive(void* archive, CheckBudget& budget, std::string path)
        : archive(archive), budget(budget), path(std::move(path)) {}
    std::optional<std::string> readStart(const std::string& name, size_t length, bool whole) const;
    void* archive; // a zip_t*, closed by the destructor
    CheckBudget& budget;
    std::string path;
};

namespace JavaFiles {

// The value of the main attribute `name` in manifest text (lines ending in a line feed, a
// carriage return or both, continued by a leading space, the main section ending at the first
// empty line), or nothing.
std::optional<std::string> manifestAttribute(const std::string& manifest, const std::string& name);

// The name of the module that the bytes of a module-info.class declare, or nothing when they
// are no well-formed module declaration.
std::optional<std::string> moduleName(const std::string& classFile);

// The module names of a runtime image's release file (its MODULES="a b c" line), each
// surrounded by spaces (" java.base java.desktop "), or nothing when there is no such line.
std::optional<std::string> releaseModules(const std::string& releaseFile);

// The entry name of a class in a JAR or a directory: "a.b.C" (or "a/b/C") gives "a/b/C.class".
std::string classEntryName(const std::string& className);

} // namespace JavaFiles

#endif // KELVOR_CHECKER_FORMATS_JAVAARCHIVE_H
