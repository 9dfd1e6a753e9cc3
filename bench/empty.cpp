// An empty C++ program that keeps the C++ runtime library on the loader's list (it takes the
// address of one of its functions and calls nothing), to weigh what loading it costs.
#include <exception>

int main() {
    void (*volatile keep)() = &std::terminate;
    (void)keep;
    return 0;
}
