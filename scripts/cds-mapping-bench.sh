#!/usr/bin/env bash
# What a start that maps its class-data archive costs in the launcher itself, measured on whole
# processes for two builds of the launcher side by side in one alternating session. Not a test:
# nothing is asserted.
#
#   scripts/cds-mapping-bench.sh [-n runs] [-w warm-up rounds] [--before LAUNCHER]
#                                [--after LAUNCHER]
#
#   --before  a launcher executable to compare with (for instance one built from an earlier
#             commit as scripts/cds-bench.sh's header says); without it only --after is measured
#   --after   the launcher under study; default build/bench/applauncher
#   -n, -w    timed runs and warm-up rounds of each command; default 200 and 10
#
# Needs the bench build (cmake --preset bench && cmake --build --preset bench): its
# startup_timer and its stand-in runtime library, which returns from JLI_Launch at once, so that
# a start is process start and the launcher's own work. The bundles' runtime is that library
# with a release file of version 17. For each class path (Debian's JavaScript shell and H2 jars,
# 2; the first 36 files of Maven's class path, /usr/share/maven/lib) and archive size (14 and
# 36 MiB), and for each launcher, two bundles: "plain" without app.cds, "map" with app.cds=auto
# whose archive the launcher's own builder made before the session (the stand-in dumps an
# archive of that size). The table gives median microseconds and the difference map - plain:
# what deciding to map, and finding the archive, costs a start.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=200
warmup=10
before=
after=$repo/build/bench/applauncher
while [ $# -gt 0 ]; do
  case $1 in
  -n) runs=$2; shift 2 ;;
  -w) warmup=$2; shift 2 ;;
  --before) before=$(readlink -f "$2"); shift 2 ;;
  --after) after=$(readlink -f "$2"); shift 2 ;;
  *) sed -n '6,7p' "$0" | sed 's/^#   //' >&2; exit 2 ;;
  esac
done
bench=$repo/build/bench/bench
for file in "$after" ${before:+"$before"} "$bench/startup_timer" "$bench/libstand_in_jli.so"; do
  [ -x "$file" ] || [ -f "$file" ] || { echo "missing $file" >&2; exit 1; }
done
labels=(after)
declare -A launcher_of=([after]=$after)
if [ -n "$before" ]; then
  labels=(before after)
  launcher_of[before]=$before
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/cds-mapping-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CACHE_HOME=$work/cache
unset KELVOR_DEBUG JAVA_TOOL_OPTIONS _JAVA_OPTIONS CLASSPATH
mkdir -p "$HOME" "$XDG_CACHE_HOME"

# jars_of COUNT: the JARs of the class path of COUNT (2 or 36) JARs, one a line.
jars_of() {
  local jar
  if [ "$1" = 2 ]; then
    printf '%s\n' /usr/share/java/js.jar /usr/share/java/h2.jar
    return
  fi
  for jar in /usr/share/maven/lib/*.jar; do readlink -f "$jar"; done | sort -u | head -n "$1"
}

# bundle NAME LAUNCHER CDS JAR...: a bundle around LAUNCHER (a copy) and the stand-in runtime;
# prints its executable.
bundle() {
  local name=$1 launcher=$2 cds=$3 jar
  shift 3
  local root=$work/bundles/$name.app home
  home=$root/Contents/runtime/Contents/Home
  mkdir -p "$root/Contents/MacOS" "$root/Contents/app" "$home/lib"
  cp "$launcher" "$root/Contents/MacOS/$name"
  cp "$bench/libstand_in_jli.so" "$home/lib/libjli.dylib"
  echo 'JAVA_VERSION="17.0.15"' >"$home/release"
  {
    printf '[Application]\napp.mainclass=Main\n'
    for jar in "$@"; do printf 'app.classpath=%s\n' "$jar"; done
    [ "$cds" = yes ] && printf 'app.cds=auto\n'
  } >"$root/Contents/app/$name.cfg"
  echo "$root/Contents/MacOS/$name"
}

# Waits until no process runs EXECUTABLE (the builder after a first start), at most 60 s.
wait_for_builder() {
  local tries proc busy
  for ((tries = 0; tries < 600; tries++)); do
    busy=no
    for proc in /proc/[0-9]*; do
      [[ $proc/exe -ef $1 ]] && busy=yes && break
    done
    [ $busy = no ] && return
    sleep 0.1
  done
  echo "  warning: the builder of $1 still runs" >&2
}

printf '%-22s %-8s %10s %10s %12s\n' "JARs, archive" launcher "plain us" "map us" "map - plain"
for count in 2 36; do
  mapfile -t jars < <(jars_of "$count")
  for mib in 14 36; do
    commands=()
    for label in "${labels[@]}"; do
      plain=$(bundle "p${count}x${mib}$label" "${launcher_of[$label]}" no "${jars[@]}")
      map=$(bundle "m${count}x${mib}$label" "${launcher_of[$label]}" yes "${jars[@]}")
      STAND_IN_JLI_ARCHIVE_BYTES=$((mib << 20)) "$map" >/dev/null 2>&1 </dev/null
      wait_for_builder "$map"
      compgen -G "$XDG_CACHE_HOME/m${count}x${mib}$label-*/*.jsa" >/dev/null ||
        echo "  warning: no archive for $map" >&2
      commands+=("$label.plain" "$plain" ::: "$label.map" "$map" :::)
    done
    unset 'commands[${#commands[@]}-1]'
    echo "== $count JARs, $mib MiB: $warmup warm-up and $runs timed rounds" >&2
    "$bench/startup_timer" -n "$runs" -w "$warmup" "${commands[@]}" >"$work/result" </dev/null
    for label in "${labels[@]}"; do
      awk -v l="$label" -v c="$count JARs, $mib MiB" '
        $1 == "result" && $2 == l ".plain" { p = $3 }
        $1 == "result" && $2 == l ".map" { m = $3 }
        END { printf "%-22s %-8s %10.0f %10.0f %12.0f\n", c, l, p, m, m - p }' "$work/result"
    done
  done
done
