// An empty C++ program that includes <iostream>, as the launcher does: the loading of the C++
// runtime library plus the standard streams' static initialisation.
#include <iostream>

int main() {
    return 0;
}
