// The classes that a class path holds, by name, for the "did you mean" of a main class that no
// class path entry holds. JARs are read with libzip and directories walked; no class is loaded.
#ifndef KELVOR_CHECKER_FORMATS_CLASSNAMES_H
#define KELVOR_CHECKER_FORMATS_CLASSNAMES_H

#include <cstddef>
#include <string>
#include <vector>

#include "checker/formats/BundleFiles.h"

class ClassNames {
public:
    // Reads the JARs and walks the directories it is given through `files`, as the launcher
    // sees them; `files` must outlive it.
    explicit ClassNames(const BundleFiles& files) : files(files) {}

    // Adds the classes of the JAR or the directory tree at `path`; anything else adds none.
    // Names of no class that a launch could start are left out: nested and anonymous classes
    // ("a/B$C.class"), module-info and package-info, and everything under META-INF.
    void add(const std::string& path);

    // The classes added so far ("a.b.C"), in the order they were met.
    const std::vector<std::string>& names() const { return found; }

    // The class that `mainClass` was probably meant to be: the first one of the same simple name
    // in another package, else the nearest name as NameSuggestion::nearest finds it; "" for none.
    std::string meant(const std::string& mainClass) const;

    // JAR entries and files looked at in all, so that a class path entry such as "/" ends soon.
    static constexpr size_t maxLooked = 1 << 16;

private:
    void addJar(const std::string& path);
    void addDirectory(const std::string& dir, const std::string& prefix);
    void addEntryName(const std::string& entryName);

    const BundleFiles& files;
    std::vector<std::string> found;
    size_t looked = 0;
};

#endif // KELVOR_CHECKER_FORMATS_CLASSNAMES_H
