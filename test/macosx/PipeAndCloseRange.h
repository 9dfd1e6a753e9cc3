// Stand-ins for two descriptor calls of Linux that macOS lacks, so that the tests' child
// processes start the same way on both.
#ifndef PIPEANDCLOSERANGE_H
#define PIPEANDCLOSERANGE_H

// Like pipe, with `flags` (only O_CLOEXEC) set on both ends. Returns 0, or -1 with errno set.
int pipe2(int fds[2], int flags);

// Closes every open descriptor from `first` to `last`, both included; `flags` must be 0.
// Async-signal-safe, for a child between fork and exec. Returns 0, or -1 with errno set.
int close_range(unsigned int first, unsigned int last, int flags);

#endif // PIPEANDCLOSERANGE_H
