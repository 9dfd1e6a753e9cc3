// The native code that the distribution check judges: every Mach-O file under a bundle's
// Contents (or the launcher alone, outside a bundle) and every Mach-O entry of the JARs the
// launcher would put on its paths, each with the signature of each of its slices, and what the
// survey had to leave out. Also the few ways the distribution findings name those files.
#ifndef KELVOR_CHECKER_CODESURVEY_H
#define KELVOR_CHECKER_CODESURVEY_H

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checker/formats/BundleFiles.h"
#include "checker/signing/CodeSignature.h"

// One Mach-O file that holds code macOS runs or loads.
struct MachOFile {
    std::string path; // as the report shows it: absolute, or "<jar>!/<entry>"
    bool inJar = false;
    bool inRuntime = false;
    bool launcher = false;
    std::vector<SignedSlice> slices;

    // Whether a slice is a library or a loadable bundle, which a process loads.
    bool isLibrary() const;
};

// What the survey found, and what it left out.
struct Survey {
    std::vector<MachOFile> files;
    // What the survey left out, with the reason; `files` lists every file it names when it
    // names a list of them.
    struct Omission {
        std::string what;
        std::vector<std::string> files;
    };
    std::vector<Omission> notLookedAt;

    // The launcher among the files, or null when it is none of them (or no Mach-O file).
    const MachOFile* launcher() const;
};

namespace CodeSurvey {

// The files of the bundle whose Contents directory is `contents` (every regular file, depth
// first in name order, as signing sees them through `files`: never through a link, within
// DistributionCheck's bounds), or of the launcher alone when `contents` is empty, then the
// Mach-O entries of `jars`, as far as the check's budget goes. `launcher` and `runtime` are
// the paths of the launcher and the runtime the check found. Never throws for the files'
// content.
Survey survey(const BundleFiles& files, const std::string& contents, const std::string& launcher,
              const std::string& runtime, const std::vector<std::string>& jars);

// A file's bytes when it is a Mach-O file; the reason when it is one that cannot be read
// ("<path>: <why>"); neither when it is none, or the check's budget ran out.
struct MachOBytes {
    std::optional<std::string> bytes;
    std::optional<std::string> failure;
};

// The file at `path` inside the bundle, read as signing reads it, up to the size the check
// reads.
MachOBytes machOBytes(const BundleFiles& files, const std::string& path);

// Whether `path` lies inside the directory `dir` (not empty).
bool isUnder(const std::string& path, const std::string& dir);

// "arm64" for "Mach-O arm64": an architecture as the findings name it.
std::string shortArchitecture(const std::string& architecture);
std::set<std::string> architecturesOf(const MachOFile& file);
// "<path> (<architecture>)".
std::string where(const MachOFile& file, const SignedSlice& slice);

// The texts joined by ", ".
std::string joined(const std::vector<std::string>& texts);
// The names, the first ten of them and then how many more.
std::string listed(const std::vector<std::string>& names);

} // namespace CodeSurvey

#endif // KELVOR_CHECKER_CODESURVEY_H
