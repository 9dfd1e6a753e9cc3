// Launcher configurations of a chosen size for the benchmarks and the start-up measurements:
// the mix a packaging tool writes for a large application (comments, the three sections the
// launcher reads, class path entries and JVM options under $APPDIR, default arguments).
#ifndef GENERATEDCONFIG_H
#define GENERATEDCONFIG_H

#include <cstddef>
#include <string>

// A configuration of exactly `lines` lines (at least 8), each ending in a line feed: eight
// fixed lines (comments, the three section headers, the main class and the version), then 40%
// class path lines, 30% JVM option lines and 30% argument lines, every tenth of them a comment
// or an empty line. The same `lines` gives the same text.
std::string generateConfig(size_t lines);

// Writes generateConfig(lines) to `path`. Throws std::runtime_error when the file cannot be
// written.
void writeGeneratedConfig(const std::string& path, size_t lines);

#endif // GENERATEDCONFIG_H
