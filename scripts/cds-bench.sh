#!/usr/bin/env bash
# What class-data sharing managed by the launcher (app.cds=auto) does to whole starts of real
# applications, for two builds of the launcher measured side by side in one alternating session
# on this machine. Not a test: nothing is asserted.
#
#   scripts/cds-bench.sh [-n runs] [-w warm-up rounds] [-j JDK_HOME]... [--before LAUNCHER]
#                        [--after LAUNCHER] [--timer PROGRAM] [-o DIRECTORY]
#
#   --before  a launcher executable of the earlier design (the JVM of the application writes a
#             dynamic archive when it exits); without it only --after is measured
#   --after   the launcher executable under study; default build/bench/applauncher
#             (cmake --preset bench && cmake --build --preset bench)
#   --timer   the alternating timer; default build/bench/bench/startup_timer, else
#             bench/startup_timer.c compiled with cc into the scratch directory
#   -n, -w    timed runs and warm-up rounds of each command; default 15 and 2
#   -j        a JDK to make runtimes with (repeatable); default the machine's
#             /usr/lib/jvm/java-17-openjdk-amd64 and /usr/lib/jvm/temurin-25-jdk-amd64 that
#             exist, else the JDK whose jlink is on the PATH
#   -o        where the figures go: cds-bench.csv, one row per runtime, application, launcher
#             (a column only with --before) and start (plain, first, later) with the runs'
#             count, median, quartiles, fastest and slowest in milliseconds, after a comment line
#             of date, commit and machine; and cds-bench.svg, its chart (scripts/bench-chart.sh).
#             Default build/figures
#
# Building a launcher of an earlier commit (af77436 is the last one whose JVM writes a dynamic
# archive at exit), outside this tree:
#   git worktree add /tmp/cds-before <commit>
#   cmake -S /tmp/cds-before -B /tmp/cds-before/build -DCMAKE_BUILD_TYPE=Release \
#       -DKELVOR_BUILD_TESTS=OFF
#   cmake --build /tmp/cds-before/build -j 6 --target applauncher
#   scripts/cds-bench.sh --before /tmp/cds-before/build/applauncher
#
# Each JDK makes two runtimes with its jlink (java.base, java.compiler, java.sql, java.desktop,
# java.scripting, java.naming, java.management, jdk.unsupported), one with its base archive
# (--generate-cds-archive) and one without. The applications, each in a bundle of its own:
#   js  Debian's JavaScript shell (/usr/share/java/js.jar, package rhino), main class
#       org.mozilla.javascript.tools.shell.Main, arguments -e 'print(6*7)'
#   h2  Debian's H2 database (/usr/share/java/h2.jar, package libh2-java): its command line
#       shell, org.h2.tools.Shell -url jdbc:h2:mem:x -sql 'SELECT 6*7', which opens an in-memory
#       database, runs one query, prints the row and exits; it writes no file
# The packages of the jars and gnuplot, when missing, are installed as scripts/setup.sh says
# (its purposes bench and cds-bench). For each runtime, application and launcher:
#   plain    the bundle without app.cds
#   later    a bundle with app.cds=auto whose archive exists: one start and its archive builder
#            (when the launcher starts one) ran before the session
#   first    a third bundle with app.cds=auto whose archive directory is removed before each
#            run: the start that records what the archive needs (or writes it)
#   builder  after each first run, the time from the start's exit until <archive dir>/build.lock
#            is released (when it was seen held), else until no process of the bundle's
#            executable is left: polled every 5 ms, at most 60 s, the lock read from /proc/locks
#            without taking it; the timer's own exit comes first, a millisecond or two. "-" when
#            no builder ran (the earlier design's JVM writes its archive before it exits)
#   archive  the size of the later bundle's *.jsa files at the end
# The six commands of a runtime and application (two launchers, three bundles each) take turns
# in an order that rotates every round. Each run is one startup_timer run (posix_spawn to wait4,
# output to /dev/null); between runs, outside the timed part, the script removes the first
# bundle's archive directory and waits for any builder, so that no builder runs during a timed
# start. The table gives mean milliseconds, the CSV file medians and the spread; ratios compare
# only within one session.
#
# HOME and XDG_CACHE_HOME point into a scratch directory that is removed at exit, so the
# archives live in $XDG_CACHE_HOME/<bundle name>-<8 hex digits>/. Progress goes to standard
# error, the table to standard output.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=15
warmup=2
jdks=()
before=
after=$repo/build/bench/applauncher
timer=
figures=$repo/build/figures
usage() {
  sed -n '6,7p' "$0" | sed 's/^#   //' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
  -n) runs=$2; shift 2 ;;
  -w) warmup=$2; shift 2 ;;
  -j) jdks+=("$2"); shift 2 ;;
  --before) before=$2; shift 2 ;;
  --after) after=$2; shift 2 ;;
  --timer) timer=$2; shift 2 ;;
  -o) figures=$2; shift 2 ;;
  -h | --help) usage ;;
  *) echo "unknown argument: $1" >&2; usage ;;
  esac
done
labels=()
declare -A launcher_of=()
if [ -n "$before" ]; then
  labels+=(before)
  launcher_of[before]=$(readlink -f "$before")
fi
labels+=(after)
launcher_of[after]=$(readlink -f "$after" || echo "$after")
for label in "${labels[@]}"; do
  if [ ! -x "${launcher_of[$label]}" ]; then
    echo "missing launcher ${launcher_of[$label]} ($label)" >&2
    exit 1
  fi
done
if [ ${#jdks[@]} -eq 0 ]; then
  for jdk in /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/temurin-25-jdk-amd64; do
    [ -x "$jdk/bin/jlink" ] && jdks+=("$jdk")
  done
fi
if [ ${#jdks[@]} -eq 0 ]; then
  jdks=("$(dirname "$(dirname "$(readlink -f "$(command -v jlink)")")")")
fi

js_jar=/usr/share/java/js.jar
h2_jar=/usr/share/java/h2.jar
. "$repo/scripts/setup.sh"
. "$repo/scripts/bench-figures.sh"
install_missing_packages bench cds-bench >&2
mkdir -p "$figures"

work=$(mktemp -d "${TMPDIR:-/tmp}/cds-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
export HOME=$work/home XDG_CACHE_HOME=$work/cache
unset KELVOR_DEBUG DYLD_LIBRARY_PATH JAVA_TOOL_OPTIONS _JAVA_OPTIONS JDK_JAVA_OPTIONS
mkdir -p "$HOME" "$XDG_CACHE_HOME"

if [ -z "$timer" ]; then
  timer=$repo/build/bench/bench/startup_timer
  if [ ! -x "$timer" ]; then
    timer=$work/startup_timer
    cc -O2 -o "$timer" "$repo/bench/startup_timer.c"
  fi
fi

# bundle NAME LAUNCHER RUNTIME JAR MAINCLASS CDS ARGUMENT...: a bundle around LAUNCHER (a copy);
# prints its executable. NAME holds no '-', so that NAME-<8 hex> names its archive directory
# alone.
bundle() {
  local name=$1 launcher=$2 runtime=$3 jar=$4 main=$5 cds=$6
  shift 6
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

# archive_dirs EXECUTABLE: the archive directories of that bundle (none, or one).
archive_dirs() {
  compgen -G "$XDG_CACHE_HOME/$(basename "$1")-????????" || true
}

# lock_held FILE: whether somebody holds a flock on FILE, read from /proc/locks. Probing with
# flock itself would take the lock for a moment, and a builder starting then could find it taken.
lock_held() {
  local inode type id
  inode=$(stat -c %i "$1" 2>/dev/null) || return 1
  while read -r _ type _ _ _ id _; do
    [ "$type" = FLOCK ] && [ "${id##*:}" = "$inode" ] && return 0
  done </proc/locks
  return 1
}

# builder_busy EXECUTABLE: whether an archive builder of that bundle is still at work: somebody
# holding <archive dir>/build.lock (held_lock then names it), or a process of the bundle's
# executable (the start that was timed has ended). The process found last is looked at first
# (builder_pid), which keeps a poll short.
builder_pid=
held_lock=
builder_busy() {
  local exe=$1 proc dir
  held_lock=
  for dir in $(archive_dirs "$exe"); do
    if lock_held "$dir/build.lock"; then
      held_lock=$dir/build.lock
      return 0
    fi
  done
  if [ -n "$builder_pid" ] && [[ /proc/$builder_pid/exe -ef $exe ]]; then
    return 0
  fi
  builder_pid=
  for proc in /proc/[0-9]*; do
    if [[ $proc/exe -ef $exe ]]; then
      builder_pid=${proc#/proc/}
      return 0
    fi
  done
  return 1
}

# wait_builder EXECUTABLE [fresh]: polls every 5 ms until builder_busy is false (at most 60 s);
# prints the microseconds from its call until build.lock was released (when it was seen held),
# else until no builder was left; or "-" when no builder was seen: none busy, and with "fresh"
# (the archive directory was removed before the start) no build.lock made since either.
wait_builder() {
  local exe=$1 fresh=${2:-} start=$EPOCHREALTIME seen=no was_held=no released='' busy dir
  local deadline=$((${start%.*} + 60))
  builder_pid=
  while :; do
    busy=no
    builder_busy "$exe" && busy=yes
    if [ -n "$held_lock" ]; then
      was_held=yes
      released=
    elif [ $was_held = yes ] && [ -z "$released" ]; then
      released=$EPOCHREALTIME
    fi
    [ $busy = no ] && break
    seen=yes
    if [ "${EPOCHREALTIME%.*}" -ge "$deadline" ]; then
      echo "  warning: the archive builder of $(basename "$exe") still runs after 60 s" >&2
      break
    fi
    sleep 0.005
  done
  if [ "$fresh" = fresh ]; then
    for dir in $(archive_dirs "$exe"); do
      [ -e "$dir/build.lock" ] && seen=yes
    done
  fi
  if [ $seen = yes ]; then
    awk -v a="$start" -v b="${released:-$EPOCHREALTIME}" 'BEGIN { printf "%.1f\n", (b - a) * 1e6 }'
  else
    echo -
  fi
}

# archive_bytes EXECUTABLE: the total size of the bundle's *.jsa files, or "none".
archive_bytes() {
  local total=0 found=no dir file
  for dir in $(archive_dirs "$1"); do
    for file in "$dir"/*.jsa; do
      [ -f "$file" ] || continue
      found=yes
      total=$((total + $(stat -c %s "$file")))
    done
  done
  if [ $found = yes ]; then echo $total; else echo none; fi
}

results=$work/results # lines: CASE LAUNCHER KIND MICROSECONDS|-  (KIND plain, later, first, builder)
failures=$work/failures
summary=$work/summary # lines: CASE LAUNCHER ARCHIVE_BYTES
: >"$results"
: >"$failures"
: >"$summary"
cases=()

# measure CASE TITLE RUNTIME JAR MAINCLASS ARGUMENT...
measure() {
  local case=$1 title=$2 runtime=$3 jar=$4 main=$5
  shift 5
  cases+=("$case")
  echo "$title" >"$work/title-$case"
  local label kind
  declare -A exe=()
  local commands=()
  for label in "${labels[@]}"; do
    for kind in plain later first; do
      local cds=yes
      [ $kind = plain ] && cds=no
      exe[$label.$kind]=$(bundle "${case}_${label}_$kind" "${launcher_of[$label]}" "$runtime" \
        "$jar" "$main" $cds "$@")
      commands+=("$label.$kind")
    done
    # The later bundle's archive: one start, then its builder if there is one.
    "${exe[$label.later]}" >/dev/null 2>&1 </dev/null ||
      echo "  warning: the preparing start of ${case}_${label}_later failed" >&2
    wait_builder "${exe[$label.later]}" >/dev/null
    [ "$(archive_bytes "${exe[$label.later]}")" = none ] &&
      echo "  note: $label wrote no archive for $title; later runs without one" >&2
  done
  local count=${#commands[@]} round index command micros failed line elapsed fresh dir
  echo "== $title: $count commands, $warmup warm-up and $runs timed rounds" >&2
  for ((round = 0; round < warmup + runs; round++)); do
    printf '  round %d/%d\r' $((round + 1)) $((warmup + runs)) >&2
    for ((index = 0; index < count; index++)); do
      command=${commands[$(((index + round) % count))]}
      label=${command%.*}
      kind=${command#*.}
      fresh=
      if [ "$kind" = first ]; then
        for dir in $(archive_dirs "${exe[$command]}"); do rm -rf "$dir"; done
        fresh=fresh
      fi
      line=$("$timer" -n 1 -w 0 "$command" "${exe[$command]}" </dev/null || true)
      elapsed=$(wait_builder "${exe[$command]}" $fresh)
      read -r _ _ micros _ _ _ _ _ failed <<<"$line" || true
      if [ -z "$line" ] || [ "${failed:-1}" != 0 ]; then
        echo "$case $label $kind" >>"$failures"
        continue
      fi
      [ $round -lt "$warmup" ] && continue
      echo "$case $label $kind $micros" >>"$results"
      if [ "$kind" = first ]; then
        echo "$case $label builder $elapsed" >>"$results"
      elif [ "$elapsed" != - ]; then
        echo "  note: a builder ran after a $kind start of $label ($((${elapsed%.*} / 1000)) ms)" >&2
      fi
    done
  done
  echo >&2
  for label in "${labels[@]}"; do
    echo "$case $label $(archive_bytes "${exe[$label.later]}")" >>"$summary"
  done
}

{
  echo "Machine: $(awk -F': *' '/model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null ||
    uname -m), $(getconf _NPROCESSORS_ONLN) CPUs, $(uname -sr), load $(cut -d' ' -f1-3 /proc/loadavg)"
  for label in "${labels[@]}"; do echo "$label: ${launcher_of[$label]}"; done
  echo "$runs timed runs of each command after $warmup warm-up rounds"
} | tee "$work/header" >&2
modules=java.base,java.compiler,java.sql,java.desktop,java.scripting,java.naming,java.management,jdk.unsupported
number=0
for jdk in "${jdks[@]}"; do
  version=$(awk -F'"' '/^JAVA_VERSION=/ { print $2 }' "$jdk/release")
  for base in with without; do
    runtime=$work/runtime-$version-$base
    option=--generate-cds-archive
    [ $base = without ] && option=
    echo "jlink: JDK $version, runtime $base its base archive" >&2
    # What jlink prints as it works (a warning for each class its archive leaves out) reads as a
    # failure: it is kept in a log, shown only when jlink fails.
    if ! "$jdk/bin/jlink" --add-modules $modules --strip-debug --no-man-pages --no-header-files \
      $option --output "$runtime" >"$runtime.jlink.log" 2>&1; then
      cat "$runtime.jlink.log" >&2
      exit 1
    fi
    ln -s libjli.so "$runtime/lib/libjli.dylib"
    number=$((number + 1))
    measure "c${number}js" "JDK $version $base base archive, js" "$runtime" "$js_jar" \
      org.mozilla.javascript.tools.shell.Main -e 'print(6*7)'
    number=$((number + 1))
    measure "c${number}h2" "JDK $version $base base archive, h2" "$runtime" "$h2_jar" \
      org.h2.tools.Shell -url jdbc:h2:mem:x -sql 'SELECT 6*7'
  done
done

echo
cat "$work/header"
echo
for case in "${cases[@]}"; do
  echo "$case $(cat "$work/title-$case")"
done >"$work/titles"
awk -v order="${labels[*]}" '
  FILENAME == ARGV[1] { t = $0; sub(/^[^ ]+ /, "", t); title[$1] = t; cases[++ncases] = $1; next }
  FILENAME == ARGV[2] { bytes[$1, $2] = $3; next }
  FILENAME == ARGV[3] { failed[$1, $2, $3]++; next }
  $4 != "-" { sum[$1, $2, $3] += $4; n[$1, $2, $3]++ }
  function mean(c, l, k) { return n[c, l, k] ? sum[c, l, k] / n[c, l, k] / 1000 : -1 }
  function cell(c, l, k,   m) {
    m = mean(c, l, k)
    return (m < 0 ? "-" : sprintf("%.1f", m)) (failed[c, l, k] ? "!" failed[c, l, k] : "")
  }
  function ratio(a, b) { return a > 0 && b > 0 ? sprintf("%.3f", a / b) : "-" }
  END {
    nl = split(order, labels, " ")
    printf "%-38s %-8s %9s %9s %9s %11s %11s %10s %13s\n", "runtime, application", "launcher",
           "plain ms", "later ms", "first ms", "later/plain", "first/plain", "builder ms",
           "archive bytes"
    for (i = 1; i <= ncases; i++) {
      c = cases[i]
      for (j = 1; j <= nl; j++) {
        l = labels[j]
        p = mean(c, l, "plain")
        printf "%-38s %-8s %9s %9s %9s %11s %11s %10s %13s\n", j == 1 ? title[c] : "", l,
               cell(c, l, "plain"), cell(c, l, "later"), cell(c, l, "first"),
               ratio(mean(c, l, "later"), p), ratio(mean(c, l, "first"), p),
               cell(c, l, "builder"), bytes[c, l]
      }
    }
    print ""
    print "Mean milliseconds; \"!k\": k runs failed and are left out; builder: from a first"
    print "start'"'"'s exit until build.lock is released or no builder is left (\"-\": none ran)."
  }' "$work/titles" "$summary" "$failures" "$results"

# The figures: a row per start of each case and launcher, the title's ", " parting the runtime
# from the application.
launcher_column=
[ ${#labels[@]} -gt 1 ] && launcher_column=launcher,
{
  figures_comment cds-bench.sh \
    "$runs timed runs of each command after $warmup warm-up rounds, alternating; milliseconds"
  echo "runtime,application,${launcher_column}start,$(figures_columns)"
  for case in "${cases[@]}"; do
    title=$(cat "$work/title-$case")
    for label in "${labels[@]}"; do
      key=${title/, /,}
      [ -n "$launcher_column" ] && key=$key,$label
      for kind in plain first later; do
        awk -v c="$case" -v l="$label" -v k="$kind" -v key="$key,$kind" \
          '$1 == c && $2 == l && $3 == k { print key "\t" $4 }' "$results"
      done
    done
  done | figures_rows
} >"$figures/cds-bench.csv"
"$repo/scripts/bench-chart.sh" -s -b $((${#labels[@]} > 1 ? 2 : 1)) \
  -t "Whole starts with class-data sharing (app.cds=auto), milliseconds" \
  "$figures/cds-bench.csv" "$figures/cds-bench.svg"
echo >&2
echo "figures: $figures/cds-bench.csv and $figures/cds-bench.svg" >&2
