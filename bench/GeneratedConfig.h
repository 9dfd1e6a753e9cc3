// Launcher configurations of a chosen size for the benchmarks and the start-up measurements:
// the mix a packaging tool writes for a large application (comments, the three sections the
// launcher reads, class path entries and JVM options under $APPDIR, default arguments).
#ifndef GENERATEDCONFIG_H
#define GENERATEDCONFIG_H

#include <cstddef>
#include <string>

// A configuration of exactly `lines` lines (at least 8), each ending in a line feed. About
// 40% class path entries, 30% JVM options, 20% arguments; the rest comments, empty lines,
// section headers and the single-valued properties. The same `lines` gives the same text.
std::string generateConfig(size_t lines);

// Writes generateConfig(lines) to `path`. Throws std::runtime_error when the file cannot be
// written.
void writeGeneratedConfig(const std::string& path, size_t lines);

#endif // GENERATEDCONFIG_H
