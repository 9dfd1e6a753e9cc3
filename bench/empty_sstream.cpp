// An empty C++ program that composes one number in a string stream, as the launcher composes
// its messages: the loading of the C++ runtime library plus the building of its locale, which
// the first stream of a process pays, without the standard streams.
#include <sstream>

int main() {
    std::ostringstream text;
    text << 0;
    return static_cast<int>(text.str().size()) - 1;
}
