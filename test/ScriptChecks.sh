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

# Writes a file of a tree, making its directory.
put() { # path text
  mkdir -p "$(dirname "$1")"
  printf '%s\n' "$2" >"$1"
}

# The output and status of the check under test ($check) on a tree.
run_check() { # tree
  # shellcheck disable=SC2154 # set by the test that sources this file
  "$check" "$1"
  echo "status $?"
}

# The check under test passes on the repository, its default tree, run from elsewhere, with
# the line `passed`, in which "<n>" stands for any count of files.
expect_repository_passes() { # passed
  local output status pattern="${1//<n>/*}"
  output=$(cd "$scratch" && "$check")
  status=$?
  # shellcheck disable=SC2053 # the right side is a pattern
  if [[ "$status $output" != "0 "$pattern ]]; then
    expect "the repository, its default tree" "0 $1" "$status $output"
  fi
}
