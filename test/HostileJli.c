/*
 * A launcher library whose constructor misbehaves as soon as the library is loaded: it crashes
 * (HOSTILE_CRASH), never returns (HOSTILE_HANG), ends the process (HOSTILE_EXIT, status 3),
 * closes every descriptor and never returns (HOSTILE_CLOSE_AND_WAIT), leaves a child running
 * (HOSTILE_FORK), leaves a daemon running in a session of its own (HOSTILE_DAEMON), or kills
 * its parent (HOSTILE_KILL_PARENT) or its process group (HOSTILE_KILL_GROUP). A process it
 * leaves running has its process id written to the file that HOSTILE_PID_FILE names, if any. It
 * exports JLI_Launch, so that only loading it, never reading it, can tell it apart from a
 * good one: the check must not run its code unless asked to load it.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#if defined(HOSTILE_FORK) || defined(HOSTILE_DAEMON)
// Written by the parent before the constructor returns, so that the file is there whenever
// the load has been seen to succeed.
static void writePid(pid_t pid) {
    const char* path = getenv("HOSTILE_PID_FILE");
    FILE* file = path ? fopen(path, "w") : NULL;
    if (file) {
        fprintf(file, "%d\n", (int)pid);
        fclose(file);
    }
}

static void leaveAChildRunning(int ownSession) {
    const pid_t child = fork();
    if (child == 0) {
        if (ownSession) {
            setsid();
        }
        for (;;) {
            pause();
        }
    }
    writePid(child);
}
#endif

__attribute__((constructor)) static void misbehave(void) {
#if defined(HOSTILE_CRASH)
    raise(SIGSEGV);
#elif defined(HOSTILE_HANG)
    for (;;) {
        pause();
    }
#elif defined(HOSTILE_EXIT)
    exit(3);
#elif defined(HOSTILE_CLOSE_AND_WAIT)
    for (int fd = 0; fd < 1024; ++fd) {
        close(fd);
    }
    for (;;) {
        pause();
    }
#elif defined(HOSTILE_FORK)
    leaveAChildRunning(0);
#elif defined(HOSTILE_DAEMON)
    leaveAChildRunning(1);
#elif defined(HOSTILE_KILL_PARENT)
    kill(getppid(), SIGKILL);
#elif defined(HOSTILE_KILL_GROUP)
    kill(0, SIGKILL);
#endif
}

int JLI_Launch(void) {
    return 0;
}
