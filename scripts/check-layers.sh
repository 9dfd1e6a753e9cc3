#!/usr/bin/env bash
# Usage: scripts/check-layers.sh [TREE]
# Checks that the quoted includes of the source roots of TREE (default: this repository) keep to
# the layers. Each root (share/native, unix/native, linux/native, macosx/native) holds layer
# folders, lowest first: common, applauncher, checker/formats, checker/signing, checker, entry;
# a folder of a layer's own (applauncher/cds) is part of that layer. A quoted include names its
# layer from the roots ("common/Log.h") and must be held by exactly one root; a file includes
# only headers of its own layer or a lower one, of its own root or share/native, and, in
# linux/native and macosx/native, of unix/native as well. The include folder of a root holds
# stand-ins for system headers, included with <>; any other folder is no layer. Prints each
# violation as "<file>:<line>: <layer> includes <header>", with the root that holds the header
# and the rule it breaks, and fails when there is any.
set -euo pipefail
# shellcheck source=scripts/violations.sh
. "$(dirname "$0")/violations.sh"
tree="${1:-$(dirname "$0")/..}"
cd "$tree"
roots=(share/native unix/native linux/native macosx/native)
layers=(common applauncher checker/formats checker/signing checker entry)
# Folders inside a layer that are rooms of it, not layers of their own: folder:layer.
rooms=(applauncher/cds:applauncher)

rank() { # layer: its place from the bottom, or nothing for a folder that is no layer
  local i
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
}

# The layer that a folder, named from its root, belongs to, or nothing.
layer_of() { # folder
  local room
  if [ -n "$(rank "$1")" ]; then
    echo "$1"
    return
  fi
  for room in "${rooms[@]}"; do
    if [ "${room%%:*}" = "$1" ]; then
      echo "${room#*:}"
      return
    fi
  done
}

# The roots whose headers a file of the root may include.
visible_roots() { # root
  case "$1" in
  share/native) echo share/native ;;
  unix/native) echo "share/native unix/native" ;;
  *) echo "share/native unix/native $1" ;;
  esac
}

# The roots that hold the header, on one line.
holders() { # header
  local root found=()
  for root in "${roots[@]}"; do
    if [ -f "$root/$1" ]; then
      found+=("$root")
    fi
  done
  echo "${found[*]}"
}

# Prints the violation of one include, if any.
judge() { # root layer header
  local root="$1" layer="$2" header="$3" held headerLayer
  held=$(holders "$header")
  if [ -z "$held" ]; then
    echo "$layer includes $header, which no root holds"
    return
  fi
  if [ "$held" != "${held%% *}" ]; then
    echo "$layer includes $header, which more than one root holds ($held)"
    return
  fi
  headerLayer=$(layer_of "$(dirname "$header")")
  if [ -z "$headerLayer" ]; then
    echo "$layer includes $held/$header, which is in no layer"
  elif [[ " $(visible_roots "$root") " != *" $held "* ]]; then
    echo "$layer includes $held/$header, which $root may not include"
  elif [ "$(rank "$headerLayer")" -gt "$(rank "$layer")" ]; then
    echo "$layer includes $held/$header, a header of a higher layer"
  fi
}

files=0
# Judges the includes of the files directly in one folder of a root.
judge_folder() { # root folder-from-root
  local root="$1" folder="$2" layer file line header verdict
  layer=$(layer_of "$folder")
  if [ -z "$layer" ]; then
    report "$root/$folder: $folder is no layer (${layers[*]})"
    return
  fi
  while IFS= read -r -d '' file; do
    files=$((files + 1))
    while IFS=: read -r line header; do
      verdict=$(judge "$root" "$layer" "$header")
      if [ -n "$verdict" ]; then
        report "$file:$line: $verdict"
      fi
    done < <(awk '/^[[:space:]]*#[[:space:]]*include[[:space:]]*"/ {
      header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header); print FNR ":" header
    }' "$file")
  done < <(find "$root/$folder" -maxdepth 1 -type f \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) \
    -print0 | sort -z)
}

for root in "${roots[@]}"; do
  [ -d "$root" ] || continue
  # Every folder that holds files, but the include folder's.
  while IFS= read -r folder; do
    judge_folder "$root" "$folder"
  done < <(cd "$root" && find . -path ./include -prune -o -type f -printf '%h\n' | sed 's#^\./##' |
    grep -v '^\.$' | sort -u)
done
finish_check "the layers" "The includes of $files files keep to their layers."
