/* Compiled as C by the test build: the exported interface's header must serve a C caller. */
#include <stddef.h>

#include "applauncher/JvmLauncherLib.h"

typedef char headerIsFortyBytes[sizeof(void*) != 8 || sizeof(JvmlLauncherData) == 40 ? 1 : -1];
typedef char argsAtSixteen[sizeof(void*) != 8 || offsetof(JvmlLauncherData, args) == 16 ? 1 : -1];

int cInterfaceCheck(void) {
    LauncherApiTable* (*getApi)(void) = jvmLauncherGetAPI;
    JvmlLauncherData* (*create)(LauncherApiTable*, void*, int32_t*) =
        jvmLauncherCreateJvmlLauncherData;
    int32_t (*start)(JvmlLauncherData*, void*) = jvmLauncherStartJvm;
    void (*log)(const char*, int, const char*, ...) = jvmLauncherLog;
    return getApi != NULL && create != NULL && start != NULL && log != NULL;
}
