#!/usr/bin/env bash
# Usage: scripts/skipped-tests.sh BUILD_DIR
# Prints the tests that the last run of the build's test preset skipped, each with the reason it
# gave, read from the JUnit file that the preset has ctest write; one line when none was skipped.
set -euo pipefail
junit="$1/Testing/junit.xml"
if [ ! -f "$junit" ]; then
  echo "No test results in $junit: the tests did not run."
  exit 0
fi

# ctest marks a skip with <skipped message="SKIP_..."/> (a skip regular expression matched, or
# a skip exit code); its other <skipped> entries are tests that could not run, which it counts
# as failures. GoogleTest gives a skip's reason between "<file>:<line>: Skipped" and
# "[  SKIPPED ] <test>", or the trace of SCOPED_TRACE that follows the reason. Output text holds
# no raw "<", so tags are found line by line.
mapfile -t skipped < <(awk '
  function unescape(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
    return text
  }
  function attribute(line, name) {
    if (!match(line, " " name "=\"[^\"]*\"")) return ""
    return unescape(substr(line, RSTART + length(name) + 3, RLENGTH - length(name) - 4))
  }
  /^\t<testcase / {
    name = attribute($0, "name"); sub(/  # GetParam\(\) = .*/, "", name)
    skip = ""; reason = ""; inReason = 0
    next
  }
  /^\t\t<skipped message="SKIP_/ { skip = attribute($0, "message"); next }
  /^\t<\/testcase>/ {
    if (reason == "" && skip == "SKIP_REGULAR_EXPRESSION_MATCHED") reason = "(no reason given)"
    if (skip != "") print name ": " (reason != "" ? reason : skip)
    next
  }
  {
    line = $0
    sub(/^\t\t<system-out>/, "", line); sub(/<\/system-out>$/, "", line)
    if (line ~ /^\[  SKIPPED \] / || line == "Google Test trace:") inReason = 0
    else if (inReason && line != "") reason = reason (reason != "" ? " " : "") unescape(line)
    else if (line ~ /: Skipped$/) inReason = 1
  }
' "$junit" | LC_ALL=C sort)

if [ "${#skipped[@]}" -eq 0 ]; then
  echo "No test was skipped."
else
  echo "Skipped tests (${#skipped[@]}), with their reasons:"
  printf '  %s\n' "${skipped[@]}"
fi
