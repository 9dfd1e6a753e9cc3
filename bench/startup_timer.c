/*
 * Measures whole-process start-up of several commands, alternating them in one session so that
 * the machine's drifts fall on all of them alike.
 *
 *   startup_timer [-n runs] [-w warm-up rounds] [-r raw-times-file] \
 *       LABEL PROGRAM [ARG...] [::: LABEL PROGRAM [ARG...]]...
 *
 * Each round starts every command once, in an order that rotates from round to round; a run is
 * the wall time from posix_spawn to the end of the child as wait4 reports it, with the child's
 * standard output and error going to /dev/null. Prints one line per command:
 *   result LABEL MEDIAN_US P10_US P90_US MIN_US MEDIAN_MAXRSS_KB MAX_MAXRSS_KB FAILED_RUNS
 * A run whose exit status is not 0 counts as failed; the program then exits 1.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

typedef struct {
    const char* label;
    char** argv;
    double* micros;
    long* maxRssKb;
    int failed;
} Command;

static double nowMicros(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int compareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

static double medianOf(const double* sorted, int n) {
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

static int compareLongs(const void* a, const void* b) {
    const long x = *(const long*)a;
    const long y = *(const long*)b;
    return (x > y) - (x < y);
}

/* One run; returns its exit status (-1 when it could not be started or did not exit). */
static int runOnce(const Command* command, const posix_spawn_file_actions_t* actions,
                   double* micros, long* maxRssKb) {
    pid_t pid;
    const double start = nowMicros();
    if (posix_spawn(&pid, command->argv[0], actions, NULL, command->argv, environ) != 0) {
        return -1;
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        return -1;
    }
    *micros = nowMicros() - start;
    *maxRssKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static int parseCommands(int argc, char** argv, Command* commands) {
    int count = 0;
    for (int i = 0; i < argc;) {
        int end = i;
        while (end < argc && strcmp(argv[end], ":::") != 0) {
            ++end;
        }
        if (end - i < 2) {
            return -1;
        }
        commands[count].label = argv[i];
        commands[count].argv = argv + i + 1;
        if (end < argc) {
            argv[end] = NULL; /* ends this command's vector */
        }
        ++count;
        i = end + 1;
    }
    return count;
}

int main(int argc, char** argv) {
    int runs = 200;
    int warmup = 10;
    const char* rawPath = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "+n:w:r:")) != -1) {
        if (opt == 'n') {
            runs = atoi(optarg);
        } else if (opt == 'w') {
            warmup = atoi(optarg);
        } else if (opt == 'r') {
            rawPath = optarg;
        } else {
            return 2;
        }
    }
    Command* commands = calloc((size_t)(argc + 1), sizeof(Command));
    const int count = parseCommands(argc - optind, argv + optind, commands);
    if (count < 1 || runs < 1) {
        fprintf(stderr, "usage: startup_timer [-n runs] [-w warmup] [-r raw-file] LABEL "
                        "PROGRAM [ARG...] [::: LABEL PROGRAM [ARG...]]...\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int c = 0; c < count; ++c) {
        commands[c].micros = calloc((size_t)runs, sizeof(double));
        commands[c].maxRssKb = calloc((size_t)runs, sizeof(long));
    }

    for (int round = 0; round < warmup + runs; ++round) {
        for (int k = 0; k < count; ++k) {
            Command* command = &commands[(round + k) % count];
            const int r = round - warmup;
            double micros = 0;
            long rss = 0;
            if (runOnce(command, &actions, &micros, &rss) != 0) {
                ++command->failed;
            }
            if (r >= 0) {
                command->micros[r] = micros;
                command->maxRssKb[r] = rss;
            }
        }
    }

    FILE* raw = rawPath ? fopen(rawPath, "w") : NULL;
    int anyFailed = 0;
    for (int c = 0; c < count; ++c) {
        Command* command = &commands[c];
        for (int r = 0; raw && r < runs; ++r) {
            fprintf(raw, "%s %d %.1f %ld\n", command->label, r, command->micros[r],
                    command->maxRssKb[r]);
        }
        qsort(command->micros, (size_t)runs, sizeof(double), compareDoubles);
        qsort(command->maxRssKb, (size_t)runs, sizeof(long), compareLongs);
        printf("result %s %.1f %.1f %.1f %.1f %ld %ld %d\n", command->label,
               medianOf(command->micros, runs), command->micros[runs / 10],
               command->micros[runs - 1 - runs / 10], command->micros[0],
               command->maxRssKb[runs / 2], command->maxRssKb[runs - 1], command->failed);
        anyFailed |= command->failed != 0;
    }
    if (raw) {
        fclose(raw);
    }
    return anyFailed ? 1 : 0;
}
