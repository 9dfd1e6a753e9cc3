#!/usr/bin/env bash
# What class-data sharing managed by the launcher (app.cds=auto) does to whole starts, measured
# side by side in one alternating session on this machine. Not a test: nothing is asserted.
#
#   scripts/cds-bench.sh [-n runs] [-w warm-up rounds] [-j JDK_HOME]... [BENCH_BUILD_DIR]
#
# BENCH_BUILD_DIR defaults to build/bench (cmake --preset bench && cmake --build --preset bench).
# Each JDK (default: the one whose jlink is on the PATH; -j adds others, e.g. one of version 19
# or later) makes two runtimes with jlink in a scratch directory, one with its base archive
# (--generate-cds-archive) and one without. For each runtime and each application it measures:
#   plain  the bundle without app.cds
#   cds    the same bundle with app.cds=auto, its archive written by an earlier start
#   first  a start that writes the archive: the archive directory removed before each run
#   *_sh   plain and cds started through the same shell wrapper as first, for its cost
# and prints the ratios and the archive's size.
# The applications: Debian's JavaScript shell (the rhino package, installed with apt-get when
# /usr/share/java/js.jar is missing) running a small script, and the demo's Greeter.
set -euo pipefail

runs=40
warmup=5
jdks=()
while getopts "n:w:j:" opt; do
  case $opt in
  n) runs=$OPTARG ;;
  w) warmup=$OPTARG ;;
  j) jdks+=("$OPTARG") ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build/bench}" && pwd)
launcher=$build/applauncher
timer=$build/bench/startup_timer
for program in "$launcher" "$timer"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build with cmake --preset bench && cmake --build --preset bench" >&2
    exit 1
  fi
done
if [ ${#jdks[@]} -eq 0 ]; then
  jdks=("$(dirname "$(dirname "$(readlink -f "$(command -v jlink)")")")")
fi
js_jar=/usr/share/java/js.jar
if [ ! -f "$js_jar" ]; then
  apt-get install -y --no-install-recommends rhino >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/cds-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
unset XDG_CACHE_HOME KELVOR_DEBUG DYLD_LIBRARY_PATH JAVA_TOOL_OPTIONS _JAVA_OPTIONS JDK_JAVA_OPTIONS
mkdir -p "$HOME" "$work/classes"
"${jdks[0]}/bin/javac" --release 17 -d "$work/classes" "$repo/demo/Greeter.java"
"${jdks[0]}/bin/jar" --create --file "$work/demo.jar" -C "$work/classes" .

# bundle NAME RUNTIME JAR MAINCLASS CDS ARGUMENT...: a bundle with the launcher; prints its
# executable.
bundle() {
  local name=$1 runtime=$2 jar=$3 main=$4 cds=$5
  shift 5
  local root=$work/bundles/$name.app
  mkdir -p "$root/Contents/MacOS" "$root/Contents/app" "$root/Contents/runtime/Contents"
  cp "$launcher" "$root/Contents/MacOS/$name"
  ln -s "$runtime" "$root/Contents/runtime/Contents/Home"
  cp "$jar" "$root/Contents/app/app.jar"
  {
    printf '[Application]\napp.classpath=$APPDIR/app.jar\napp.mainclass=%s\n' "$main"
    [ "$cds" = yes ] && printf 'app.cds=auto\n'
    printf '[ArgOptions]\n'
    for argument in "$@"; do printf 'arguments=%s\n' "$argument"; done
  } >"$root/Contents/app/$name.cfg"
  echo "$root/Contents/MacOS/$name"
}

# archive_dir EXECUTABLE: where the launcher keeps that bundle's archives.
archive_dir() {
  local name
  name=$(basename "$1")
  ls -d "$HOME/.cache/$name"-* 2>/dev/null | head -1 || true
}

# measure TITLE RUNTIME JAR MAINCLASS ARGUMENT...
measure() {
  local title=$1 runtime=$2 jar=$3 main=$4
  shift 4
  local id=b$RANDOM
  local plain cds dir
  plain=$(bundle "${id}plain" "$runtime" "$jar" "$main" no "$@")
  cds=$(bundle "${id}cds" "$runtime" "$jar" "$main" yes "$@")
  "$cds" >/dev/null
  dir=$(archive_dir "$cds")
  local wrapper=$work/$id-first.sh plain_sh=$work/$id-plain.sh cds_sh=$work/$id-cds.sh
  # The same shell and the same removal (of nothing) for the starts first is compared with.
  printf '#!/bin/sh\nrm -rf "%s"\nexec "%s"\n' "${dir:-$work/none}" "$cds" >"$wrapper"
  printf '#!/bin/sh\nrm -rf "%s"\nexec "%s"\n' "$work/none" "$plain" >"$plain_sh"
  printf '#!/bin/sh\nrm -rf "%s"\nexec "%s"\n' "$work/none" "$cds" >"$cds_sh"
  chmod +x "$wrapper" "$plain_sh" "$cds_sh"
  echo
  echo "== $title ($runs runs each, alternating, $warmup warm-up rounds)"
  "$timer" -n "$runs" -w "$warmup" plain "$plain" ::: cds "$cds" ::: first "$wrapper" \
    ::: plain_sh "$plain_sh" ::: cds_sh "$cds_sh" >"$work/result"
  # The last round of "first" wrote the archive again; one more start maps it for the count.
  "$cds" >/dev/null
  awk 'BEGIN { printf "  %-10s %10s %10s %10s %12s\n", "command", "median ms", "p10 ms", "p90 ms",
                      "peak RSS KB" }
       { m[$2] = $3; printf "  %-10s %10.1f %10.1f %10.1f %12d\n", $2, $3 / 1000, $4 / 1000,
                             $5 / 1000, $7 }
       END { printf "  later starts: cds / plain %.3f\n", m["cds"] / m["plain"];
             printf "  first start: first / plain_sh %.3f (%.1f ms more)\n",
                    m["first"] / m["plain_sh"], (m["first"] - m["plain_sh"]) / 1000;
             printf "  through the wrapper: cds_sh / plain_sh %.3f\n", m["cds_sh"] / m["plain_sh"] }' \
    "$work/result"
  local archive
  archive=$(ls "$(archive_dir "$cds")"/*.jsa 2>/dev/null | head -1) || true
  if [ -n "$archive" ]; then
    echo "  archive: $(stat -c %s "$archive") bytes ($(du -k "$archive" | cut -f1) KB on disk)"
  else
    echo "  archive: none written"
  fi
}

echo "Machine: $(awk -F': *' '/model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || uname -m)," \
  "$(getconf _NPROCESSORS_ONLN) CPUs, $(uname -sr), load $(cut -d' ' -f1-3 /proc/loadavg)"
script='var s = 0; for (var i = 0; i < 1000; i++) { s += i; } print("sum " + s);'
for jdk in "${jdks[@]}"; do
  version=$(awk -F'"' '/^JAVA_VERSION=/ { print $2 }' "$jdk/release")
  for base in with without; do
    runtime=$work/runtime-$version-$base
    option=--generate-cds-archive
    [ $base = without ] && option=
    "$jdk/bin/jlink" --add-modules java.base,java.compiler,java.desktop,java.scripting \
      --strip-debug --no-man-pages --no-header-files $option --output "$runtime" >/dev/null 2>&1
    ln -s libjli.so "$runtime/lib/libjli.dylib"
    measure "JavaScript shell, JDK $version runtime $base its base archive" "$runtime" "$js_jar" \
      org.mozilla.javascript.tools.shell.Main -e "$script"
    measure "demo Greeter, JDK $version runtime $base its base archive" "$runtime" \
      "$work/demo.jar" demo.Greeter the packager you
  done
done
