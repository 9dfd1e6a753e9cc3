#!/usr/bin/env bash
# Runs each fuzz target for the given number of seconds on a scratch copy of its seed corpus
# (fuzz/corpus/<target>), so the inputs it finds never land in the repository. Builds nothing:
# build first with `cmake --preset fuzz && cmake --build --preset fuzz`.
# Usage: fuzz/run.sh <seconds-per-target> [build dir, default build/fuzz]
# FUZZ_TARGETS="fuzz_paths ..." runs only those targets. Prints one line per target; exits 1
# when any target crashes, leaks, times out or runs out of memory, and keeps the input that
# did it in <build dir>/fuzz-artifacts.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:?usage: fuzz/run.sh <seconds-per-target> [build dir]}"
build="$(cd "${2:-$here/../build/fuzz}" && pwd)"
targets="${FUZZ_TARGETS:-fuzz_cfg_load fuzz_expand_macros fuzz_launcher_data fuzz_paths fuzz_executable_arch fuzz_jar_index fuzz_info_plist fuzz_code_signature fuzz_bundle_seal}"

# Inputs a little larger than the seeds: big enough for every rule, small enough to stay fast.
max_len() {
    case "$1" in
    fuzz_cfg_load) echo 4096 ;;
    fuzz_expand_macros) echo 512 ;;
    fuzz_launcher_data) echo 2048 ;;
    fuzz_executable_arch) echo 4096 ;;
    fuzz_jar_index) echo 4096 ;;
    fuzz_info_plist) echo 2048 ;;
    fuzz_code_signature) echo 8192 ;; # an identity's CMS blob carries its chain: 3 to 4 KiB
    fuzz_bundle_seal) echo 4096 ;;
    *) echo 1024 ;;
    esac
}

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kelvor-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

failed=0
for target in $targets; do
    binary="$build/fuzz/$target"
    if [ ! -x "$binary" ]; then
        echo "$target: FAILED: $binary is not built"
        failed=1
        continue
    fi
    corpus="$scratch/$target"
    mkdir -p "$corpus"
    cp -R "$here/corpus/$target/." "$corpus/"
    # An input of a few KiB takes the readers well under a millisecond, and the budget bounds what
    # they read and hash to 8 times the input: 5 s is a hang, not a slow input, even under the
    # sanitizers. No reader needs one allocation of more than 64 MiB (the check's own floor) for
    # such an input: a larger one is a size taken from the input unchecked.
    options=(-max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=5
             -malloc_limit_mb=64 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$artifacts/$target-")
    if [ -f "$here/$target.dict" ]; then
        options+=(-dict="$here/$target.dict")
    fi
    log="$scratch/$target.log"
    status=0
    (cd "$scratch" && TMPDIR="$scratch" UBSAN_OPTIONS=print_stacktrace=1 \
        "$binary" "${options[@]}" "$corpus" >"$log" 2>&1) || status=$?
    # libFuzzer's final stats; a crash may cut them short.
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
    corp="$( (grep -o 'corp: [0-9]*' "$log" || true) | tail -n 1 | cut -d' ' -f2)"
    cov="$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -n 1 | cut -d' ' -f2)"
    if [ "$status" -ne 0 ]; then
        echo "$target: FAILED (exit $status) after ${execs:-?} executions; the end of its log:"
        tail -n 60 "$log"
        failed=1
    else
        echo "$target: ${execs:-?} executions in ${seconds} s (${rate:-?}/s)," \
             "corpus ${corp:-?} inputs, coverage ${cov:-?} edges, no finding"
    fi
done
exit "$failed"
