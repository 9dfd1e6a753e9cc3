#include "StandardStreams.h"

#if defined(__GLIBCXX__) && _GLIBCXX_RELEASE < 13
// Up to release 12 the GNU library's <iostream> gives every unit that includes it a static
// object that sets the streams up before main. The declarations alone, as that header makes
// them, leave the set-up to setUp(). Later releases and the LLVM library set the streams up
// inside the library itself, and their header adds nothing to a unit.
namespace std {
extern ostream cout;
extern ostream cerr;
} // namespace std
#else
#include <iostream>
#endif

namespace StandardStreams {

std::ostream& output() {
    return std::cout;
}

std::ostream& error() {
    return std::cerr;
}

void setUp() {
    // Its destructor at exit only flushes: the streams themselves stay usable to the end.
    static const std::ios_base::Init streams;
}

} // namespace StandardStreams
