#!/usr/bin/env bash
# Usage: CheckLayersTest.sh SOURCE_DIR
# The layer check of the includes: a small tree of source roots passes; the same tree with one
# include or folder that breaks a rule fails with the exact report of it, each rule in turn and
# several at once; the repository's own tree passes.
set -uo pipefail
source_dir="$1"
check="$source_dir/scripts/check-layers.sh"
# shellcheck source=test/ScriptChecks.sh
. "$(dirname "$0")/ScriptChecks.sh"

# Every root and layer, each file including what the rules let it: its own layer and lower
# ones, share/native, unix/native from a platform root, <> includes of anything, a directive
# written with spaces, a room of a layer. Fifteen files in layer folders, the stand-in of the
# include folder aside.
clean="$scratch/clean"
put "$clean/share/native/common/Text.h" '#include <string>'
put "$clean/share/native/common/Text.cpp" '#include "common/Text.h"'
put "$clean/share/native/applauncher/Launch.h" '#include "common/Text.h"'
put "$clean/share/native/applauncher/Launch.cpp" '#include "applauncher/Launch.h"'
put "$clean/share/native/applauncher/cds/Archive.h" '#include "applauncher/Launch.h"'
put "$clean/share/native/checker/formats/Zip.h" '#include "applauncher/cds/Archive.h"'
put "$clean/share/native/checker/signing/Seal.h" '#include "checker/formats/Zip.h"'
put "$clean/share/native/checker/signing/Seal.cpp" '#include "checker/signing/Seal.h"'
put "$clean/share/native/checker/Report.h" '#include "applauncher/Launch.h"
#include "checker/signing/Seal.h"'
put "$clean/unix/native/common/UnixOnly.h" '#include "common/Text.h"'
put "$clean/unix/native/checker/UnixReport.cpp" '#include "checker/Report.h"
#include "common/UnixOnly.h"'
put "$clean/linux/native/common/LinuxOnly.h" '#include <stdint.h>'
put "$clean/linux/native/common/LinuxText.cpp" '#include <mach-o/dyld.h>
#include "common/LinuxOnly.h"
#include "common/UnixOnly.h"'
put "$clean/linux/native/include/mach-o/dyld.h" '#include <stdint.h>'
put "$clean/macosx/native/common/MacOnly.h" '#include "common/Text.h"'
put "$clean/macosx/native/entry/main.cpp" '#include "checker/Report.h"
#include "common/MacOnly.h"
#include "common/UnixOnly.h"
#  include "applauncher/Launch.h"'

expect "the clean tree" "The includes of 15 files keep to their layers.
status 0" "$(run_check "$clean")"

# One include added to a copy of the clean tree, or empty files made there, break one rule.
violation() { # file-to-add-to include-line-or-empty files-to-make expected
  local tree="$scratch/case" made
  rm -rf "$tree"
  cp -a "$clean" "$tree"
  if [ -n "$2" ]; then
    printf '%s\n' "$2" >>"$tree/$1"
  fi
  for made in $3; do
    put "$tree/$made" ''
  done
  expect "$4" "$4
1 violation of the layers
status 1" "$(run_check "$tree")"
}

# Each case: the file that an include is added to, the include, the files made empty, and the
# one violation reported. The rules in turn: a higher layer (the check tool's rooms among them),
# a root that may not be included, an include that names no layer, a header in two roots, a
# folder that is no layer, at the top of a root or inside a layer.
while IFS='|' read -r file include made expected <&3; do
  violation "$file" "$include" "$made" "$expected"
done 3<<'EOF'
share/native/common/Text.cpp|#include "applauncher/Launch.h"||share/native/common/Text.cpp:2: common includes share/native/applauncher/Launch.h, a header of a higher layer
share/native/applauncher/Launch.h|#include "checker/Report.h"||share/native/applauncher/Launch.h:2: applauncher includes share/native/checker/Report.h, a header of a higher layer
share/native/checker/formats/Zip.h|#include "checker/signing/Seal.h"||share/native/checker/formats/Zip.h:2: checker/formats includes share/native/checker/signing/Seal.h, a header of a higher layer
share/native/checker/signing/Seal.cpp|#include "checker/Report.h"||share/native/checker/signing/Seal.cpp:2: checker/signing includes share/native/checker/Report.h, a header of a higher layer
share/native/applauncher/cds/Archive.h|#include "checker/formats/Zip.h"||share/native/applauncher/cds/Archive.h:2: applauncher includes share/native/checker/formats/Zip.h, a header of a higher layer
unix/native/common/UnixOnly.h|#include "checker/Report.h"||unix/native/common/UnixOnly.h:2: common includes share/native/checker/Report.h, a header of a higher layer
share/native/common/Text.cpp|#include "common/UnixOnly.h"||share/native/common/Text.cpp:2: common includes unix/native/common/UnixOnly.h, which share/native may not include
unix/native/checker/UnixReport.cpp|#include "common/MacOnly.h"||unix/native/checker/UnixReport.cpp:3: checker includes macosx/native/common/MacOnly.h, which unix/native may not include
macosx/native/entry/main.cpp|#include "common/LinuxOnly.h"||macosx/native/entry/main.cpp:5: entry includes linux/native/common/LinuxOnly.h, which macosx/native may not include
linux/native/common/LinuxText.cpp|#include "common/MacOnly.h"||linux/native/common/LinuxText.cpp:4: common includes macosx/native/common/MacOnly.h, which linux/native may not include
share/native/applauncher/Launch.cpp|#include "Launch.h"||share/native/applauncher/Launch.cpp:2: applauncher includes Launch.h, which no root holds
linux/native/common/LinuxText.cpp|#include "include/mach-o/dyld.h"||linux/native/common/LinuxText.cpp:4: common includes linux/native/include/mach-o/dyld.h, which is in no layer
linux/native/common/LinuxText.cpp|#include "common/Twice.h"|share/native/common/Twice.h linux/native/common/Twice.h|linux/native/common/LinuxText.cpp:4: common includes common/Twice.h, which more than one root holds (share/native linux/native)
||share/native/util/Thing.h|share/native/util: util is no layer (common applauncher checker/formats checker/signing checker entry)
||share/native/checker/util/Thing.h|share/native/checker/util: checker/util is no layer (common applauncher checker/formats checker/signing checker entry)
EOF

several="$scratch/several"
cp -a "$clean" "$several"
printf '%s\n' '#include "checker/Report.h"' '#include "Text.h"' >>"$several/share/native/common/Text.cpp"
expect "every violation reported, in order" "share/native/common/Text.cpp:2: common includes share/native/checker/Report.h, a header of a higher layer
share/native/common/Text.cpp:3: common includes Text.h, which no root holds
2 violations of the layers
status 1" "$(run_check "$several")"

expect_repository_passes "The includes of <n> files keep to their layers."

finish
