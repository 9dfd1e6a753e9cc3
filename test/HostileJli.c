/*
 * A launcher library whose constructor misbehaves as soon as the library is loaded: it crashes
 * (HOSTILE_CRASH), never returns (HOSTILE_HANG) or ends the process (HOSTILE_EXIT, status 3).
 * It exports JLI_Launch, so that only loading it, never reading it, can tell it apart from a
 * good one: the check must not run its code unless asked to load it.
 */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void misbehave(void) {
#if defined(HOSTILE_CRASH)
    raise(SIGSEGV);
#elif defined(HOSTILE_HANG)
    for (;;) {
        pause();
    }
#elif defined(HOSTILE_EXIT)
    exit(3);
#endif
}

int JLI_Launch(void) {
    return 0;
}
