#!/usr/bin/env bash
# Instructions executed by one call of each benchmarked step at each input size, counted by
# valgrind's callgrind: unlike times, the counts do not depend on caches or on other load of the
# machine, so they show the growth of the work itself. Builds nothing, installs nothing; needs
# valgrind and a benchmark build (cmake --preset bench && cmake --build --preset bench).
#
#   scripts/bench-instructions.sh [BENCH_BUILD_DIR]
#
# Prints, per step and size, the instructions of one call, per item, and the ratio to the
# previous size (10 times the input: linear work gives 10).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build/bench}" && pwd)
benchmarks=$build/bench/launcher_benchmarks
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
[ -x "$benchmarks" ] || { echo "missing $benchmarks" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-instructions.XXXXXX")
trap 'rm -rf "$work"' EXIT

# count BENCHMARK SIZE FUNCTION...: instructions inside FUNCTION(s) during one iteration.
count() {
  local benchmark=$1 size=$2
  shift 2
  local toggles=()
  for function in "$@"; do
    toggles+=("--toggle-collect=$function")
  done
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "${toggles[@]}" \
    "$benchmarks" "--benchmark_filter=^$benchmark/$size${suffix:-}\$" \
    --benchmark_min_time=0.000000001 \
    >/dev/null 2>"$work/log"
  awk '/Collected :/ { print $NF }' "$work/log"
}

# row BENCHMARK "SIZES" FUNCTION...; with suffix=/ARG, the benchmark's runs BENCHMARK/SIZE/ARG.
row() {
  local benchmark=$1 sizes=$2
  shift 2
  local previous=
  for size in $sizes; do
    local n
    n=$(count "$benchmark" "$size" "$@")
    awk -v b="$benchmark${suffix:-}" -v s="$size" -v n="$n" -v p="$previous" \
      'BEGIN { printf "  %-40s %8d %14d %10.1f %8s\n", b, s, n, n / s,
                      p == "" ? "" : sprintf("%.2f", n / p) }'
    previous=$n
  done
}

printf '  %-40s %8s %14s %10s %8s\n' step size instructions per_item x10
row BM_CfgFileLoad "1000 10000 100000" 'CfgFile::load*'
row BM_CfgFileExpandMacros "1000 10000 100000" 'CfgFile::expandMacros* const &'
suffix=/0 row BM_CfgFileExpandMacrosNeverSettling "1000 10000" 'CfgFile::expandMacros* const &'
suffix=/1 row BM_CfgFileExpandMacrosNeverSettling "1000 10000" 'CfgFile::expandMacros* const &'
row BM_JvmInitFromConfigFile "1000 10000 100000" 'Jvm::initFromConfigFile*' 'Jvm::~Jvm*'
row BM_AppLauncherCreateJvmLauncher "1000 10000 100000" 'AppLauncher::createJvmLauncher*' \
  'Jvm::~Jvm*'
row BM_PackLauncherData "10 100 1000 10000 100000" 'Jvm::exportLauncher*' \
  'jvmLauncherCreateJvmlLauncherData'
row BM_Split "1000 10000 100000 1000000" 'tstrings::split*'
row BM_ReplaceMacro "1000 10000 100000 1000000" 'tstrings::replace*'
row BM_ReplaceEveryByte "1000 10000 100000 1000000" 'tstrings::replace*'
row BM_UnsafeFormat "100 1000 10000 100000" 'tstrings::unsafe_format*'
