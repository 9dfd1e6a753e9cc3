/*
 * Turns an executable's bytes into a list of slices and answers questions by comparing two such
 * lists. Reading a path goes through the bundle's file access and then the same parsing as bytes
 * in memory, both charged to one budget. The queries match slices by the exact text of their
 * architecture, so both readers must spell it alike for the launcher and the library.
 */
#include "checker/formats/ExecutableArch.h"

#include <algorithm>

#include "checker/formats/ElfReader.h"
#include "checker/formats/MachOReader.h"
#include "common/tstrings.h"

bool ExecutableArch::Slice::exportsFunction(const std::string& name) const {
    const std::string spelled = macho ? "_" + name : name;
    return std::find(exports.begin(), exports.end(), spelled) != exports.end();
}

namespace {

const char* const libraryReader = "the library reader";

} // namespace

ExecutableArch ExecutableArch::read(const BundleFiles& files, const std::string& path) {
    const BundleFiles::Bytes read =
        files.readWhole(path, BundleFiles::Resolve::AS_LAUNCHER, maxFileSize, libraryReader);
    if (!read.failure) {
        return parse(read.bytes, files.budget(), path);
    }
    ExecutableArch unread;
    // Any other failure, such as a missing file, leaves this true: the empty slice list is then
    // the final answer.
    unread.readWhole = read.failure->kind != BundleFiles::Failure::BUDGET_SPENT;
    return unread;
}

ExecutableArch ExecutableArch::parse(std::string_view bytes, CheckBudget& budget,
                                     const std::string& where) {
    const ReaderSpending spending(budget, libraryReader, where);
    ExportedNameBudget names;
    ExecutableArch result;
    try {
        // The ELF reader returns false before it appends anything, so the Mach-O reader starts
        // with an empty list.
        if (!ElfReader::read(bytes, names, spending, result.slices)) {
            MachOReader::read(bytes, names, spending, result.slices);
        }
    } catch (const ReaderSpending::Refused&) {
        // The readers append straight to the result, so slices added before the refusal stay.
        result.readWhole = false;
    }
    return result;
}

bool ExecutableArch::sharesArchitectureWith(const ExecutableArch& other) const {
    return sliceMatching(other).has_value();
}

std::optional<std::string> ExecutableArch::sliceMatching(const ExecutableArch& launcher) const {
    for (const Slice& slice : slices) {
        for (const Slice& own : launcher.slices) {
            if (own.architecture == slice.architecture) {
                return slice.architecture;
            }
        }
    }
    return std::nullopt;
}

bool ExecutableArch::exportsFunctionFor(const ExecutableArch& launcher,
                                        const std::string& name) const {
    return std::any_of(slices.begin(), slices.end(), [&](const Slice& slice) {
        // Wrapping the slice alone ties the export to its own architecture: if only the x86_64
        // slice exports the name, an arm64 launcher gets false.
        return slice.exportsFunction(name) &&
               ExecutableArch{{slice}}.sharesArchitectureWith(launcher);
    });
}

std::string ExecutableArch::describe() const {
    if (slices.empty()) {
        return "unknown";
    }
    std::string text = slices[0].architecture;
    for (size_t i = 1; i < slices.size(); ++i) {
        text += ", " + slices[i].architecture;
    }
    return text;
}

std::optional<std::string> ExecutableArch::launcherVersion() const {
    std::vector<std::string> versions;
    for (const Slice& slice : slices) {
        const std::string version = slice.launcherVersion.value_or("unknown");
        if (std::find(versions.begin(), versions.end(), version) == versions.end()) {
            versions.push_back(version);
        }
    }
    // The list cannot tell this, since slices without a version add "unknown"; versions 1, none, 1
    // give "1, unknown".
    const bool carried = std::any_of(slices.begin(), slices.end(), [](const Slice& slice) {
        return slice.launcherVersion.has_value();
    });
    if (!carried) {
        return std::nullopt;
    }
    return tstrings::join(versions.begin(), versions.end(), ", ");
}
