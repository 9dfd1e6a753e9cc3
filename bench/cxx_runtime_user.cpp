// Makes the stand-in runtime library that links it depend on the C++ runtime library, as a real
// JVM library does: the loader then loads the C++ runtime when the launcher opens the runtime,
// unless the process has it already.
#include <exception>

void (*volatile standInKeepsCxxRuntime)() = &std::terminate;
