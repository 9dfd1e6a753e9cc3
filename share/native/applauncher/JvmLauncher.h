// The Java virtual machine that the launcher starts: the path of the runtime's launcher library,
// the whole JVM command line and the environment pairs to set for it. The application launcher
// fills a Jvm; the process entry starts it through the launcher data block of JvmLauncherLib.h.
#ifndef KELVOR_APPLAUNCHER_JVMLAUNCHER_H
#define KELVOR_APPLAUNCHER_JVMLAUNCHER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/tstrings.h"

class CfgFile;
struct LauncherApiTable;

// Owns its strings; all of them are empty after construction. Never copied.
class Jvm {
public:
    Jvm();
    ~Jvm();
    Jvm(const Jvm&) = delete;
    Jvm& operator=(const Jvm&) = delete;

    void setLibPath(const std::string& path);
    void appendArgument(const std::string& argument);
    // Name and value are appended together, so the two lists always have the same length.
    void appendEnvVariable(const std::string& name, const std::string& value);

    const std::string& getLibPath() const { return libPath; }
    const tstring_array& getArgs() const { return args; }
    const tstring_array& getEnvNames() const { return envNames; }
    const tstring_array& getEnvValues() const { return envValues; }

    // Appends the arguments that the configuration prescribes behind those already there
    // (element 0, the launcher's own path, comes first and is also the value of the
    // application-path property). `cfgFile` is already macro-expanded. The launcher's own
    // class-data options go right before (`leadingOptions`) and right after (`trailingOptions`)
    // the "java-options" values. Returns *this.
    Jvm& initFromConfigFile(const CfgFile& cfgFile, const tstring_array& leadingOptions = {},
                            const tstring_array& trailingOptions = {});

    // Whether any argument, element 0 included, begins with "-splash:" (letter case counts).
    bool isWithSplash() const;

    // Sets the recorded pairs in the process, in order. Throws the KelvorError of
    // SysInfo::setEnvVariable at the first pair that fails; the later pairs stay unset then.
    void setEnvVariables();

    // A new launcher record holding copies of all four fields, as an opaque handle for the table
    // that jvmLauncherApi() returns. The caller owns it until that table's closeHandle;
    // jvmLauncherCreateJvmlLauncherData always closes it. The Jvm may go away before it.
    void* exportLauncher() const;

    // Packs the JVM into a launcher data block, opens the library, looks up JLI_Launch and calls
    // it. Throws KelvorError when the library cannot be opened or lacks the entry point, and
    // "Failed to launch JVM" when JLI_Launch does not return 0. Frees the block and closes the
    // library on every way out; the Jvm is unchanged and can be launched again.
    void launch();

private:
    std::string libPath;
    tstring_array args;
    tstring_array envNames;
    tstring_array envValues;
};

// The table that sizes, packs and closes the handles of Jvm::exportLauncher; the same one
// jvmLauncherGetAPI exports. Static, never freed.
LauncherApiTable* jvmLauncherApi();

// The write position of a launcher data block walk, as an offset from the block's start; it
// begins behind the header. The walk takes every piece of the block through it, so that a
// block of 2^31 bytes or more, which the 32-bit size of the C interface cannot carry, is
// refused instead of wrapping.
class JvmlLauncherDataPosition {
public:
    // The largest block that can be described: 2^31 - 1 bytes.
    static constexpr size_t maxBlockSize = INT32_MAX;

    JvmlLauncherDataPosition();

    // Takes the next `n` bytes and returns the offset at which they begin. Throws KelvorError
    // "JvmlLauncherData buffer would be larger than 2147483647 bytes" when the block would then
    // exceed maxBlockSize; the position is unchanged then.
    size_t take(size_t n);

    // Takes room for `count` pointers, with the same refusal (the multiplication included).
    size_t takePointers(size_t count);

    // The offset of the next byte: the size of the block so far.
    size_t offset() const { return next; }

private:
    size_t next;
};

#endif // KELVOR_APPLAUNCHER_JVMLAUNCHER_H
