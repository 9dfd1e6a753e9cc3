// What the JVM options of an application mean for its class-data archive: every option the
// JVM will see (the configuration's, those of the runtime's own variables split as the JVM
// splits them, and those of the files that -XX:VMOptionsFile names), which of them leave no
// room for the launcher's archive, the class and module path entries they add, and the command
// line and the variables of the run that builds an archive after a run.
#ifndef KELVOR_APPLAUNCHER_CDS_CLASSDATAOPTIONS_H
#define KELVOR_APPLAUNCHER_CDS_CLASSDATAOPTIONS_H

#include <optional>
#include <string>

#include "common/tstrings.h"

class CfgFile;

namespace ClassDataOptions {

// The variables whose options the JVM (or the java command) reads itself; the first two also
// reach the process that builds the archive (as valueForBuild makes them), so their values are
// part of its fingerprint.
extern const char* const runtimeOptionVariables[3];

// A variable's value split into options as the JVM splits it: at white space, where single or
// double quotes keep white space inside an option and are themselves dropped.
tstring_array splitLikeTheJvm(const std::string& value);

// `options` joined into one value that splitLikeTheJvm splits back into the same options. An
// option that is empty or holds white space or quotes is quoted: its runs of double quotes
// between single quotes, the rest between double quotes (the JVM knows no escape character).
std::string joinLikeTheJvm(const tstring_array& options);

// The "java-options" values followed by the options of the runtime's variables, then those of
// every file that a -XX:VMOptionsFile among them names (read through FileReader, at most
// 1 MiB; one that cannot be read adds nothing: the JVM refuses to start then anyway).
tstring_array effectiveOptions(const tstring_array& javaOptions);

// The options of the file that `option` names when it is a -XX:VMOptionsFile (read as for
// effectiveOptions()); nothing for any other option, or when the file cannot be read: the
// caller keeps the option as it is, and the JVM refuses to start with it.
std::optional<tstring_array> optionsFileOptions(const std::string& option);

// The first option by which the user controls sharing, that the archive cannot serve, or an
// agent (which the archive builder refuses), with the reason; nothing when there is none.
std::optional<std::string> excludingOption(const tstring_array& options);

// The class path and the module path entries that options add besides the JVM's class path
// (JvmClassPath): -Xbootclasspath/a:; --module-path, -p, --upgrade-module-path; split at ':'.
struct PathEntries {
    tstring_array classPath;
    tstring_array modulePath;
};
PathEntries pathEntriesOf(const tstring_array& options);

// The entries of the configuration's "app.modulepath" values (each split at ':'), followed by
// those that `options` add.
PathEntries pathEntriesOf(const CfgFile& cfg, const tstring_array& options);

// Whether a JVM argument of the application's run stays out of the run that builds its
// archive: a splash screen (the builder shows no window) and options that write files or
// attach tools (-Xlog, -Xloggc:, -XX:ErrorFile=, -XX:HeapDumpPath=,
// -XX:+HeapDumpOnOutOfMemoryError, -XX:+HeapDumpBeforeFullGC, -XX:+HeapDumpAfterFullGC,
// -XX:StartFlightRecording, -XX:FlightRecorderOptions, -XX:+LogVMOutput, -XX:+LogCompilation,
// -XX:LogFile=, -XX:+PerfDataSaveToFile, -XX:PerfDataSaveFile=, -Dcom.sun.management...), each
// as the JVM accepts it: a switch whole, a flag's value after "=" or ":=".
bool isLeftOutOfBuild(const std::string& argument);

// The value that JAVA_TOOL_OPTIONS or _JAVA_OPTIONS holding `value` gets in the run that builds
// the archive: its options split as the JVM splits them, each -XX:VMOptionsFile replaced by the
// options of its file (read as effectiveOptions reads it; one that cannot be read stays, and
// the build fails as the JVM finds it), less those left out of the build, joined again.
// Nothing when no option is left.
std::optional<std::string> valueForBuild(const std::string& value);

} // namespace ClassDataOptions

#endif // KELVOR_APPLAUNCHER_CDS_CLASSDATAOPTIONS_H
