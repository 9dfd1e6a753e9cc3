#!/usr/bin/env bash
# Whole-process start-up of the launcher against what it is compared with, measured on this
# machine. Builds nothing: it runs the programs of a benchmark build (`cmake --workflow`-less:
# `cmake --preset bench && cmake --build --preset bench`); installs gnuplot for its chart when
# it is missing, as scripts/setup.sh says (its purpose bench).
#
#   scripts/startup-bench.sh [-n runs] [-w warm-up rounds] [-v LABEL=LAUNCHER]... [-o DIRECTORY]
#                            [BENCH_BUILD_DIR]
#
# BENCH_BUILD_DIR defaults to build/bench. -v adds another launcher executable (another build
# of applauncher) to (a) and (b), measured in the same alternating session. -o names where the
# figures go, default build/figures: startup-bench.csv, one row per case and command with the
# runs' count, median, quartiles, fastest and slowest in milliseconds after a comment line of
# date, commit and machine, and startup-bench.svg, its chart (scripts/bench-chart.sh).
#
# (a) the launcher in a bundle with the stand-in runtime library against bench/baseline_launcher,
#     the least C program that does the same job, and empty programs that show what process
#     start and the C++ runtime library cost; peak resident memory of each.
# (a2) the same with the stand-in built to depend on the C++ runtime library, as a real JVM
#     library does, so that the baseline loads it too.
# (b) the same as (a) with a generated configuration of 100 000 lines.
# (b2) the same as (a2) with a configuration of 100 000 java-options lines.
# (d) the launcher in a bundle under a directory named "$APPDIR$APPDIR", where no value with a
#     macro name in it settles, with 10 000 class path lines "$APPDIR" or "$APPDIR/a<i>.jar",
#     against the same bundles in a plain directory; the -v variants are left out (a launcher
#     that expands such values to the bound takes seconds per start).
# (c) with a real runtime made by jlink (needs a JDK when the build was configured): the launcher
#     against the runtime's own bin/java with the same arguments and against a shell launcher.
#
# Needs: bash, awk, sort; optional: hyperfine (a cross-check of (a), not alternating),
# /usr/bin/time (GNU time, a cross-check of the peak memory). Every run of every command
# must exit 0, or the script fails.
set -euo pipefail

runs=300
warmup=20
variants=()
figures=
while getopts "n:w:v:o:" opt; do
  case $opt in
  n) runs=$OPTARG ;;
  w) warmup=$OPTARG ;;
  v) variants+=("$OPTARG") ;;
  o) figures=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build/bench}" && pwd)
figures=${figures:-$repo/build/figures}
bench=$build/bench
launcher=$build/applauncher
for program in "$launcher" "$bench/baseline_launcher" "$bench/startup_timer" \
  "$bench/make_bench_config" "$bench/libstand_in_jli.so" "$bench/libstand_in_jli_cxx.so" \
  "$bench/empty_c" "$bench/empty_cxx" "$bench/empty_cxx_iostream" "$bench/empty_cxx_sstream"; do
  if [ ! -e "$program" ]; then
    echo "missing $program: build with cmake --preset bench && cmake --build --preset bench" >&2
    exit 1
  fi
done

. "$repo/scripts/setup.sh"
. "$repo/scripts/bench-figures.sh"
install_missing_packages bench
mkdir -p "$figures"

work=$(mktemp -d "${TMPDIR:-/tmp}/startup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The single runs of every measurement, "CASE,COMMAND<TAB>MICROSECONDS", for the figures.
: >"$work/runs"
# The stand-in records nothing without this variable and returns 0 at once.
unset STAND_IN_JLI_RECORD STAND_IN_JLI_STATUS STAND_IN_JLI_REENTER STAND_IN_JLI_FAULT KELVOR_DEBUG \
  DYLD_LIBRARY_PATH

# bundle DIR PROGRAM [STAND_IN]: DIR/Demo.app with PROGRAM as its executable and the stand-in
# runtime (libstand_in_jli.so unless another is named).
bundle() {
  local root=$1/Demo.app
  mkdir -p "$root/Contents/MacOS" "$root/Contents/app" "$root/Contents/runtime/Contents/Home/lib"
  cp "$2" "$root/Contents/MacOS/Demo"
  cp "${3:-$bench/libstand_in_jli.so}" "$root/Contents/runtime/Contents/Home/lib/libjli.dylib"
  echo "$root/Contents/MacOS/Demo"
}

# cxx_bundles NAME CONFIG: bundles of the launcher, the baseline and the variants under
# $work/NAME-* with the stand-in that depends on the C++ runtime library and the configuration
# file CONFIG; sets cxx_commands to the commands for startup_timer.
cxx_bundles() {
  local stand_in=$bench/libstand_in_jli_cxx.so exe label
  local pairs_args=(launcher "$(bundle "$work/$1-launcher" "$launcher" "$stand_in")"
    baseline "$(bundle "$work/$1-baseline" "$bench/baseline_launcher" "$stand_in")")
  for variant in "${variants[@]+"${variants[@]}"}"; do
    label=${variant%%=*}
    pairs_args+=("$label" "$(bundle "$work/$1-v-$label" "${variant#*=}" "$stand_in")")
  done
  for ((i = 1; i < ${#pairs_args[@]}; i += 2)); do
    exe=${pairs_args[i]}
    cp "$2" "${exe%/MacOS/Demo}/app/Demo.cfg"
  done
  mapfile -t cxx_commands < <(pairs "${pairs_args[@]}")
}

# cxx_ratios: the ratios to the baseline of the last measurement with cxx_bundles' commands.
cxx_ratios() {
  ratio launcher baseline "ratio launcher / baseline:"
  for variant in "${variants[@]+"${variants[@]}"}"; do
    ratio "${variant%%=*}" baseline "ratio ${variant%%=*} / baseline:"
  done
}

small_cfg='[Application]
app.classpath=$APPDIR/hello.jar
app.mainclass=Hello
[JavaOptions]
java-options=-Xss1m
[ArgOptions]
arguments=default argument
'

# pairs LABEL PROGRAM...: the commands for startup_timer, one program without arguments each.
pairs() {
  local first=1
  while [ $# -gt 0 ]; do
    [ $first = 1 ] || printf '%s\n' ":::"
    printf '%s\n%s\n' "$1" "$2"
    first=0
    shift 2
  done
}

# measure NAME TITLE COMMAND...: one alternating session over startup_timer's commands (LABEL
# PROGRAM [ARG...], separated by :::); prints the table, keeps "LABEL MEDIAN_US RSS_KB" in
# $work/last and adds the runs to $work/runs as the case NAME (no comma in it).
measure() {
  local name=$1 title=$2
  shift 2
  echo
  echo "== $title ($runs runs each, alternating, $warmup warm-up rounds)"
  "$bench/startup_timer" -n "$runs" -w "$warmup" -r "$work/raw" "$@" >"$work/result"
  awk -v n="$name" '{ print n "," $1 "\t" $3 }' "$work/raw" >>"$work/runs"
  awk '{ printf "%s %s %s\n", $2, $3, $7 }' "$work/result" >"$work/last"
  awk 'BEGIN { printf "  %-34s %10s %10s %10s %12s\n", "command", "median ms", "p10 ms",
                      "p90 ms", "peak RSS KB" }
       { printf "  %-34s %10.3f %10.3f %10.3f %12d\n", $2, $3 / 1000, $4 / 1000, $5 / 1000, $7 }' \
    "$work/result"
}

median() { awk -v l="$1" '$1 == l { print $2 }' "$work/last"; }
rss() { awk -v l="$1" '$1 == l { print $3 }' "$work/last"; }
ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" -v t="$3" \
  'BEGIN { printf "  %-50s %6.3f\n", t, a / b }'; }
difference() { awk -v a="$(median "$1")" -v b="$(median "$2")" -v t="$3" \
  'BEGIN { printf "  %-50s %8.3f ms\n", t, (a - b) / 1000 }'; }

# write_figures: the runs of every measurement so far as $figures/startup-bench.csv and its
# chart, $figures/startup-bench.svg.
write_figures() {
  {
    figures_comment startup-bench.sh \
      "$runs timed runs of each command after $warmup warm-up rounds, alternating; milliseconds"
    echo "case,command,$(figures_columns)"
    figures_rows <"$work/runs"
  } >"$figures/startup-bench.csv"
  "$repo/scripts/bench-chart.sh" \
    -t "Whole-process start-up of the launcher and what it is compared with, milliseconds" \
    "$figures/startup-bench.csv" "$figures/startup-bench.svg"
  echo
  echo "Figures: $figures/startup-bench.csv and $figures/startup-bench.svg"
}

variant_commands=()
for variant in "${variants[@]+"${variants[@]}"}"; do
  label=${variant%%=*}
  variant_commands+=("$label" "$(bundle "$work/v-$label" "${variant#*=}")")
done

echo "Machine: $(awk -F': *' '/model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || uname -m)," \
  "$(getconf _NPROCESSORS_ONLN) CPUs, $(uname -sr)"
echo "Launcher: $launcher"

# (a) ------------------------------------------------------------------------------------------
launcher_a=$(bundle "$work/a-launcher" "$launcher")
baseline_a=$(bundle "$work/a-baseline" "$bench/baseline_launcher")
for exe in "$launcher_a" "$baseline_a" "${variant_commands[@]+"${variant_commands[@]}"}"; do
  case $exe in /*) printf '%s' "$small_cfg" >"${exe%/MacOS/Demo}/app/Demo.cfg" ;; esac
done
mapfile -t commands < <(pairs launcher "$launcher_a" baseline "$baseline_a" \
  "${variant_commands[@]+"${variant_commands[@]}"}" empty_c "$bench/empty_c" \
  empty_cxx "$bench/empty_cxx" empty_cxx_iostream "$bench/empty_cxx_iostream")
measure "(a) small configuration" "(a) stand-in runtime, small configuration" "${commands[@]}"
ratio launcher baseline "ratio launcher / baseline (target <= 1.05):"
for ((i = 0; i < ${#variant_commands[@]}; i += 2)); do
  ratio "${variant_commands[i]}" baseline "ratio ${variant_commands[i]} / baseline:"
done
difference launcher baseline "launcher - baseline:"
difference empty_cxx empty_c "  loading the C++ runtime library (empty C++ - C):"
difference empty_cxx_iostream empty_cxx "  standard streams' set-up (<iostream> - empty C++):"
echo "$(median launcher) $(median empty_cxx_iostream) $(median baseline) $(median empty_c)" |
  awk '{ printf "  %-50s %8.3f ms\n", "  the rest (launcher - <iostream>) - (baseline - C):",
                 (($1 - $2) - ($3 - $4)) / 1000 }'
awk -v a="$(rss launcher)" -v b="$(rss baseline)" \
  'BEGIN { printf "  %-50s %6d KB / %d KB = %.2f\n", "peak RSS launcher / baseline:", a, b, a / b }'
if [ -x /usr/bin/time ]; then
  for exe in "$launcher_a" "$baseline_a"; do
    /usr/bin/time -v "$exe" 2>&1 >/dev/null | awk -v e="$exe" \
      '/Maximum resident/ { printf "  /usr/bin/time -v: %s KB peak RSS of %s\n", $NF, e }'
  done
fi
if command -v hyperfine >/dev/null 2>&1; then
  hyperfine -N --style none --warmup "$warmup" --runs "$runs" --export-csv "$work/hyperfine.csv" \
    -n launcher "$launcher_a" -n baseline "$baseline_a" >/dev/null 2>&1
  awk -F, 'NR > 1 { m[$1] = $4; printf "  hyperfine (one command after the other): %-9s median %.3f ms\n",
                    $1, $4 * 1000 }
           END { printf "  hyperfine ratio launcher / baseline: %.3f\n", m["launcher"] / m["baseline"] }' \
    "$work/hyperfine.csv"
fi

# (a2) -----------------------------------------------------------------------------------------
printf '%s' "$small_cfg" >"$work/small.cfg"
cxx_bundles a2 "$work/small.cfg"
measure "(a2) stand-in with the C++ runtime" \
  "(a2) stand-in runtime depending on the C++ runtime library, small configuration" \
  "${cxx_commands[@]}" ::: empty_cxx "$bench/empty_cxx" ::: \
  empty_cxx_sstream "$bench/empty_cxx_sstream" ::: empty_cxx_iostream "$bench/empty_cxx_iostream"
cxx_ratios
difference launcher baseline "launcher - baseline:"
difference empty_cxx_sstream empty_cxx "  the C++ locale (one string stream - empty C++):"
difference empty_cxx_iostream empty_cxx "  the locale and the standard streams (<iostream>):"

# (b) ------------------------------------------------------------------------------------------
launcher_b=$(bundle "$work/b-launcher" "$launcher")
baseline_b=$(bundle "$work/b-baseline" "$bench/baseline_launcher")
"$bench/make_bench_config" 100000 "$work/large.cfg"
for exe in "$launcher_b" "$baseline_b" "${variant_commands[@]+"${variant_commands[@]}"}"; do
  case $exe in /*) cp "$work/large.cfg" "${exe%/MacOS/Demo}/app/Demo.cfg" ;; esac
done
mapfile -t commands < <(pairs launcher "$launcher_b" baseline "$baseline_b" \
  "${variant_commands[@]+"${variant_commands[@]}"}" empty_cxx_iostream "$bench/empty_cxx_iostream")
measure "(b) 100 000 generated lines" \
  "(b) stand-in runtime, configuration of 100 000 lines ($(wc -c <"$work/large.cfg") bytes)" \
  "${commands[@]}"
ratio launcher baseline "ratio launcher / baseline:"
difference launcher empty_cxx_iostream "launcher's own work (launcher - <iostream>, < 50):"
for ((i = 0; i < ${#variant_commands[@]}; i += 2)); do
  difference "${variant_commands[i]}" empty_cxx_iostream \
    "${variant_commands[i]}'s own work:"
done
awk -v a="$(rss launcher)" -v b="$(rss baseline)" \
  'BEGIN { printf "  %-50s %6d KB / %d KB = %.2f\n", "peak RSS launcher / baseline:", a, b, a / b }'

# (b2) -----------------------------------------------------------------------------------------
awk 'BEGIN { print "[Application]"; print "app.classpath=$APPDIR/hello.jar"
             print "app.mainclass=Hello"; print "[JavaOptions]"
             for (i = 0; i < 100000; i++) printf "java-options=-Dbench.option%d=$APPDIR/lib/%d.jar\n", i, i
             print "[ArgOptions]"; print "arguments=default argument" }' >"$work/options.cfg"
cxx_bundles b2 "$work/options.cfg"
measure "(b2) 100 000 java-options lines" \
  "(b2) as (a2), 100 000 java-options lines ($(wc -c <"$work/options.cfg") bytes)" \
  "${cxx_commands[@]}"
cxx_ratios

# (d) ------------------------------------------------------------------------------------------
never_settling=()
for lines in same distinct; do
  awk -v d="$lines" 'BEGIN { print "[Application]"
    for (i = 0; i < 10000; i++) print d == "same" ? "app.classpath=$APPDIR" : "app.classpath=$APPDIR/a" i ".jar"
    print "app.mainclass=Hello" }' >"$work/$lines.cfg"
  exe=$(bundle "$work/d-$lines/\$APPDIR\$APPDIR" "$launcher")
  cp "$work/$lines.cfg" "${exe%/MacOS/Demo}/app/Demo.cfg"
  plain=$(bundle "$work/d-$lines/plain" "$launcher")
  cp "$work/$lines.cfg" "${plain%/MacOS/Demo}/app/Demo.cfg"
  never_settling+=("$lines" "$exe" "plain_$lines" "$plain")
done
mapfile -t commands < <(pairs "${never_settling[@]}")
measure "(d) under \$APPDIR\$APPDIR" \
  "(d) bundle under a directory named \$APPDIR\$APPDIR, 10 000 class path lines" "${commands[@]}"

# (c) ------------------------------------------------------------------------------------------
if [ ! -x "$bench/java-runtime/bin/java" ] || [ ! -f "$bench/hello.jar" ]; then
  echo
  echo "== (c) skipped: no $bench/java-runtime (no JDK when the build was configured)"
  write_figures
  exit 0
fi
real_bundle() { # DIR PROGRAM: a bundle around the jlinked runtime and the small application
  local root=$1/Hello.app
  mkdir -p "$root/Contents/MacOS" "$root/Contents/app" "$root/Contents/runtime/Contents"
  cp "$2" "$root/Contents/MacOS/Hello"
  ln -s "$bench/java-runtime" "$root/Contents/runtime/Contents/Home"
  cp "$bench/hello.jar" "$root/Contents/app/hello.jar"
  printf '%s' "$small_cfg" >"$root/Contents/app/Hello.cfg"
  echo "$root/Contents/MacOS/Hello"
}
launcher_c=$(real_bundle "$work/c-launcher" "$launcher")
script_c=$(real_bundle "$work/c-script" "$repo/bench/script_launcher.sh")
app_dir_c=${launcher_c%/MacOS/Hello}/app
measure "(c) jlink runtime of java.base" "(c) real runtime made by jlink, java.base only" \
  launcher "$launcher_c" ::: \
  java "$bench/java-runtime/bin/java" -classpath "$app_dir_c/hello.jar" -Xss1m \
  "-Dkelvor.app-path=$launcher_c" Hello "default argument" ::: \
  shell_script "$script_c"
ratio launcher java "ratio launcher / java (target <= 1.02):"
ratio launcher shell_script "ratio launcher / shell script (target < 1):"
difference launcher java "launcher - java:"
awk -v a="$(rss launcher)" -v b="$(rss java)" \
  'BEGIN { printf "  %-50s %6d KB / %d KB = %.2f\n", "peak RSS launcher / java:", a, b, a / b }'
write_figures
