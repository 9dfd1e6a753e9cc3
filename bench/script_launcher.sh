#!/usr/bin/env bash
# A launcher written in shell, for the start-up comparison with the real one: placed as a
# bundle's Contents/MacOS/<Name>, it reads Contents/app/<Name>.cfg as the real launcher does for
# the configurations that the measurements use (the three sections it reads, the macros
# expanded), builds the same command line and runs the runtime's own java executable in its
# place. Bash alone: no other program is started before java.
set -u
self=$0
bin_dir=${self%/*}
root=${bin_dir%/*/*}
name=${self##*/}
app_dir=$root/Contents/app

expand() {
  local value=$1
  value=${value//\$APPDIR/$app_dir}
  value=${value//\$BINDIR/$bin_dir}
  value=${value//\$ROOTDIR/$root}
  printf -v expanded '%s' "$value"
}

section=
class_path=
main_class=
main_jar=
java_options=()
arguments=()
while IFS= read -r line || [[ -n $line ]]; do
  case $line in
  '' | ';'*) continue ;;
  '['*)
    section=${line#[}
    section=${section%]*}
    continue
    ;;
  esac
  key=${line%%=*}
  value=
  [[ $line == *=* ]] && value=${line#*=}
  expand "$value"
  case $section/$key in
  Application/app.classpath) class_path=${class_path:+$class_path:}$expanded ;;
  Application/app.mainclass) main_class=$expanded ;;
  Application/app.mainjar) main_jar=$expanded ;;
  JavaOptions/java-options) java_options+=("$expanded") ;;
  ArgOptions/arguments) arguments+=("$expanded") ;;
  esac
done <"$app_dir/$name.cfg"

args=()
[[ -n $class_path ]] && args+=(-classpath "$class_path")
args+=("${java_options[@]}" "-Dkelvor.app-path=$self")
[[ -n $main_class ]] && args+=("$main_class")
[[ -n $main_jar ]] && args+=(-jar "$main_jar")
if (($# > 0)); then
  args+=("$@")
else
  args+=("${arguments[@]}")
fi
export DYLD_LIBRARY_PATH=${DYLD_LIBRARY_PATH:+$DYLD_LIBRARY_PATH:}$app_dir
exec "$root/Contents/runtime/Contents/Home/bin/java" "${args[@]}"
