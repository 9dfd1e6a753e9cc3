#!/usr/bin/env bash
# Usage: CheckReadersTest.sh SOURCE_DIR
# The check of the check tool's readers: a small tree whose checker folders keep to the rules
# passes; the same tree with a line that breaks one fails with the exact report of it, each
# way of breaking it in turn and several at once; the repository's own tree passes.
set -uo pipefail
source_dir="$1"
check="$source_dir/scripts/check-readers.sh"
# shellcheck source=test/ScriptChecks.sh
. "$(dirname "$0")/ScriptChecks.sh"

# The checker folders of every root, with what the rules let through: the matcher's own
# header, words that only contain a forbidden name, a comment naming it without a call, the
# accessor's own implementation and the load probe's descriptors; and the C library's
# expressions and file reading outside the check tool, in the launcher and the tests.
clean="$scratch/clean"
put "$clean/share/native/checker/formats/Regex.cpp" '#include <re2/re2.h>
// Reads what regcomp reads, without regcomp or its header.
bool myregcomp(int regexecs);'
put "$clean/share/native/checker/signing/Seal.h" '#include "checker/formats/Regex.h"'
put "$clean/share/native/checker/Check.cpp" 'int regexes = 0;'
put "$clean/unix/native/checker/Probe.cpp" '#include <regex_extra.h>'
put "$clean/linux/native/checker/Group.cpp" 'std::ifstream stat("/proc/1/stat");'
put "$clean/macosx/native/checker/Group.cpp" 'int x;'
put "$clean/unix/native/checker/formats/UnixBundleFiles.cpp" '#include <fcntl.h>
int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW);'
put "$clean/unix/native/checker/UnixLoadProbe.cpp" '#include <fcntl.h>'
put "$clean/share/native/common/Log.cpp" '#include <regex.h>
int r = regcomp(&re, "a", 0);
FileReader::readWhole(path, 10, bytes);'
put "$clean/test/SealWriter.cpp" '#include <regex>
std::regex any(".*");'

expect "the clean tree" "The 8 files of the check tool keep to the readers' rules.
status 0" "$(run_check "$clean")"

regex="the C library's or C++'s regular expressions: the seal's rules are matched with RE2, in linear time and bounded memory"
files="a way into files past BundleFiles: the check reads the bundle through it alone, within its budget and its rules for links (the load probe opens only /dev/null and pipes, and the process tables of --load are no bundle's files)"

# One line added to a file of a copy of the clean tree breaks the rule.
violation() { # file line expected-line-number why
  local tree="$scratch/case"
  rm -rf "$tree"
  cp -a "$clean" "$tree"
  printf '%s\n' "$2" >>"$tree/$1"
  expect "$1: $2" "$1:$3: $4
1 violation of the readers' rules
status 1" "$(run_check "$tree")"
}

# Each case: the file a line is added to, the line, the line number reported and the rule.
while IFS='|' read -r file line number rule <&3; do
  if [ "$rule" = files ]; then
    violation "$file" "$line" "$number" "$files"
  else
    violation "$file" "$line" "$number" "$regex"
  fi
done 3<<'CASES'
share/native/checker/formats/Regex.cpp|    if (regcomp(&re, text.c_str(), REG_EXTENDED) != 0) {|4|regex
share/native/checker/formats/Regex.cpp|return regexec (&re, path, 0, nullptr, 0);|4|regex
share/native/checker/signing/Seal.h|#include <regex.h>|2|regex
share/native/checker/Check.cpp|#  include <regex>|2|regex
unix/native/checker/Probe.cpp|#include "regex.h"|2|regex
linux/native/checker/Group.cpp|const std::regex rule(text, std::regex::extended);|2|regex
macosx/native/checker/Group.cpp|bool found = std::regex_search(path, rule);|2|regex
share/native/checker/Check.cpp|    if (FileReader::readWhole(path, 10, bytes).failed()) {|2|files
share/native/checker/formats/Regex.cpp|std::ifstream in(path);|4|files
share/native/checker/signing/Seal.h|#include <fcntl.h>|2|files
share/native/checker/Check.cpp|zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);|2|files
unix/native/checker/Probe.cpp|for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {|2|files
share/native/checker/Check.cpp|const auto target = fs::read_symlink(link);|2|files
unix/native/checker/Probe.cpp|DIR* d = opendir(path.c_str());|2|files
CASES

several="$scratch/several"
cp -a "$clean" "$several"
printf '%s\n' '#include <regex.h>' 'int r = regcomp(&re, "a", 0);' >>"$several/share/native/checker/Check.cpp"
expect "every violation reported, in order" "share/native/checker/Check.cpp:2: $regex
share/native/checker/Check.cpp:3: $regex
2 violations of the readers' rules
status 1" "$(run_check "$several")"

expect_repository_passes "The <n> files of the check tool keep to the readers' rules."

finish
