// The standard output and error streams of the C++ library (std::cout and std::cerr), set up
// when the launcher first writes to one of them instead of before main. Setting them up builds
// the C++ locale, the largest single cost of a start beyond loading the C++ runtime, and a
// launch without logging never writes to them.
#ifndef STANDARDSTREAMS_H
#define STANDARDSTREAMS_H

#include <ostream>

namespace StandardStreams {

// The streams. Before setUp() has been called they may be referred to but not used.
std::ostream& output();
std::ostream& error();

// Sets both streams up once; every later call returns at once. Raises nothing.
void setUp();

} // namespace StandardStreams

#endif // STANDARDSTREAMS_H
