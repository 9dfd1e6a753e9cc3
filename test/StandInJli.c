/*
 * A stand-in for a Java runtime's launcher library, for whole-process tests of the launcher.
 * Its JLI_Launch records what it receives to the file named by STAND_IN_JLI_RECORD (appended,
 * one record a call), returns the status in STAND_IN_JLI_STATUS (default 0) and, with
 * STAND_IN_JLI_REENTER set to "same" or "thread", calls the executable's main once more on
 * the same or on a new thread, as a macOS runtime does. Each record lists the descriptors open
 * at the call ("fd <number> <target>"), those the program may use: below its soft limit of
 * open files, above which a tool that runs the program (valgrind) keeps its own. To show that
 * the memory checks catch what they look for, STAND_IN_JLI_FAULT makes the call commit one
 * fault first: "overflow" reads past a heap block, "leak" drops one, "fd" leaves a descriptor
 * open. Each record also tells how the standard descriptors are open ("fdmode-<n> r|w|rw") and
 * what the call sees of SIGPIPE: whether it is ignored, blocked and pending. With
 * STAND_IN_JLI_PROBE set to "c-interface" the call first hands the launcher's exported
 * functions the arguments of a careless caller and records what each gave ("probe-<what>").
 * As a JVM does, it writes a class list (STAND_IN_JLI_CLASSLIST, or two lines) to the file that
 * "-XX:DumpLoadedClassList=<file>" names, and a call with "-Xshare:dump" writes an archive
 * (see dump()) and is recorded to the record file's name with ".dump" added. A call without
 * it, as an application's run that fills the disk, writes to the file STAND_IN_JLI_FILL names
 * until the file system takes no more, after its class list. Built without the entry point when
 * STAND_IN_WITHOUT_ENTRY is defined.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "applauncher/JvmLauncherLib.h"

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

/* The launcher packs its argument array without alignment: each entry is read byte-wise. */
static char* argAt(char** argv, int i) {
    return jvmLauncherArrayEntry(argv, (size_t)i);
}

enum { MAX_RECORDED_FDS = 64 };

struct OpenFds {
    int count;
    int numbers[MAX_RECORDED_FDS];
    char targets[MAX_RECORDED_FDS][256];
};

/* What the descriptor refers to, cut to `size` bytes with its terminator; "" when unknown. */
static void describeFd(int fd, char* target, size_t size) {
#ifdef __APPLE__
    char path[PATH_MAX];
    if (fcntl(fd, F_GETPATH, path) != 0) {
        path[0] = '\0';
    }
    snprintf(target, size, "%s", path);
#else
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, size - 1);
    target[length > 0 ? length : 0] = '\0';
#endif
}

/* Taken before the record file is opened, so that it lists only what the caller left open. */
static void listOpenFds(struct OpenFds* fds) {
    fds->count = 0;
    struct rlimit limit;
    const long usable = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? (long)limit.rlim_cur : 1024;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        dir = opendir("/dev/fd");
    }
    if (!dir) {
        return;
    }
    for (struct dirent* entry; (entry = readdir(dir)) && fds->count < MAX_RECORDED_FDS;) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = atoi(entry->d_name);
        if (fd == dirfd(dir) || fd >= usable) {
            continue;
        }
        describeFd(fd, fds->targets[fds->count], sizeof(fds->targets[0]));
        fds->numbers[fds->count++] = fd;
    }
    closedir(dir);
}

static void commitFault(const char* fault) {
    if (strcmp(fault, "overflow") == 0) {
        char* volatile block = malloc(8);
        volatile char past = block[8];
        (void)past;
        free(block);
    } else if (strcmp(fault, "leak") == 0) {
        void* volatile block = malloc(100);
        memset(block, 1, 100);
        block = NULL;
    } else if (strcmp(fault, "fd") == 0) {
        open("/dev/null", O_RDONLY);
    }
}

struct Surroundings {
    int fdModes[3]; /* O_ACCMODE of descriptors 0 to 2, or -1 when closed */
    int sigpipeIgnored;
    int sigpipeBlocked;
    int sigpipePending;
};

/* Taken before the record file is opened, like the descriptors. */
static void takeSurroundings(struct Surroundings* seen) {
    for (int fd = 0; fd < 3; ++fd) {
        const int flags = fcntl(fd, F_GETFL);
        seen->fdModes[fd] = flags < 0 ? -1 : (flags & O_ACCMODE);
    }
    struct sigaction action;
    sigaction(SIGPIPE, NULL, &action);
    seen->sigpipeIgnored = action.sa_handler == SIG_IGN;
    sigset_t set;
    pthread_sigmask(SIG_BLOCK, NULL, &set);
    seen->sigpipeBlocked = sigismember(&set, SIGPIPE) == 1;
    sigpending(&set);
    seen->sigpipePending = sigismember(&set, SIGPIPE) == 1;
}

static void recordSurroundings(FILE* out, const struct Surroundings* seen) {
    static const char* const modes[] = {"r", "w", "rw"};
    for (int fd = 0; fd < 3; ++fd) {
        const int mode = seen->fdModes[fd];
        fprintf(out, "fdmode-%d %s\n", fd, mode >= 0 && mode <= 2 ? modes[mode] : "closed");
    }
    fprintf(out, "sigpipe-ignored %d\nsigpipe-blocked %d\nsigpipe-pending %d\n",
            seen->sigpipeIgnored, seen->sigpipeBlocked, seen->sigpipePending);
}

/* A table whose slots count their calls and make the smallest block: no arguments, no pairs. */
static int probeSlotCalls = 0;

static void probeClose(void* handle) {
    (void)handle;
    ++probeSlotCalls;
}

static int32_t probeSize(void* handle) {
    (void)handle;
    ++probeSlotCalls;
    return (int32_t)(sizeof(JvmlLauncherData) + 1 + sizeof(char*));
}

static void* probeFill(void* handle, void* buffer, int32_t bufferSize) {
    (void)handle;
    (void)bufferSize;
    ++probeSlotCalls;
    char* const block = buffer;
    char* const libPath = block + sizeof(JvmlLauncherData);
    char* const args = libPath + 1;
    char* const end = args + sizeof(char*);
    const JvmlLauncherData header = {libPath, 0, 0, (char**)args, (char**)end, (char**)end};
    memcpy(block, &header, sizeof(header));
    const char* const endOfArgs = NULL;
    *libPath = '\0';
    memcpy(args, &endOfArgs, sizeof(endOfArgs));
    return buffer;
}

static int probeLaunchCalls = 0;

static int probeLaunch(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                       const char** appclassv, const char* fullversion, const char* dotversion,
                       const char* pname, const char* lname, unsigned char javaargs,
                       unsigned char cpwildcard, unsigned char javaw, int32_t ergo) {
    (void)argc, (void)argv, (void)jargc, (void)jargv, (void)appclassc, (void)appclassv;
    (void)fullversion, (void)dotversion, (void)pname, (void)lname, (void)javaargs;
    (void)cpwildcard, (void)javaw, (void)ergo;
    ++probeLaunchCalls;
    return 0;
}

typedef void (*LogFunction)(const char*, int, const char*, ...);
typedef JvmlLauncherData* (*CreateFunction)(LauncherApiTable*, void*, int32_t*);
typedef int32_t (*StartFunction)(JvmlLauncherData*, void*);

/* The launcher's exported functions, found as the runtime finds them, given null arguments.
 * Every valid call made along the way shows that the functions still work. */
static void probeCInterface(FILE* out) {
    const LogFunction log = (LogFunction)dlsym(RTLD_DEFAULT, "jvmLauncherLog");
    const CreateFunction create =
        (CreateFunction)dlsym(RTLD_DEFAULT, "jvmLauncherCreateJvmlLauncherData");
    const StartFunction start = (StartFunction)dlsym(RTLD_DEFAULT, "jvmLauncherStartJvm");
    if (!log || !create || !start) {
        fputs("probe-found 0\n", out);
        return;
    }
    log(NULL, 1, "PROBE-NULL-FILE");
    log("probe.c", 2, NULL);
    log("dir/probe.c", 3, "PROBE-VALID %d", 3);
    LauncherApiTable table = {probeClose, probeSize, probeFill};
    int32_t size = -7;
    fprintf(out, "probe-null-table-null-handle %d\n", create(NULL, NULL, NULL) == NULL);
    fprintf(out, "probe-null-handle %d\n", create(&table, NULL, &size) == NULL);
    fprintf(out, "probe-null-handle-slots %d\nprobe-null-handle-size %d\n", probeSlotCalls,
            (int)size);
    JvmlLauncherData* const block = create(&table, &table, &size);
    fprintf(out, "probe-valid-slots %d\nprobe-valid-size %d\n", probeSlotCalls, (int)size);
    fprintf(out, "probe-start-null-block %d\n", (int)start(NULL, (void*)probeLaunch));
    fprintf(out, "probe-start-null-entry %d\n", block ? (int)start(block, NULL) : -100);
    fprintf(out, "probe-start-valid %d\n", block ? (int)start(block, (void*)probeLaunch) : -100);
    fprintf(out, "probe-launch-calls %d\n", probeLaunchCalls);
    free(block);
}

static void recordCall(FILE* out, const struct OpenFds* fds, int argc, char** argv, int jargc,
                       const char** jargv, int appclassc, const char** appclassv,
                       const char* fullversion, const char* dotversion, const char* pname,
                       const char* lname, unsigned char javaargs, unsigned char cpwildcard,
                       unsigned char javaw, int32_t ergo) {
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
    for (int i = 0; i < fds->count; ++i) {
        char key[32];
        snprintf(key, sizeof(key), "fd %d", fds->numbers[i]);
        writeEscaped(out, key, fds->targets[i]);
    }
}

/* The value of the first argument that begins with `option`, or NULL. */
static const char* optionValue(int argc, char** argv, const char* option) {
    for (int i = 0; i < argc; ++i) {
        const char* arg = argAt(argv, i);
        if (strncmp(arg, option, strlen(option)) == 0) {
            return arg + strlen(option);
        }
    }
    return NULL;
}

static void writeFile(const char* path, const char* content, size_t size) {
    FILE* out = path ? fopen(path, "w") : NULL;
    if (out) {
        fwrite(content, 1, size, out);
        fclose(out);
    }
}

static const char defaultClassList[] = "java/lang/Object id: 0\ndemo/Main id: 1\n";
static const char defaultArchive[] = "\xa2\xab\x0b\xf0 a stand-in static archive";

/* Writes the default archive at `path`, grown with pseudo-random bytes to `size` bytes: an
 * archive as large as a real one, for measurements. */
static void writeLargeArchive(const char* path, size_t size) {
    FILE* out = path ? fopen(path, "w") : NULL;
    if (!out) {
        return;
    }
    fwrite(defaultArchive, 1, sizeof(defaultArchive) - 1, out);
    uint64_t word = 0x9e3779b97f4a7c15u;
    for (size_t at = sizeof(defaultArchive) - 1; at < size; at += sizeof(word)) {
        word ^= word << 13;
        word ^= word >> 7;
        word ^= word << 17;
        fwrite(&word, 1, size - at < sizeof(word) ? size - at : sizeof(word), out);
    }
    fclose(out);
}

/* A run as a JVM would make it of -Xshare:dump: the archive of STAND_IN_JLI_ARCHIVE (a header
 * and a few bytes by default, or STAND_IN_JLI_ARCHIVE_BYTES bytes of them and pseudo-random
 * ones) after STAND_IN_JLI_DUMP_SECONDS, or with STAND_IN_JLI_DUMP_STATUS not 0 the JVM's first
 * error line, the line STAND_IN_JLI_DUMP_ERROR (by default "stand-in dump failed") and that
 * status. */
static int dump(int argc, char** argv) {
    const char* seconds = getenv("STAND_IN_JLI_DUMP_SECONDS");
    if (seconds) {
        sleep((unsigned)atoi(seconds));
    }
    const char* status = getenv("STAND_IN_JLI_DUMP_STATUS");
    if (status && atoi(status) != 0) {
        const char* error = getenv("STAND_IN_JLI_DUMP_ERROR");
        fprintf(stderr, "Error occurred during initialization of VM\n%s\n",
                error ? error : "stand-in dump failed");
        return atoi(status);
    }
    const char* bytes = getenv("STAND_IN_JLI_ARCHIVE_BYTES");
    if (bytes) {
        writeLargeArchive(optionValue(argc, argv, "-XX:SharedArchiveFile="),
                          (size_t)strtoull(bytes, NULL, 10));
        return 0;
    }
    const char* archive = getenv("STAND_IN_JLI_ARCHIVE");
    writeFile(optionValue(argc, argv, "-XX:SharedArchiveFile="), archive ? archive : defaultArchive,
              archive ? strlen(archive) : sizeof(defaultArchive) - 1);
    return 0;
}

/* Writes to `path` until a write fails, the file system full; never more than 1 GiB. */
static void fill(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    static char block[65536];
    memset(block, 'f', sizeof(block));
    size_t size = sizeof(block);
    for (long long written = 0; size > 0 && written < (1LL << 30);) {
        const ssize_t n = write(fd, block, size);
        if (n < 0) {
            size /= 2; /* the last pages that the file system has */
        } else {
            written += n;
        }
    }
    close(fd);
}

static int isDump(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argAt(argv, i), "-Xshare:dump") == 0) {
            return 1;
        }
    }
    return 0;
}

int JLI_Launch(int argc, char** argv, int jargc, const char** jargv, int appclassc,
               const char** appclassv, const char* fullversion, const char* dotversion,
               const char* pname, const char* lname, unsigned char javaargs,
               unsigned char cpwildcard, unsigned char javaw, int32_t ergo) {
    static int calls = 0;
    ++calls;
    const char* fault = getenv("STAND_IN_JLI_FAULT");
    if (fault) {
        commitFault(fault);
    }
    struct OpenFds fds;
    listOpenFds(&fds);
    struct Surroundings seen;
    takeSurroundings(&seen);
    const int dumping = isDump(argc, argv);
    char dumpRecordPath[PATH_MAX];
    const char* recordPath = getenv("STAND_IN_JLI_RECORD");
    if (recordPath && dumping) {
        snprintf(dumpRecordPath, sizeof(dumpRecordPath), "%s.dump", recordPath);
        recordPath = dumpRecordPath;
    }
    if (recordPath) {
        FILE* out = fopen(recordPath, "a");
        if (!out) {
            return -102;
        }
        recordCall(out, &fds, argc, argv, jargc, jargv, appclassc, appclassv, fullversion,
                   dotversion, pname, lname, javaargs, cpwildcard, javaw, ergo);
        recordSurroundings(out, &seen);
        const char* probe = getenv("STAND_IN_JLI_PROBE");
        if (probe && strcmp(probe, "c-interface") == 0) {
            probeCInterface(out);
        }
        fclose(out);
    }
    if (dumping) {
        exit(dump(argc, argv)); /* as the JVM ends the process after a dump */
    }
    const char* classList = getenv("STAND_IN_JLI_CLASSLIST");
    const char* listed = classList ? classList : defaultClassList;
    writeFile(optionValue(argc, argv, "-XX:DumpLoadedClassList="), listed, strlen(listed));
    const char* filled = getenv("STAND_IN_JLI_FILL");
    if (filled) {
        fill(filled);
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
