#!/usr/bin/env bash
# Usage: scripts/check-readers.sh [TREE]
# Checks that the check tool's code (the checker folders of the source roots of TREE, default:
# this repository) reads what bundles hold only by the means chosen for it: each rule of the
# table below is a pattern that no line of those files may match, but in the files the rule
# exempts, with what it forbids and why. Prints each violation as "<file>:<line>: <what the
# rule forbids and why>" and fails when there is any.
set -euo pipefail
# shellcheck source=scripts/violations.sh
. "$(dirname "$0")/violations.sh"
tree="${1:-$(dirname "$0")/..}"
cd "$tree"
roots=(share/native unix/native linux/native macosx/native)

# The rules, one a line: a pattern of extended grep that no line of the check tool's code may
# match, a tab, a pattern of extended grep of the files it exempts ("-" for none), a tab, and
# what it forbids and why.
rules() {
  cat <<'EOF'
(^|[^[:alnum:]_])(regcomp|regexec)[[:space:]]*\(|#[[:space:]]*include[[:space:]]*[<"]regex(\.h)?[>"]|std::regex	-	the C library's or C++'s regular expressions: the seal's rules are matched with RE2, in linear time and bounded memory
FileReader::|std::[io]?fstream|(^|[^[:alnum:]_])(fopen|zip_open|opendir|openat|readlinkat?)[[:space:]]*\(|#[[:space:]]*include[[:space:]]*<fcntl\.h>|directory_iterator|read_symlink	^unix/native/checker/formats/UnixBundleFiles\.cpp$|^unix/native/checker/UnixLoadProbe\.cpp$|^(linux|macosx)/native/checker/	a way into files past BundleFiles: the check reads the bundle through it alone, within its budget and its rules for links (the load probe opens only /dev/null and pipes, and the process tables of --load are no bundle's files)
EOF
}

files=0

# Judges one file against every rule.
judge_file() { # file
  local pattern exempt text line
  while IFS=$'\t' read -r pattern exempt text; do
    if [ "$exempt" != - ] && [[ "$1" =~ $exempt ]]; then
      continue
    fi
    while IFS=: read -r line _; do
      report "$1:$line: $text"
    done < <(grep -nE -- "$pattern" "$1" || true)
  done < <(rules)
}

for root in "${roots[@]}"; do
  [ -d "$root/checker" ] || continue
  while IFS= read -r -d '' file; do
    files=$((files + 1))
    judge_file "$file"
  done < <(find "$root/checker" -type f \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) -print0 |
    sort -z)
done
finish_check "the readers' rules" "The $files files of the check tool keep to the readers' rules."
