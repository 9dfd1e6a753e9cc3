// Uses the C library alone: no C++ library facility and no exception may reach the functions
// that the Java runtime and foreign callers call.
#include "applauncher/JvmLauncherLib.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "applauncher/JvmLauncher.h"
#include "common/Sigpipe.h"

typedef unsigned char jboolean;
typedef int32_t jint;

// The runtime's launcher entry point.
typedef int (*JliLaunchFunc)(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                             const char** appclassv, const char* fullversion,
                             const char* dotversion, const char* pname, const char* lname,
                             jboolean javaargs, jboolean cpwildcard, jboolean javaw, jint ergo);

// Read anew on every call: a pair set for the JVM may change the variable.
static int isDebugOn(void) {
    const char* debug = getenv("KELVOR_DEBUG");
    return debug && strcmp(debug, "true") == 0;
}

LauncherApiTable* jvmLauncherGetAPI(void) {
    return jvmLauncherApi();
}

JvmlLauncherData* jvmLauncherCreateJvmlLauncherData(LauncherApiTable* api, void* handle,
                                                    int32_t* size) {
    if (!handle) {
        return NULL;
    }
    if (!api) {
        // The handle is still the caller's to give up, and only the launcher makes them.
        jvmLauncherApi()->closeHandle(handle);
        return NULL;
    }
    JvmlLauncherData* result = NULL;
    void* buffer = NULL;
    const int32_t dataSize = api->getJvmlLauncherDataSize(handle);
    // A foreign table may claim a block smaller than its header, which every reader of the
    // block reads whole.
    if (dataSize > 0 && (size_t)dataSize < sizeof(JvmlLauncherData)) {
        jvmLauncherLog(__FILE__, __LINE__, "JvmlLauncherData size %d is below its %d-byte header",
                       (int)dataSize, (int)sizeof(JvmlLauncherData));
    } else if (dataSize > 0) {
        buffer = malloc((size_t)dataSize);
        if (!buffer) {
            jvmLauncherLog(__FILE__, __LINE__, "%s", strerror(errno));
        } else {
            result = (JvmlLauncherData*)api->initJvmlLauncherData(handle, buffer, dataSize);
        }
    }
    api->closeHandle(handle);
    if (!result) {
        free(buffer);
    } else if (size) {
        *size = dataSize;
    }
    return result;
}

// Whether `count` entries of `array` can be read: a count of zero needs no array, and a
// negative one is no count.
static int hasEntries(char** array, int32_t count) {
    if (count < 0 || (count > 0 && !array)) {
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!jvmLauncherArrayEntry(array, (size_t)i)) {
            return 0;
        }
    }
    return 1;
}

// Whether every text the launch reads from the block is there.
static int isComplete(const JvmlLauncherData* data) {
    return hasEntries(data->args, data->argCount) && hasEntries(data->envNames, data->envCount) &&
           hasEntries(data->envValues, data->envCount);
}

int32_t jvmLauncherStartJvm(JvmlLauncherData* data, void* jliLaunch) {
    if (!data || !jliLaunch || !isComplete(data)) {
        return -1;
    }
    // Nothing changes the environment until the pairs are set, so one look tells whether the
    // lines below would be written: without it, every argument costs a walk of the environment.
    if (isDebugOn()) {
        jvmLauncherLog(__FILE__, __LINE__, "jli lib: [%s]", data->libPath);
        for (int32_t i = 0; i < data->argCount; ++i) {
            jvmLauncherLog(__FILE__, __LINE__, "jli arg[%d]: [%s]", (int)i,
                           jvmLauncherArrayEntry(data->args, (size_t)i));
        }
        for (int32_t i = 0; i < data->envCount; ++i) {
            jvmLauncherLog(__FILE__, __LINE__, "env var[%d]: %s=[%s]", (int)i,
                           jvmLauncherArrayEntry(data->envNames, (size_t)i),
                           jvmLauncherArrayEntry(data->envValues, (size_t)i));
        }
    }
    // Logged first and set afterwards, so that the log shows every pair even when one of them
    // changes KELVOR_DEBUG.
    for (int32_t i = 0; i < data->envCount; ++i) {
        if (setenv(jvmLauncherArrayEntry(data->envNames, (size_t)i),
                   jvmLauncherArrayEntry(data->envValues, (size_t)i), 1) != 0) {
            jvmLauncherLog(__FILE__, __LINE__, "setenv(%d) failed", (int)i);
        }
    }
    static const char noVersion[] = "";
    const JliLaunchFunc launch = (JliLaunchFunc)jliLaunch;
    return launch(data->argCount, data->args, 0, NULL, 0, NULL, noVersion, noVersion, "java",
                  "java", 0, 0, 0, 0);
}

struct LogLine {
    const char* fileName;
    int lineNumber;
    const char* format;
    va_list* args;
};

static void writeLogLine(void* context) {
    const struct LogLine* line = (const struct LogLine*)context;
    const char* lastSlash = strrchr(line->fileName, '/');
    fprintf(stderr, "%s:%d: ", lastSlash ? lastSlash + 1 : line->fileName, line->lineNumber);
    vfprintf(stderr, line->format, *line->args);
    fputs("\n", stderr);
}

void jvmLauncherLog(const char* fileName, int lineNumber, const char* format, ...) {
    if (!fileName || !format || !isDebugOn()) {
        return;
    }
    va_list args;
    va_start(args, format);
    struct LogLine line = {fileName, lineNumber, format, &args};
    SysInfo::writeWithoutSigpipe(writeLogLine, &line);
    va_end(args);
}
