# shellcheck shell=bash
# What the tests of the scripts share, sourced by each: a scratch directory, removed at exit;
# exact comparisons that count their failures; the end that reports them.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

expect() { # what expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAILED: %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

# Ends the test: fails when any comparison did.
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
  fi
  echo "all passed"
}
