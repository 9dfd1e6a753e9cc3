// The launcher's exported interface with C linkage: it packs a prepared JVM command line into
// one self-contained JvmlLauncherData block and starts the Java runtime from that block. The
// launcher's own launch goes through it as well. Conventions:
// 1. Nothing throws across this interface; failures become a null result or a status value.
// 2. jvmLauncherCreateJvmlLauncherData allocates the block with malloc as one allocation; its
//    receiver owns it and releases it with free.
// 3. A null block means that it could not be made (null handle or table, a size that could
//    not be computed, is below the 40-byte header or is 2^31 bytes or more, memory exhausted,
//    a failed fill); the cause has been logged. jvmLauncherStartJvm refuses a null block with
//    -1.
// 4. Every pointer inside a block points into the block itself, except the null entry that
//    ends the argument array. The pieces are packed without alignment, so the pointer arrays
//    must be read without assuming it: jvmLauncherLoadPointer and jvmLauncherArrayEntry.
#ifndef KELVOR_APPLAUNCHER_JVMLAUNCHERLIB_H
#define KELVOR_APPLAUNCHER_JVMLAUNCHERLIB_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__GNUC__)
#define JVM_LAUNCHER_EXPORT __attribute__((visibility("default")))
#define JVM_LAUNCHER_PRINTF(formatIndex, firstArg)                                                 \
    __attribute__((format(printf, formatIndex, firstArg)))
#else
#define JVM_LAUNCHER_EXPORT
#define JVM_LAUNCHER_PRINTF(formatIndex, firstArg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The header of the block; the texts and pointer arrays follow it within the same allocation.
typedef struct JvmlLauncherData {
    char* libPath;    // the Java launcher library's path; only logged, the caller opens it
    int32_t argCount; // number of arguments, program path included
    int32_t envCount; // number of environment pairs
    char** args;      // argCount + 1 entries, the last one null
    char** envNames;  // envCount entries
    char** envValues; // envCount entries, element for element with envNames
} JvmlLauncherData;

// The pointer stored at byte `offset` of `base` (a block or one of its pointer arrays), read
// byte-wise: the slot may lie at any byte offset.
static inline char* jvmLauncherLoadPointer(const void* base, size_t offset) {
    char* pointer;
    memcpy(&pointer, (const char*)base + offset, sizeof(pointer));
    return pointer;
}

// Entry `index` of a pointer array inside a block (args, envNames, envValues).
static inline char* jvmLauncherArrayEntry(const void* array, size_t index) {
    return jvmLauncherLoadPointer(array, index * sizeof(char*));
}

// How a launcher handle is sized, packed and released. The handle comes from the launcher
// (Jvm::exportLauncher) and belongs to its holder until closeHandle.
typedef struct LauncherApiTable {
    // Destroys the record behind the handle; a null handle is ignored.
    void (*closeHandle)(void* handle);
    // The block size in bytes, or -1 when it cannot be computed (the cause is logged).
    int32_t (*getJvmlLauncherDataSize)(void* handle);
    // Writes the block into `buffer` and returns it; null, with nothing written, when
    // `bufferSize` is smaller than the block, and null after a logged failure.
    void* (*initJvmlLauncherData)(void* handle, void* buffer, int32_t bufferSize);
} LauncherApiTable;

// The launcher's own table; static, never freed.
JVM_LAUNCHER_EXPORT LauncherApiTable* jvmLauncherGetAPI(void);

// Sizes, allocates and fills a block from `handle` through the slots of `api`, and closes the
// handle on every path where it is not null. Stores the block size through `size` when that is
// not null and a block is returned. Returns the block, owned by the caller, or null. A null
// handle calls no slot; a null `api` with a handle closes the handle with the launcher's own
// table (jvmLauncherGetAPI) and gives null. A size from 1 to one byte short of the header
// (sizeof(JvmlLauncherData)) logs one line and fills nothing.
JVM_LAUNCHER_EXPORT JvmlLauncherData*
jvmLauncherCreateJvmlLauncherData(LauncherApiTable* api, void* handle, int32_t* size);

// Logs the block, sets its environment pairs in the process (replacing any value) and calls
// `jliLaunch`, the address of the runtime's JLI_Launch, with the block's argument vector.
// Returns what JLI_Launch returned. `data` must outlive the call. A null `data` or `jliLaunch`
// gives -1, with nothing logged, set or called; so does a block with a negative count, or with
// a count above zero whose array is null or holds a null among its first `count` entries.
JVM_LAUNCHER_EXPORT int32_t jvmLauncherStartJvm(JvmlLauncherData* data, void* jliLaunch);

// Writes "<base name of fileName>:<lineNumber>: <message>" and a newline to standard error,
// only when the environment variable KELVOR_DEBUG is exactly "true" at the time of the call.
// A null `fileName` or `format` writes nothing. A closed pipe on standard error never raises
// SIGPIPE.
JVM_LAUNCHER_EXPORT void jvmLauncherLog(const char* fileName, int lineNumber, const char* format,
                                        ...) JVM_LAUNCHER_PRINTF(3, 4);

#ifdef __cplusplus
} // extern "C"

#include <cstddef>

// Every byte of the header is a field, so a filled block has no unwritten padding.
static_assert(sizeof(JvmlLauncherData) == 4 * sizeof(char*) + 2 * sizeof(int32_t),
              "JvmlLauncherData has padding");
static_assert(sizeof(char*) != 8 ||
                  (offsetof(JvmlLauncherData, libPath) == 0 &&
                   offsetof(JvmlLauncherData, argCount) == 8 &&
                   offsetof(JvmlLauncherData, envCount) == 12 &&
                   offsetof(JvmlLauncherData, args) == 16 &&
                   offsetof(JvmlLauncherData, envNames) == 24 &&
                   offsetof(JvmlLauncherData, envValues) == 32 && sizeof(JvmlLauncherData) == 40),
              "JvmlLauncherData header does not match its 40-byte layout");
#endif

#endif // KELVOR_APPLAUNCHER_JVMLAUNCHERLIB_H
