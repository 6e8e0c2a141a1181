#!/usr/bin/env bash
# test.sh - sets up a fresh Debian machine, builds everything, makes the data and runs every test;
# runs the README's main jobs on the bundled examples (the nv_od fit and tarniv) and checks
# their results; then builds the whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer
# (in build-asan/, or ASAN_BUILD_DIR) and runs it there, where any sanitizer finding fails its
# test. That second run stands where a newcomer's clone may lie and speaks German (see below).
# After each run of the tests, every skipped test is listed with its reason
# ("skipped: NAME: REASON", or "skipped: none").
set -euo pipefail
. "$(dirname -- "$0")/deps.sh"
# The project's folder, checked before anything is built or run from it; used by its real path.
use_own_project test.sh 1
root=$OWN_PATH

# replaceable_link LINK HINT - stops the run unless LINK is missing or a link of the user's own,
# the one thing ln may replace: ln would put its link inside a folder in its place, and what is
# run through the link would be what that folder holds.
replaceable_link() {
  local owner
  if [ -L "$1" ]; then
    owner=$(stat -c %u -- "$1")
    [ "$owner" = "$(id -u)" ] && return 0
    echo "test.sh: will not replace $1: it is a link of user $(id -nu "$owner" 2>/dev/null || echo "$owner")," \
         "not of $(id -nu); remove it, or use another folder ($2) $FOLDERS_DOC" >&2
    exit 1
  fi
  [ -e "$1" ] || return 0
  echo "test.sh: will not replace $1: it is not a link; remove it, or use another folder ($2) $FOLDERS_DOC" >&2
  exit 1
}

# Both builds' folders, and the sanitizer build's links (see below), are checked before
# anything is installed or built; the links are made once all passed. Each folder is used
# by the real path its check walked.
use_own_folder test.sh "the build folder" "${BUILD_DIR:-$root/build}" BUILD_DIR
build=$OWN_PATH
use_own_folder test.sh "the sanitizer build's folder" "${ASAN_BUILD_DIR:-$root/build-asan}" ASAN_BUILD_DIR
asan_top=$OWN_PATH
use_own_folder test.sh "the sanitizer build's folder" "$asan_top/Ana's Ørbits (v2)" ASAN_BUILD_DIR
odd=$OWN_PATH
use_own_folder test.sh "the sanitizer build's folder" "$odd/build" ASAN_BUILD_DIR
asan=$OWN_PATH
replaceable_link "$odd/clone" ASAN_BUILD_DIR
replaceable_link "$odd/data" ASAN_BUILD_DIR
# An earlier run's link to the data inside the build folder, which leads out of it: a build
# folder holds no such link (use_build_folder).
replaceable_link "$asan/data" ASAN_BUILD_DIR
use_own_tmpdir test.sh
rm -f -- "$asan/data"
ln -sfnT -- "$root" "$odd/clone"
ln -sfnT -- "$build/data" "$odd/data"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DATA_PACKAGES[@]}"
ensure_locales "${TEST_LOCALES[@]}"
# Configured as the demo configures it (build.sh: warnings are errors), so that a build the demo
# made is reused.
bash "$root/scripts/build.sh" "$build"
bash "$root/scripts/make-data.sh" "$build/data"

# run_tests DIR CTEST_ARGS... - the tests of the build in DIR; then the skipped ones with
# their reasons, also when some failed. Returns ctest's status.
run_tests() {
  local dir=$1 st=0
  shift
  local junit=$dir/Testing/ctest-junit.xml
  rm -f "$junit"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 1200 \
     --output-junit "$junit" --test-output-size-passed 65536 "$@") || st=$?
  if ! /usr/bin/python3 -I -B "$root/scripts/skipped-tests.py" "$junit" && [ "$st" -eq 0 ]; then
    st=1
  fi
  return "$st"
}
run_tests "$build"

# The README's main jobs on the bundled examples, as a user runs them: the nv_od fit must end
# in full convergence with exit status 0, and tarniv must print one orbit line per object.
log=$build/demo-nv_od.log
if ! bash "$root/scripts/demo-nv_od.sh" "$build" > "$log" 2>&1; then
  cat "$log"
  echo "test.sh: the nv_od demo failed (report in $log)" >&2
  exit 1
fi
if ! grep -q "Full convergence" "$log"; then
  cat "$log"
  echo "test.sh: the nv_od demo did not end in full convergence (report in $log)" >&2
  exit 1
fi
echo "demo-nv_od: full convergence, exit status 0"
log=$build/demo-tarniv.log
if ! bash "$root/scripts/demo-tarniv.sh" "$build" > "$log" 2>&1; then
  cat "$log"
  echo "test.sh: the tarniv demo failed (output in $log)" >&2
  exit 1
fi
objects=$(awk '{print $1}' "$build/demo/example.obs" | LC_ALL=C sort -u | wc -l)
orbits=$(grep -c 'TAR-NIV$' "$log" || true)
if [ "$objects" -eq 0 ] || [ "$orbits" -ne "$objects" ]; then
  cat "$log"
  echo "test.sh: the tarniv demo printed $orbits orbit lines for $objects objects (output in $log)" >&2
  exit 1
fi
echo "demo-tarniv: $orbits orbit lines for $objects objects"

# Sanitizer build: the same tests on the data made above. A finding ends the process at once
# with status 86 (AddressSanitizer, LeakSanitizer) or 87 (UndefinedBehaviorSanitizer),
# which no test expects.
# It stands where a newcomer's clone may lie: the project is reached through a link, clone, in
# a folder whose name holds blanks, an apostrophe and letters outside ASCII, and is built
# beside it in build (the data through a link data beside it), under the C locale, where CMake's
# archive reader is the most particular about such names. (build.sh, like every script, uses
# the real path of the project folder it checked: CMake reads the sources from there, and
# the build and data paths hold the folder's name.) Its tests run in German
# (LANG=de_DE.UTF-8, no other language variable): no test may depend on the folder's name,
# on a collation order or on the language of the system's messages.
# Warnings are checked as errors by the build above; g++ warns differently under the
# sanitizers' instrumentation (for instance on the allocation-counting tests), so not here
# (-DNV_WERROR=OFF overrides build.sh's default).
# Its folders and links were made at the start (use_own_folder, replaceable_link).
# From a real folder: CMake started in a folder reached through a link would write the
# paths under that folder's real path through the link instead.
cd "$odd"
LC_ALL=C NV_CMAKE_ARGS="-DNV_WERROR=OFF -DNV_SANITIZE=ON ${NV_CMAKE_ARGS:-}" \
  bash "$odd/clone/scripts/build.sh" "$asan" "-DNV_DATA_DIR=$odd/data"
export ASAN_OPTIONS=halt_on_error=1:exitcode=86:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87
# Left out here: the allocation-counting test that replaces the global operator new and
# delete, which the sanitizer runtime owns (it passes in the build above).
exclude=${NV_ASAN_EXCLUDE:-'^solar_system\.DivaAlloc\.'}
echo "Sanitizer build in $asan: tests (but those matching $exclude) under LANG=de_DE.UTF-8"
(
  for v in $(compgen -e); do
    case $v in LC_*|LANGUAGE) unset "$v";; esac
  done
  export LANG=de_DE.UTF-8
  run_tests "$asan" -E "$exclude"
)
