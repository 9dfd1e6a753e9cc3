// The names the check's reports give the numbers that executable formats give machines (an
// ELF file's e_machine, a Mach-O file's cpu type), shared by the readers of both formats.
#ifndef KELVOR_CHECKER_FORMATS_MACHINENAMES_H
#define KELVOR_CHECKER_FORMATS_MACHINENAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace MachineNames {

// A number that a format gives a machine, with the name the report uses for it.
struct CodeName {
    uint64_t code;
    const char* name;
};

// The name of `code` in `names`, or "<kind> <code in decimal>" for a code without one.
template <size_t N>
std::string nameOf(const CodeName (&names)[N], uint64_t code, const char* kind) {
    for (const CodeName& known : names) {
        if (known.code == code) {
            return known.name;
        }
    }
    return std::string(kind) + " " + std::to_string(code);
}

} // namespace MachineNames

#endif // KELVOR_CHECKER_FORMATS_MACHINENAMES_H
