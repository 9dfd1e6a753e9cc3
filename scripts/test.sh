#!/usr/bin/env bash
# Usage: scripts/test.sh [test|asan]
# Builds and runs every test through the workflow of that name (test by default), installing
# the Debian packages it needs first, and ends with the tests that were skipped and why. Exits
# with the workflow's status.
set -euo pipefail
cd "$(dirname "$0")/.."
workflow="${1:-test}"
case "$workflow" in
test | asan) ;;
*)
  echo "Usage: scripts/test.sh [test|asan]" >&2
  exit 2
  ;;
esac
. scripts/setup.sh
install_missing_packages test
# A list from an earlier run must not pass for this one's when this one stops before its tests.
rm -f "build/$workflow/Testing/junit.xml"
status=0
cmake --workflow --preset "$workflow" || status=$?
scripts/skipped-tests.sh "build/$workflow"
exit "$status"
