/* An empty C program: the cost of starting any process on this machine. */
int main(void) {
    return 0;
}
