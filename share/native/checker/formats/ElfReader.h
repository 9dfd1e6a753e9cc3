// The ELF reader of ExecutableArch: the machine of an ELF file, its exported names (the dynamic
// symbol table) and the launcher version of its version section, read from its bytes.
#ifndef KELVOR_CHECKER_FORMATS_ELFREADER_H
#define KELVOR_CHECKER_FORMATS_ELFREADER_H

#include <optional>
#include <string_view>
#include <vector>

#include "checker/formats/ExecutableArch.h"
#include "checker/formats/ExportedNameBudget.h"

namespace ElfReader {

// The one slice of the ELF file in `bytes`, its names kept as `budget` allows; nothing when
// `bytes` is no ELF file. A table that cannot be read gives no names or no version. Never
// throws for the content.
std::optional<std::vector<ExecutableArch::Slice>> read(std::string_view bytes,
                                                       ExportedNameBudget& budget);

} // namespace ElfReader

#endif // KELVOR_CHECKER_FORMATS_ELFREADER_H
