# shellcheck shell=bash
# What the checks of the source tree share, sourced by each: violations printed and counted as
# they are found, and the end that fails when there is any.
violations=0

report() { # text
  echo "$1"
  violations=$((violations + 1))
}

# Ends the check: fails, counting the violations "of <what>", when there is any; else prints
# the line that says the tree passed.
finish_check() { # what passed-line
  if [ "$violations" -eq 1 ]; then
    echo "1 violation of $1"
    exit 1
  elif [ "$violations" -gt 1 ]; then
    echo "$violations violations of $1"
    exit 1
  fi
  echo "$2"
}
