// A stand-in for the macOS system header <mach-o/dyld.h>, on the include path of a build for a
// platform that lacks it. Of that header, only the path-of-the-running-executable call, with the
// same contract: the NUL-terminated path into `buf`; returns 0 when it fits, -1 with the needed
// size (terminator included) stored in *bufsize when it does not, and a positive value when the
// path cannot be told. linux/native/common/NSGetExecutablePath.cpp defines it.
#ifndef MACH_O_DYLD_H
#define MACH_O_DYLD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif

#endif // MACH_O_DYLD_H
