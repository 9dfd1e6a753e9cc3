// The launcher's standard output and error as C++ streams, each made at its first use. They
// write through the C library's stdout and stderr, never through std::cout and std::cerr: a C++
// library that sets its own standard streams up only for a program that includes <iostream>
// (GNU's before release 13) then builds no C++ locale in a launch that writes nothing, the
// largest single cost of a start beyond loading the C++ runtime. A library that sets them up as
// it loads (GNU's later releases, LLVM's) spends that cost whatever the launcher does.
#ifndef KELVOR_COMMON_STANDARDSTREAMS_H
#define KELVOR_COMMON_STANDARDSTREAMS_H

#include <ostream>

namespace StandardStreams {

// The stream on stdout, and the one on stderr: made at the first call, never destroyed, so that
// they take writes to the end of the process, static destructors included. They keep no buffer
// of their own: every write goes straight to the C stream, in order with the C library's own
// writes to it, and flush() flushes the C stream. A failed write sets the stream's badbit, as
// on any stream. Raise nothing.
std::ostream& output();
std::ostream& error();

} // namespace StandardStreams

#endif // KELVOR_COMMON_STANDARDSTREAMS_H
