#!/usr/bin/env bash
# Draws a table of start-up figures, as scripts/startup-bench.sh and scripts/cds-bench.sh write
# it, as an SVG chart with gnuplot: one panel per group of rows, in it one box per row from the
# first to the third quartile with a line at the median, whiskers from the fastest to the
# slowest run and the median written above.
#
#   scripts/bench-chart.sh [-b BAR_COLUMNS] [-t TITLE] [-s] TABLE.csv CHART.svg
#
# The table: lines starting with "#" are comments, the first of them written under the chart;
# then a line of column names, then one line per row, its fields without commas or quotes. The
# columns before "runs" name the row: the last BAR_COLUMNS of them (default 1) the box, the
# others, joined with ", ", its panel (rows of a panel follow each other). The columns
# median_ms, q1_ms, q3_ms, min_ms and max_ms give the figures; others are not read. A box's
# colour follows its name, so that the same kind of row has the same colour in every panel.
# Each panel's scale starts at 0 and ends above its slowest run; with -s all panels share one.
set -euo pipefail

bars=1
title="Start-up time"
shared=no
usage() {
  sed -n '7p' "$0" | sed 's/^#   //' >&2
  exit 2
}
while getopts "b:t:s" opt; do
  case $opt in
  s) shared=yes ;;
  b) bars=$OPTARG ;;
  t) title=$OPTARG ;;
  *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || usage
table=$1
# gnuplot runs in the scratch directory, so that the chart names its data by a relative path and
# no path of this machine.
chart=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
command -v gnuplot >/dev/null || {
  echo "bench-chart.sh: gnuplot is needed (scripts/setup.sh lists it: gnuplot-nox)" >&2
  exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-chart.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The panels' data for gnuplot, one block each (x q1 min max q3 median colour name), and
# $work/panels: "ROWS<TAB>TITLE" per panel; $work/note: the first comment; $work/slowest: the
# slowest run of all.
: >"$work/note"
awk -F, -v bars="$bars" -v panels="$work/panels" -v note="$work/note" -v slowest="$work/slowest" '
  function fail(text) { printf "bench-chart.sh: %s\n", text >"/dev/stderr"; failed = 1; exit 1 }
  /^#/ { if (!noted++) { sub(/^# */, ""); print >note }; next }
  /^[[:space:]]*$/ { next }
  !header++ {
    for (i = 1; i <= NF; i++) column[$i] = i
    split("runs median_ms q1_ms q3_ms min_ms max_ms", needed, " ")
    for (i in needed) if (!(needed[i] in column)) fail("the table lacks the column " needed[i])
    labels = column["runs"] - 1
    if (bars < 1 || bars > labels) fail("-b " bars ": the table has " labels " name columns")
    fields = NF
    next
  }
  {
    if (NF != fields || index($0, "\"")) fail("line " NR ": not " fields " plain fields")
    panel = bar = ""
    for (i = 1; i <= labels - bars; i++) panel = panel (i > 1 ? ", " : "") $i
    for (; i <= labels; i++) bar = bar (bar != "" ? " " : "") $i
    if (panel != current) {
      if (count) { printf "%d\t%s\n", x, current >panels; printf "\n\n" }
      current = panel; x = 0; count++
    }
    if (!(bar in colour)) colour[bar] = ++colours
    if ($column["max_ms"] + 0 > top) top = $column["max_ms"] + 0
    printf "%d\t%s\t%s\t%s\t%s\t%s\t%d\t%s\n", ++x, $column["q1_ms"], $column["min_ms"],
           $column["max_ms"], $column["q3_ms"], $column["median_ms"], colour[bar], bar
  }
  END {
    if (failed) exit 1
    if (!count) fail("the table has no rows")
    printf "%d\t%s\n", x, current >panels
    print top >slowest
  }' "$table" >"$work/data"

# A gnuplot string in single quotes, where only a quote itself needs doubling.
quoted() { printf "'%s'" "${1//\'/\'\'}"; }

panels=$(wc -l <"$work/panels")
columns=$((panels <= 4 ? panels : (panels <= 6 ? 3 : 4)))
rows=$(((panels + columns - 1) / columns))
width=$((columns * 300 + 60))
# The comment and the legend, wrapped to the chart's width (about 5 pixels a character).
{
  cat "$work/note"
  echo "Box: first to third quartile, the line in it the median, written above;" \
    "whiskers: the fastest and the slowest run."
} | fold -s -w $((width / 5)) >"$work/notes"
notes=$(wc -l <"$work/notes")
height=$((rows * 330 + 80 + notes * 12))
{
  echo "set terminal svg size $width,$height dynamic noenhanced \\"
  echo "    font 'sans,11' background '#ffffff'"
  echo "set output $(quoted "$chart")"
  echo "set datafile separator tab"
  echo "set style fill solid 0.35 border"
  echo "set boxwidth 0.6"
  if [ $shared = yes ]; then
    echo "set yrange [0:$(awk '{ print $1 * 1.1 }' "$work/slowest")]"
  else
    echo "set yrange [0:*]"
    echo "set offsets 0,0,graph 0.1,0"
  fi
  echo "set xtics rotate by 45 right nomirror"
  echo "set ytics nomirror"
  echo "set grid ytics lc '#dddddd'"
  echo "unset key"
  colours=("#4e79a7" "#f28e2b" "#59a14f" "#e15759" "#76b7b2" "#b07aa1" "#edc948" "#9c755f")
  for i in "${!colours[@]}"; do
    echo "set linetype $((i + 1)) lc '${colours[i]}' lw 1.5"
  done
  echo "set linetype cycle ${#colours[@]}"
  echo "written(ms) = ms >= 100 ? sprintf('%.0f', ms) : sprintf('%.3g', ms)"
  echo "set multiplot layout $rows,$columns title $(quoted "$title") font ',14' \\"
  # Margins and spacing in pixels: the title above, the names and the notes below, between the
  # rows a panel's names and the next one's title.
  awk -v w="$width" -v h="$height" -v n="$notes" 'BEGIN {
    printf "    margins %.4f,%.4f,%.4f,%.4f spacing %.4f,%.4f\n", 50 / w, 1 - 15 / w,
           (95 + 12 * n) / h, 1 - 60 / h, 55 / w, 130 / h }'
  line=0
  while IFS= read -r text; do
    line=$((line + 1))
    echo "set label $line $(quoted "$text") at screen 0.01, screen $(awk -v h="$height" \
      -v y="$(((notes - line) * 12 + 8))" 'BEGIN { printf "%.4f", y / h }') font ',8'"
  done <"$work/notes"
  index=0
  while IFS=$'\t' read -r count name; do
    echo "set title $(quoted "$name") font ',11'"
    echo "set xrange [0.4:$count.6]"
    echo "plot 'data' index $index using 1:2:3:4:5:7:xticlabels(8) \\"
    echo "         with candlesticks whiskerbars 0.5 lc variable title 'runs', \\"
    echo "     '' index $index using 1:6:6:6:6:7 with candlesticks lc variable lw 3 \\"
    echo "         title 'median', \\"
    echo "     '' index $index using 1:4:(written(\$6)) \\"
    echo "         with labels offset 0,0.8 font ',9' title 'median written'"
    echo "unset label"
    index=$((index + 1))
  done <"$work/panels"
  echo "unset multiplot"
} >"$work/chart.gp"
(cd "$work" && gnuplot chart.gp)
