/*
 * A launcher library whose constructor misbehaves as soon as the library is loaded: it crashes
 * (HOSTILE_CRASH), never returns (HOSTILE_HANG), ends the process (HOSTILE_EXIT, status 3),
 * closes every descriptor and never returns (HOSTILE_CLOSE_AND_WAIT), leaves a child running
 * (HOSTILE_FORK), leaves a daemon running in a session of its own (HOSTILE_DAEMON), leaves a
 * child in a session of its own and a grandchild in another (HOSTILE_TWO_SESSIONS), leaves a
 * chain of processes that fork and exit every 0.5 ms, each in a group of its own within the
 * chain's session (HOSTILE_FORK_CHAIN), or kills its parent (HOSTILE_KILL_PARENT) or its
 * process group (HOSTILE_KILL_GROUP). A process it leaves running has its process id written
 * to the file that HOSTILE_PID_FILE names, if any: for the last two, each process of theirs
 * appends its own, one a line, the chain's first (the session's leader) first. It
 * exports JLI_Launch, so that only loading it, never reading it, can tell it apart from a
 * good one: the check must not run its code unless asked to load it.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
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

#if defined(HOSTILE_TWO_SESSIONS) || defined(HOSTILE_FORK_CHAIN)
// What the processes left behind do not outlive, should a check fail to end them.
static const unsigned lifetime = 30;

// One write of a whole line, so that processes appending at once never mix their lines.
static void appendOwnPid(void) {
    const char* path = getenv("HOSTILE_PID_FILE");
    const int fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
    char line[24];
    const int length = snprintf(line, sizeof(line), "%d\n", (int)getpid());
    if (fd >= 0) {
        (void)!write(fd, line, (size_t)length);
        close(fd);
    }
}

// A new session, the process's id in the file, and then a word to the constructor on `ready`
// that this process is in place.
static void settle(int ready) {
    setsid();
    alarm(lifetime);
    appendOwnPid();
    (void)!write(ready, "x", 1);
}

// Forks a child that settles and runs `body`, which never returns; returns once `count`
// processes have settled, so that the file is whole whenever the load has been seen to succeed.
static void leaveSettled(int count, void (*body)(int ready)) {
    int ready[2];
    if (pipe(ready) != 0) {
        return;
    }
    if (fork() == 0) {
        close(ready[0]);
        settle(ready[1]);
        body(ready[1]);
    }
    close(ready[1]);
    char byte;
    while (count > 0 && read(ready[0], &byte, 1) == 1) {
        --count;
    }
    close(ready[0]);
}
#endif

#if defined(HOSTILE_TWO_SESSIONS)
// The child forks a grandchild, which settles in a session of its own too.
static void forkAndPause(int ready) {
    if (fork() == 0) {
        settle(ready);
    }
    for (;;) {
        pause();
    }
}
#endif

#if defined(HOSTILE_FORK_CHAIN)
// Each process of the chain waits 0.5 ms, forks the next one, which takes a group of its own,
// and exits.
static void runChain(int ready) {
    close(ready);
    const time_t end = time(NULL) + lifetime;
    const struct timespec step = {0, 500000};
    while (time(NULL) < end) {
        nanosleep(&step, NULL);
        const pid_t next = fork();
        if (next > 0) {
            _exit(0);
        }
        if (next == 0) {
            setpgid(0, 0);
            appendOwnPid();
        }
    }
    _exit(0);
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
#elif defined(HOSTILE_TWO_SESSIONS)
    leaveSettled(2, forkAndPause);
#elif defined(HOSTILE_FORK_CHAIN)
    leaveSettled(1, runChain);
#elif defined(HOSTILE_KILL_PARENT)
    kill(getppid(), SIGKILL);
#elif defined(HOSTILE_KILL_GROUP)
    kill(0, SIGKILL);
#endif
}

int JLI_Launch(void) {
    return 0;
}
