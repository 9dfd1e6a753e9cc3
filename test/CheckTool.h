// Running applauncher-check as a user would, for the tests of its whole-process behaviour, and
// a bundle that it finds nothing wrong with to start from.
#ifndef CHECKTOOL_H
#define CHECKTOOL_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Bundle.h"
#include "ChildProcess.h"

// The tool with `options`, the variables that the runtime, the launcher or the tool read unset
// unless `env` sets them.
ProcessResult runCheck(const std::vector<std::string>& options,
                       const std::map<std::string, std::optional<std::string>>& env = {});

// Gives `bundle` the stand-in runtime with a class-data archive, and demo/Main.class in its
// application directory, so that "app.classpath=$APPDIR" and "app.mainclass=demo.Main" start.
void prepareStartingBundle(const Bundle& bundle);

// Where the stand-in runtime's class-data archive lies in `bundle`.
std::string classDataArchive(const Bundle& bundle);

// Writes at `path` the ELF header of a 64-bit aarch64 library, a launcher library of another
// architecture than the launcher's on the machines that run these tests.
void writeAarch64LibraryHeader(const std::string& path);

// `text` with every occurrence of `from` replaced by `to`.
std::string replaceAll(std::string text, const std::string& from, const std::string& to);

#endif // CHECKTOOL_H
