/*
 * A stand-in for a Java runtime's launcher library, for whole-process tests of the launcher.
 * Its JLI_Launch records what it receives to the file named by STAND_IN_JLI_RECORD (appended,
 * one record a call), returns the status in STAND_IN_JLI_STATUS (default 0) and, with
 * STAND_IN_JLI_REENTER set to "same" or "thread", calls the executable's main once more on
 * the same or on a new thread, as a macOS runtime does. Built without the entry point when
 * STAND_IN_WITHOUT_ENTRY is defined.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef STAND_IN_WITHOUT_ENTRY

int standInWithoutEntry(void) {
    return 0;
}

#else

extern char** environ;

/* Bytes outside printable ASCII, and the backslash, as \xNN: one record line a value. */
static void writeEscaped(FILE* out, const char* key, const char* value) {
    fprintf(out, "%s ", key);
    if (!value) {
        fputs("(null)\n", out);
        return;
    }
    for (const unsigned char* p = (const unsigned char*)value; *p; ++p) {
        if (*p < 0x20 || *p > 0x7e || *p == '\\') {
            fprintf(out, "\\x%02x", *p);
        } else {
            fputc(*p, out);
        }
    }
    fputc('\n', out);
}

typedef int (*MainFunction)(int, char**);

static char reenteredName[] = "reentered";
static char reenteredArg[] = "other-arg";
static char* reenteredArgv[] = {reenteredName, reenteredArg, NULL};

static void* callMain(void* status) {
    MainFunction entry = (MainFunction)dlsym(RTLD_DEFAULT, "main");
    *(int*)status = entry ? entry(2, reenteredArgv) : -100;
    return NULL;
}

static int reenter(const char* how) {
    int status = -1;
    if (strcmp(how, "thread") == 0) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, callMain, &status) != 0) {
            return -101;
        }
        pthread_join(thread, NULL);
    } else {
        callMain(&status);
    }
    return status;
}

/* The launcher packs its argument array without alignment: read each entry byte-wise. */
static char* argAt(char** argv, int i) {
    char* arg;
    memcpy(&arg, (const char*)argv + (size_t)i * sizeof(char*), sizeof(arg));
    return arg;
}

static void recordCall(FILE* out, int argc, char** argv, int jargc, const char** jargv,
                       int appclassc, const char** appclassv, const char* fullversion,
                       const char* dotversion, const char* pname, const char* lname,
                       unsigned char javaargs, unsigned char cpwildcard, unsigned char javaw,
                       int32_t ergo) {
    fprintf(out, "call\nargc %d\n", argc);
    for (int i = 0; i < argc; ++i) {
        writeEscaped(out, "arg", argAt(argv, i));
        fprintf(out, "arg-offset %ld\n", (long)(argAt(argv, i) - (char*)argv));
    }
    fprintf(out, "argv-terminated %d\n", argAt(argv, argc) == NULL);
    fprintf(out, "jargc %d\njargv %s\n", jargc, jargv ? "set" : "null");
    fprintf(out, "appclassc %d\nappclassv %s\n", appclassc, appclassv ? "set" : "null");
    writeEscaped(out, "fullversion", fullversion);
    writeEscaped(out, "dotversion", dotversion);
    fprintf(out, "same-version-text %d\n", fullversion == dotversion);
    writeEscaped(out, "pname", pname);
    writeEscaped(out, "lname", lname);
    fprintf(out, "javaargs %d\ncpwildcard %d\njavaw %d\nergo %d\n", javaargs, cpwildcard, javaw,
            (int)ergo);
    for (char** entry = environ; *entry; ++entry) {
        writeEscaped(out, "env", *entry);
    }
}

int JLI_Launch(int argc, char** argv, int jargc, const char** jargv, int appclassc,
               const char** appclassv, const char* fullversion, const char* dotversion,
               const char* pname, const char* lname, unsigned char javaargs,
               unsigned char cpwildcard, unsigned char javaw, int32_t ergo) {
    static int calls = 0;
    ++calls;
    const char* recordPath = getenv("STAND_IN_JLI_RECORD");
    if (recordPath) {
        FILE* out = fopen(recordPath, "a");
        if (!out) {
            return -102;
        }
        recordCall(out, argc, argv, jargc, jargv, appclassc, appclassv, fullversion, dotversion,
                   pname, lname, javaargs, cpwildcard, javaw, ergo);
        fclose(out);
    }
    const char* how = getenv("STAND_IN_JLI_REENTER");
    if (how && calls == 1) {
        const int status = reenter(how);
        FILE* out = recordPath ? fopen(recordPath, "a") : NULL;
        if (out) {
            fprintf(out, "reentry %d\n", status);
            fclose(out);
        }
    }
    const char* status = getenv("STAND_IN_JLI_STATUS");
    return status ? atoi(status) : 0;
}

#endif
