// The check tool's readers of untrusted binaries on the input as it is: ELF headers, dynamic
// symbol tables and sections, Mach-O headers, export tries and segments (thin and universal),
// and a class file's module declaration. Properties that follow from the formats: a universal
// file holds at most 44 slices, every slice names an architecture, a name comes from the file
// and so is no longer than it, a slice that exports JLI_Launch makes the file export it for
// itself, and a launcher version is a well-formed version text that the file holds. The input is
// read from a file, as the check reads a library, and that spends what the budget allows a
// bundle of the input's size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "applauncher/LauncherVersion.h"
#include "checker/formats/ExecutableArch.h"
#include "checker/formats/JavaArchive.h"
#include "checker/formats/MachOReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = scratchDirectory() + "/input";
    writeInput(path, data, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckBudget budget = CheckBudget::unlimited();
    const ExecutableArch file = ExecutableArch::read(BundleFiles("", budget), path);
    checkSpending(budget, size);
    FUZZ_CHECK(file.readWhole);
    FUZZ_CHECK(file.slices.size() <= MachOReader::maxSlices);
    FUZZ_CHECK((file.describe() == "unknown") == file.slices.empty());
    for (const ExecutableArch::Slice& slice : file.slices) {
        FUZZ_CHECK(!slice.architecture.empty());
        for (const std::string& name : slice.exports) {
            FUZZ_CHECK(name.size() <= size);
        }
        if (slice.exportsFunction("JLI_Launch")) {
            FUZZ_CHECK(file.exportsFunctionFor(file, "JLI_Launch"));
        }
        if (slice.launcherVersion) {
            const std::string text = LAUNCHER_VERSION_PREFIX + *slice.launcherVersion;
            FUZZ_CHECK(LauncherVersion::fromSection(text) == slice.launcherVersion);
            FUZZ_CHECK(bytes.find(text) != std::string_view::npos);
            FUZZ_CHECK(file.launcherVersion().has_value());
        }
    }
    if (const auto module = JavaFiles::moduleName(std::string(bytes))) {
        FUZZ_CHECK(module->size() <= size);
    }
    return 0;
}
