#!/usr/bin/env bash
# Usage: BenchChartTest.sh SOURCE_DIR
# The chart that the start-up benchmarks draw from their tables (scripts/bench-chart.sh): a small
# table gives a well-formed SVG, as xmllint reads it, with the chart's title, a panel per group
# of rows, a box name per row and the table's comment, and no path of the machine; a table it
# cannot read gives its exact error, a failing status and no chart. Needs gnuplot and xmllint
# (scripts/setup.sh lists both).
set -uo pipefail
source_dir="$1"
# shellcheck source=test/ScriptChecks.sh
. "$(dirname "$0")/ScriptChecks.sh"
chart="$source_dir/scripts/bench-chart.sh"

# How many text elements of the SVG read TEXT, spaces at the ends aside.
texts_reading() { # svg text
  xmllint --xpath "count(//*[local-name()='text'][normalize-space(.)='$2'])" "$1"
}

# The status, standard error and standard output of the chart script, and whether it left a chart.
run_chart() { # table option...
  local table=$1
  shift
  rm -f "$scratch/chart.svg"
  "$chart" "$@" "$table" "$scratch/chart.svg" 2>&1
  echo "status $?"
  [ -e "$scratch/chart.svg" ] && echo "chart written"
}

header=runtime,application,start,runs,median_ms,q1_ms,q3_ms,min_ms,max_ms
put "$scratch/small.csv" "# made by hand: 2027-01-04, a & b <c>
$header
JDK 17 with base archive,js,plain,15,250,240,260,230,300
JDK 17 with base archive,js,first,15,262,250,270,245,290
JDK 17 with base archive,js,later,15,132,130,135,128,150

JDK 25 & <more>,h2,plain,15,412,400,420,390,450
JDK 25 & <more>,h2,later,15,199,190,200,185,230"

smallTable() {
  expect "a small table" "status 0
chart written" "$(run_chart "$scratch/small.csv" -t "Starts, milliseconds")"
  xmllint --noout "$scratch/chart.svg"
  expect "xmllint reads the chart" 0 $?
  expect "the title" 1 "$(texts_reading "$scratch/chart.svg" "Starts, milliseconds")"
  expect "the first panel" 1 "$(texts_reading "$scratch/chart.svg" "JDK 17 with base archive, js")"
  expect "the second panel, its name escaped" 1 \
    "$(texts_reading "$scratch/chart.svg" "JDK 25 & <more>, h2")"
  expect "a box in each panel" 2 "$(texts_reading "$scratch/chart.svg" later)"
  expect "a box in one" 1 "$(texts_reading "$scratch/chart.svg" first)"
  expect "a median" 1 "$(texts_reading "$scratch/chart.svg" 132)"
  expect "the comment" 1 \
    "$(texts_reading "$scratch/chart.svg" "made by hand: 2027-01-04, a & b <c>")"
  expect "no path of the machine" "" "$(grep -o "${TMPDIR:-/tmp}/[^'<]*" "$scratch/chart.svg")"
}

twoBarColumns() {
  put "$scratch/launchers.csv" "runtime,application,launcher,start,runs,median_ms,q1_ms,q3_ms,min_ms,max_ms
JDK 17,js,before,plain,3,2,1,3,1,4
JDK 17,js,after,plain,3,2,1,3,1,4"
  expect "two columns name a box" "status 0
chart written" "$(run_chart "$scratch/launchers.csv" -b 2)"
  expect "the panel of the others" 1 "$(texts_reading "$scratch/chart.svg" "JDK 17, js")"
  expect "the box" 1 "$(texts_reading "$scratch/chart.svg" "before plain")"
}

unreadableTables() {
  put "$scratch/lacking.csv" "runtime,runs,q1_ms,q3_ms,min_ms,max_ms
a,1,1,1,1,1"
  expect "a column missing" "bench-chart.sh: the table lacks the column median_ms
status 1" "$(run_chart "$scratch/lacking.csv")"
  put "$scratch/short.csv" "$header
JDK 17,js,plain,15,250,240,260,230,300
JDK 17,js,later,15,132,130"
  expect "a row too short" "bench-chart.sh: line 3: not 9 plain fields
status 1" "$(run_chart "$scratch/short.csv")"
  put "$scratch/quoted.csv" "$header
\"JDK 17, base\",js,plain,15,250,240,260,230"
  expect "a quoted field" "bench-chart.sh: line 2: not 9 plain fields
status 1" "$(run_chart "$scratch/quoted.csv")"
  put "$scratch/empty.csv" "# nothing measured
$header"
  expect "no rows" "bench-chart.sh: the table has no rows
status 1" "$(run_chart "$scratch/empty.csv")"
  expect "more bar columns than name columns" "bench-chart.sh: -b 4: the table has 3 name columns
status 1" "$(run_chart "$scratch/small.csv" -b 4)"
}

smallTable
twoBarColumns
unreadableTables
finish
