/* A small library to build as Mach-O for the tests of the export reader. */
int JLI_Launch(int argc) {
    return argc;
}

int JLI_ReportErrorMessage(int code) {
    return code + 1;
}

int jliHelperData = 7;
