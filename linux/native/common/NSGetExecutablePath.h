// A stand-in for the path-of-the-running-executable call of macOS, for platforms that lack it.
// The same contract: the NUL-terminated path into `buf`; returns 0 when it fits, -1 with the
// needed size (terminator included) stored in *bufsize when it does not, and a positive value
// when the path cannot be told.
#ifndef NSGETEXECUTABLEPATH_H
#define NSGETEXECUTABLEPATH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif

#endif // NSGETEXECUTABLEPATH_H
