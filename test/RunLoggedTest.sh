#!/usr/bin/env bash
# Usage: RunLoggedTest.sh SOURCE_DIR CMAKE
# The build's runner of chatty tools (cmake/RunLogged.cmake), which jlink runs under: what the
# tool prints goes to the log alone, and comes out, with the status, only when the tool fails.
set -uo pipefail
source_dir="$1"
cmake="$2"
# shellcheck source=test/ScriptChecks.sh
. "$(dirname "$0")/ScriptChecks.sh"

# A tool that prints on both streams and ends with the status it is given.
cat >"$scratch/tool.sh" <<'TOOL'
echo "[warning][cds] Preload Warning: on standard output"
echo "on standard error" >&2
exit "$1"
TOOL

# The runner's output up to CMake's own error, whether that error tells the tool's status, the
# runner's status, and what the log holds.
run_logged() { # log status
  local output status
  output=$("$cmake" "-DLOG=$1" -P "$source_dir/cmake/RunLogged.cmake" \
    sh "$scratch/tool.sh" "$2" 2>&1)
  status=$?
  sed '/^CMake Error/,$d' <<<"$output"
  echo "tells status $2: $(grep -c "failed ($2); what it printed is above" <<<"$output")"
  echo "status $status"
  echo "log:"
  cat "$1"
}

printed="[warning][cds] Preload Warning: on standard output
on standard error"
expect "a tool that succeeds prints nothing" "
tells status 0: 0
status 0
log:
$printed" "$(run_logged "$scratch/ok.log" 0)"
expect "a tool that fails is shown with its status, and its log kept" "$printed
tells status 3: 1
status 1
log:
$printed" "$(run_logged "$scratch/failed.log" 3)"
finish
