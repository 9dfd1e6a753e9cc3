// What the benchmarks share: a scratch directory for the files they read, the macros of a
// bundle in /Applications, and the per-item counter from which linear growth is read off.
#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "applauncher/CfgFile.h"

// A directory of this process's own, removed when the process ends. Created on first use.
const std::string& scratchDir();

// The path of a generated configuration of `lines` lines in the scratch directory, written on
// first use.
const std::string& generatedConfigPath(size_t lines);

// $APPDIR, $BINDIR and $ROOTDIR of /Applications/Demo.app.
const CfgFile::Macros& bundleMacros();

// Reports `n` as the complexity argument and the time per item as "per_item": linear cost
// shows as the same per-item time at every size.
void reportPerItem(benchmark::State& state, size_t n);

#endif // BENCHSUPPORT_H
