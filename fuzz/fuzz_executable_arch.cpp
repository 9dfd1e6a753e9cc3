// The check tool's readers of untrusted binaries on the input as it is: ELF headers and dynamic
// symbol tables, Mach-O headers and export tries (thin and universal), and a class file's
// module declaration. Properties that follow from the formats: a universal file holds at most
// 16 slices, every slice names an architecture, a name comes from the file and so is no longer
// than it, and a slice that exports JLI_Launch makes the file export it for itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ExecutableArch.h"
#include "FuzzCheck.h"
#include "JavaArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ExecutableArch file = ExecutableArch::parse(bytes);
    FUZZ_CHECK(file.slices.size() <= 16);
    FUZZ_CHECK((file.describe() == "unknown") == file.slices.empty());
    for (const ExecutableArch::Slice& slice : file.slices) {
        FUZZ_CHECK(!slice.architecture.empty());
        for (const std::string& name : slice.exports) {
            FUZZ_CHECK(name.size() <= size);
        }
        if (slice.exportsFunction("JLI_Launch")) {
            FUZZ_CHECK(file.exportsFunctionFor(file, "JLI_Launch"));
        }
    }
    if (const auto module = JavaFiles::moduleName(std::string(bytes))) {
        FUZZ_CHECK(module->size() <= size);
    }
    return 0;
}
