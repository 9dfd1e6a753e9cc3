// The ELF reader of ExecutableArch: the machine of an ELF file, its exported names (the dynamic
// symbol table) and the launcher version of its version section, read from its bytes.
#ifndef KELVOR_CHECKER_FORMATS_ELFREADER_H
#define KELVOR_CHECKER_FORMATS_ELFREADER_H

#include <string_view>
#include <vector>

#include "checker/formats/CheckBudget.h"
#include "checker/formats/ExecutableArch.h"
#include "checker/formats/ExportedNameBudget.h"

namespace ElfReader {

// Appends the one slice of the ELF file in `bytes` to `out` as soon as its machine is known,
// its names kept as `names` allows; whether `bytes` is an ELF file. A table that cannot be read
// gives no names or no version. Spends an entry for the file and for each section and symbol
// visited. Throws ReaderSpending::Refused when the budget refuses, the slice then lacking what
// was not read; never throws for the content.
bool read(std::string_view bytes, ExportedNameBudget& names, const ReaderSpending& spending,
          std::vector<ExecutableArch::Slice>& out);

} // namespace ElfReader

#endif // KELVOR_CHECKER_FORMATS_ELFREADER_H
