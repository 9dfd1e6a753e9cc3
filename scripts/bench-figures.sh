# shellcheck shell=bash
# What the start-up benchmarks share for the figures they leave behind: the comment line that
# says when, on what tree and on what machine they were measured, the table's rows made from the
# single runs, and the chart drawn from that table (scripts/bench-chart.sh). Sourced by
# scripts/startup-bench.sh and scripts/cds-bench.sh; defines functions only and sets no shell
# options.
#
#   figures_comment NAME TEXT  prints "# NAME: <UTC time>, commit <hash>, <processor>, <n> CPUs,
#       <kernel>, load at the end <1, 5 and 15 minutes>; TEXT", the table's first line. It names
#       no path.
#   figures_rows  reads "KEY<TAB>MICROSECONDS" lines and prints one line
#       "KEY,runs,median_ms,q1_ms,q3_ms,min_ms,max_ms" per KEY, in the order the KEYs first
#       come, the quartiles interpolated between the nearest runs; "-" values are left out.
#   figures_columns  prints the names of the columns that figures_rows adds after KEY.

figures_scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

figures_comment() { # name text
  local commit
  commit=$(git -C "$figures_scripts_dir" rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
  if ! git -C "$figures_scripts_dir" diff --quiet HEAD 2>/dev/null; then
    commit="$commit with changes"
  fi
  printf '# %s: %s, commit %s, %s, %s CPUs, %s, load at the end %s; %s\n' "$1" \
    "$(date -u '+%Y-%m-%d %H:%M UTC')" "$commit" \
    "$(awk -F': *' '/model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || uname -m)" \
    "$(getconf _NPROCESSORS_ONLN)" "$(uname -sr)" "$(cut -d' ' -f1-3 /proc/loadavg)" "$2"
}

figures_columns() {
  echo runs,median_ms,q1_ms,q3_ms,min_ms,max_ms
}

figures_rows() {
  awk -F'\t' '
    $2 == "-" { next }
    !(($1) in n) { order[++keys] = $1 }
    { values[$1, ++n[$1]] = $2 + 0 }
    # The value at fraction p of the sorted runs v[1..m], between its two nearest runs.
    function quantile(v, m, p,   position, below) {
      position = 1 + (m - 1) * p
      below = int(position)
      return below >= m ? v[m] : v[below] + (position - below) * (v[below + 1] - v[below])
    }
    END {
      for (k = 1; k <= keys; k++) {
        key = order[k]
        m = n[key]
        for (i = 1; i <= m; i++) {
          x = values[key, i]
          for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
          v[j + 1] = x
        }
        printf "%s,%d,%.3f,%.3f,%.3f,%.3f,%.3f\n", key, m, quantile(v, m, 0.5) / 1000,
               quantile(v, m, 0.25) / 1000, quantile(v, m, 0.75) / 1000, v[1] / 1000,
               v[m] / 1000
      }
    }'
}
