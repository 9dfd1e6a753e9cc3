// Writes a generated launcher configuration: make_bench_config <lines> <path>. The start-up
// measurements use it so that they read the same configurations as the micro-benchmarks.
#include <cstdlib>
#include <exception>
#include <iostream>

#include "GeneratedConfig.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_bench_config <lines> <path>\n";
        return 2;
    }
    try {
        writeGeneratedConfig(argv[2], std::strtoull(argv[1], nullptr, 10));
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
