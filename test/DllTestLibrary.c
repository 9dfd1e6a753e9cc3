/* A small shared library for the tests of run-time library loading. */
int dllTestAnswer(void) {
    return 42;
}
