#!/usr/bin/env bash
# Usage: SetupScriptsTest.sh SOURCE_DIR CMAKE CTEST
# The set-up scripts: which packages count as missing, what is run to install them as root,
# through sudo, or printed when neither can be had, and the list of skipped tests that a test
# run ends with, or its check against the skips declared. Installs nothing: apt-get, sudo and id
# are stand-ins on a PATH of its own.
set -uo pipefail
source_dir="$1"
cmake="$2"
ctest="$3"
# shellcheck source=test/ScriptChecks.sh
. "$(dirname "$0")/ScriptChecks.sh"

# The tools that the functions call, and stand-ins: apt-get and sudo log what they were asked
# to do; id tells the user id in FAKE_UID; sudo works without a password when SUDO_WORKS=yes.
bin="$scratch/bin"
mkdir "$bin"
for tool in cat dirname dpkg-query env ls; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
echo "${DEBIAN_FRONTEND:-interactive}: apt-get $*" >>"$LOG"
EOF
cat >"$bin/sudo" <<'EOF'
#!/bin/sh
[ "$SUDO_WORKS" = yes ] || exit 1
shift # -n
[ "$1" != true ] || exit 0
echo "sudo:" >>"$LOG"
exec "$@"
EOF
cat >"$bin/id" <<'EOF'
#!/bin/sh
echo "$FAKE_UID"
EOF
chmod +x "$bin/apt-get" "$bin/sudo" "$bin/id"
mkdir -p "$scratch/jdk/bin"
ln -s "$bin/cat" "$scratch/jdk/bin/javac"

# Runs a function of the set-up script with a table of packages: bash and coreutils are
# installed wherever this runs, the kelvor-absent-* packages nowhere.
with_table() { # function argument...
  (
    export PATH="$bin" LOG="$scratch/log"
    unset DEBIAN_FRONTEND
    # shellcheck source=scripts/setup.sh
    . "$source_dir/scripts/setup.sh"
    # shellcheck disable=SC2317 # called by the functions of the script
    package_table() {
      cat <<'EOF'
bash                    -                  test
coreutils               ls                 test demo
kelvor-absent-a         -                  test
kelvor-absent-b         kelvor-absent-cmd  demo test
kelvor-absent-c         -                  ci
openjdk-17-jdk-headless javac              test demo
EOF
    }
    "$@"
  )
}

missingTests() {
  expect "missing for test" "kelvor-absent-a
kelvor-absent-b
openjdk-17-jdk-headless" "$(unset JAVA_HOME; with_table missing_packages test)"
  expect "missing for demo" "kelvor-absent-b
openjdk-17-jdk-headless" "$(unset JAVA_HOME; with_table missing_packages demo)"
  expect "missing for demo and test, each once" "kelvor-absent-a
kelvor-absent-b
openjdk-17-jdk-headless" "$(unset JAVA_HOME; with_table missing_packages demo test)"
  expect "a JDK in JAVA_HOME" "kelvor-absent-a
kelvor-absent-b" "$(JAVA_HOME="$scratch/jdk" with_table missing_packages test)"
  expect "a JAVA_HOME without javac" "kelvor-absent-b
openjdk-17-jdk-headless" "$(JAVA_HOME="$scratch" with_table missing_packages demo)"
  expect "missing for ci" "kelvor-absent-c" "$(with_table missing_packages ci)"
}

# The LLVM packages and the commands that stand for them follow llvm_version.
llvmVersionTests() {
  expect "LLVM packages of llvm_version" "lld-99 ld64.lld-99
llvm-99 llvm-objdump-99
clang-format-99 clang-format-99
clang-tidy-99 clang-tidy-99
libclang-rt-99-dev -" "$(
    # shellcheck source=scripts/setup.sh
    . "$source_dir/scripts/setup.sh"
    llvm_version=99
    package_table | awk '$0 ~ /99/ { print $1, $2 }'
  )"
}

# Runs install_missing_packages with the user id and the sudo given; expects its status, then
# what apt-get was asked to do, then what it printed.
expect_install() { # what uid sudo-works purpose expected
  local output status
  rm -f "$scratch/log"
  output=$(FAKE_UID="$2" SUDO_WORKS="$3" with_table install_missing_packages "$4" 2>&1)
  status=$?
  expect "$1" "$5" "$(
    echo "$status"
    cat "$scratch/log" 2>/dev/null
    echo "$output"
  )"
}

installTests() {
  unset JAVA_HOME
  expect_install "as root" 0 no ci "0
interactive: apt-get update
noninteractive: apt-get install -y --no-install-recommends kelvor-absent-c
Installing: kelvor-absent-c"
  expect_install "through sudo" 1000 yes demo "0
sudo:
interactive: apt-get update
sudo:
noninteractive: apt-get install -y --no-install-recommends kelvor-absent-b openjdk-17-jdk-headless
Installing: kelvor-absent-b openjdk-17-jdk-headless"
  expect_install "sudo with a password" 1000 no demo "1
Missing Debian packages: kelvor-absent-b openjdk-17-jdk-headless
Installing them needs root: run this, then this script again.
  sudo apt-get update && sudo apt-get install -y --no-install-recommends kelvor-absent-b openjdk-17-jdk-headless"
  rm "$bin/sudo"
  expect_install "no sudo" 1000 no test "1
Missing Debian packages: kelvor-absent-a kelvor-absent-b openjdk-17-jdk-headless
Installing them needs root: run this, then this script again.
  su -c 'apt-get update && apt-get install -y --no-install-recommends kelvor-absent-a kelvor-absent-b openjdk-17-jdk-headless'"
  expect_install "nothing missing" 1000 no nothing "0"
}

# A test project whose tests pass, fail, cannot run and skip in the ways that ctest and
# GoogleTest have, run by ctest as the test presets run it.
skipListTests() {
  local project="$scratch/project"
  mkdir -p "$project"
  cat >"$project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
function(gtest_like name)
    add_test(NAME ${name} COMMAND sh -c "printf '%s\\n' \"$@\"" -- ${ARGN})
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
gtest_like(Suite.SkipsWithTwoLines "[ RUN      ] Suite.SkipsWithTwoLines" "T.cpp:3: Skipped"
           "needs <root> & more" "than this" "Google Test trace:" "T.cpp:2: a case"
           "[  SKIPPED ] Suite.SkipsWithTwoLines (0 ms)")
gtest_like("All/Suite.Param/arm64  # GetParam() = arm64" "T.cpp:9: Skipped" "no \"build\""
           "[  SKIPPED ] All/Suite.Param/arm64 (0 ms)")
gtest_like(Suite.SkipsSaying "T.cpp:12: Skipped" "[  SKIPPED ] Suite.SkipsSaying (0 ms)")
gtest_like(Suite.Passes "[       OK ] Suite.Passes (0 ms)")
foreach(n 1 2 3 4 5)
    gtest_like(Many.Same${n} "T.cpp:20: Skipped" "one cause" "[  SKIPPED ] Many.Same${n} (0 ms)")
endforeach()
add_test(NAME ExitCode COMMAND sh -c "exit 77")
set_tests_properties(ExitCode PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME Fails COMMAND sh -c "echo 'T.cpp:1: Skipped'; exit 1")
add_test(NAME CannotRun COMMAND /nonexistent/program)
EOF
  "$cmake" -S "$project" -B "$project/build" >/dev/null
  expect "before any run" \
    "No test results in $project/build/Testing/junit.xml: the tests did not run." \
    "$("$source_dir/scripts/skipped-tests.sh" "$project/build")"
  (cd "$project/build" && "$ctest" -E '^Many' --output-junit Testing/junit.xml >/dev/null 2>&1)
  expect "skipped tests" "Skipped tests (4), by reason:
  no \"build\" (1): All/Suite.Param/arm64
  SKIP_RETURN_CODE=77 (1): ExitCode
  (no reason given) (1): Suite.SkipsSaying
  needs <root> & more than this (1): Suite.SkipsWithTwoLines" \
    "$("$source_dir/scripts/skipped-tests.sh" "$project/build")"
  declaredSkipTests "$project/build"
  (cd "$project/build" && "$ctest" -R '^(Many|ExitCode)' --output-junit Testing/junit.xml \
    >/dev/null 2>&1)
  expect "skips of one reason in one line" "Skipped tests (6), by reason:
  one cause (5): Many.Same1, Many.Same2, Many.Same3 and 2 more
  SKIP_RETURN_CODE=77 (1): ExitCode" \
    "$("$source_dir/scripts/skipped-tests.sh" "$project/build")"
  (cd "$project/build" && "$ctest" -R Passes --output-junit Testing/junit.xml >/dev/null 2>&1)
  expect "none skipped" "No test was skipped." \
    "$("$source_dir/scripts/skipped-tests.sh" "$project/build")"
}

# The same run checked against files of declared skips: what they leave out fails the check,
# what they name but was not skipped is mentioned, and an entry without its reason is refused.
declaredSkipTests() { # build
  local declared="$scratch/declared"
  check() { # build declared-file
    "$source_dir/scripts/skipped-tests.sh" "$1" "$2" 2>&1
    echo "status $?"
  }
  cat >"$declared" <<'EOF'
# Skips of this project, with why.
All/Suite.Param/arm64    no build to read here
ExitCode                 the exit code that means a skip

Suite.SkipsSaying        says nothing
  Suite.SkipsWithTwoLines  needs root
Suite.Passes             passed once
EOF
  expect "every skip declared" "Declared in $declared but not skipped (1):
  Suite.Passes
Every skipped test (4) is declared in $declared.
status 0" "$(check "$1" "$declared")"
  grep -v -e ExitCode -e SkipsSaying "$declared" >"$declared.fewer"
  expect "skips not declared" "Declared in $declared.fewer but not skipped (1):
  Suite.Passes
Skipped but not declared in $declared.fewer (2), with their reasons:
  ExitCode: SKIP_RETURN_CODE=77
  Suite.SkipsSaying: (no reason given)
status 1" "$(check "$1" "$declared.fewer")"
  printf 'ExitCode the exit code\nSuite.SkipsSaying\n' >"$declared.bare"
  expect "an entry without a reason" "$declared.bare: Suite.SkipsSaying is declared without a reason
status 1" "$(check "$1" "$declared.bare")"
  expect "no declared skips" "No declared skips in $scratch/none.
status 1" "$(check "$1" "$scratch/none")"
  expect "no test ran" "No test results in $scratch/Testing/junit.xml: the tests did not run.
status 1" "$(check "$scratch" "$declared")"
}

missingTests
llvmVersionTests
installTests
skipListTests
finish
