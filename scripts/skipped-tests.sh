#!/usr/bin/env bash
# Usage: scripts/skipped-tests.sh BUILD_DIR [DECLARED]
# Prints the tests that the last run of the build's test preset skipped, grouped by the reason
# they gave, read from the JUnit file that the preset has ctest write: one line for each reason,
# with how many gave it and the first few of their names, most given first; one line when none
# was skipped.
# With DECLARED, a file of the skips that are expected, "<test name> <why it is skipped>" a line
# (blank lines and "#" comments aside), it checks the run against it instead: it prints the
# skipped tests that the file does not name and fails when there are any, or when the tests did
# not run; a test that the file names but that was not skipped is only mentioned.
set -euo pipefail
junit="$1/Testing/junit.xml"
declared_file="${2:-}"
if [ ! -f "$junit" ]; then
  echo "No test results in $junit: the tests did not run."
  if [ -n "$declared_file" ]; then exit 1; fi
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

# Fifty skips of one cause are one line: "<reason> (<count>): <name>, ... and <n> more", the
# reasons of more skips first, and of as many in the order of their first test's name.
list_skipped() {
  if [ "${#skipped[@]}" -eq 0 ]; then
    echo "No test was skipped."
    return
  fi
  echo "Skipped tests (${#skipped[@]}), by reason:"
  printf '%s\n' "${skipped[@]}" | awk -v shown=3 '
    {
      at = index($0, ": "); name = substr($0, 1, at - 1); reason = substr($0, at + 2)
      if (!(reason in count)) order[++reasons] = reason
      count[reason]++
      if (count[reason] <= shown) names[reason] = names[reason] (count[reason] > 1 ? ", " : "") name
    }
    END {
      for (i = 1; i <= reasons; i++) {
        r = order[i]; more = count[r] - shown
        printf "%d\t  %s (%d): %s%s\n", count[r], r, count[r], names[r],
          (more > 0 ? " and " more " more" : "")
      }
    }' | sort -t $'\t' -k1,1nr -s | cut -f 2-
}

# The names in the declared file, each with a reason, or the script fails saying which has none.
declared_names() {
  local line name reason
  while IFS= read -r line; do
    [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
    read -r name reason <<<"$line"
    if [ -z "$reason" ]; then
      echo "$declared_file: $name is declared without a reason" >&2
      return 1
    fi
    echo "$name"
  done <"$declared_file"
}

check_declared() {
  local names entry name
  if [ ! -f "$declared_file" ]; then
    echo "No declared skips in $declared_file." >&2
    exit 1
  fi
  names=$(declared_names) || exit 1
  declare -A is_declared=() was_skipped=()
  while IFS= read -r name; do is_declared[$name]=1; done <<<"$names"
  local undeclared=() unskipped=()
  for entry in "${skipped[@]}"; do
    name="${entry%%: *}"
    was_skipped[$name]=1
    [ -n "${is_declared[$name]:-}" ] || undeclared+=("$entry")
  done
  while IFS= read -r name; do
    [ -z "$name" ] || [ -n "${was_skipped[$name]:-}" ] || unskipped+=("$name")
  done <<<"$names"
  if [ "${#unskipped[@]}" -gt 0 ]; then
    echo "Declared in $declared_file but not skipped (${#unskipped[@]}):"
    printf '  %s\n' "${unskipped[@]}"
  fi
  if [ "${#undeclared[@]}" -gt 0 ]; then
    echo "Skipped but not declared in $declared_file (${#undeclared[@]}), with their reasons:"
    printf '  %s\n' "${undeclared[@]}"
    exit 1
  fi
  echo "Every skipped test (${#skipped[@]}) is declared in $declared_file."
}

if [ -n "$declared_file" ]; then
  check_declared
else
  list_skipped
fi
