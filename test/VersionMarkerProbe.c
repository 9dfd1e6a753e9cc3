/* A program of nothing but the launcher's version marker, which nothing refers to. */
int main(void) {
    return 0;
}
