#!/usr/bin/env bash
# test.sh - sets up a fresh Debian machine, builds everything, makes the data and runs every test;
# runs the README's main jobs on the bundled examples (the nv_od fit and tarniv) and checks
# their results; then builds the whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/) and runs it there, where any sanitizer finding fails its test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DATA_PACKAGES[@]}"
build=${BUILD_DIR:-$root/build}
NV_CMAKE_ARGS="-DNV_WERROR=ON ${NV_CMAKE_ARGS:-}" bash "$root/scripts/build.sh" "$build"
bash "$root/scripts/make-data.sh" "$build/data"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 1200)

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
objects=$(awk '{print $1}' "$build/demo/example.obs" | sort -u | wc -l)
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
# Warnings are checked as errors by the build above; g++ warns differently under the
# sanitizers' instrumentation (for instance on the allocation-counting tests), so not here.
asan=${ASAN_BUILD_DIR:-$root/build-asan}
NV_CMAKE_ARGS="-DNV_WERROR=OFF -DNV_SANITIZE=ON ${NV_CMAKE_ARGS:-}" \
  bash "$root/scripts/build.sh" "$asan" "-DNV_DATA_DIR=$build/data"
cd "$asan"
export ASAN_OPTIONS=halt_on_error=1:exitcode=86:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87
# Left out here: the allocation-counting test that replaces the global operator new and
# delete, which the sanitizer runtime owns (it passes in the build above).
exclude=${NV_ASAN_EXCLUDE:-'^solar_system\.DivaAlloc\.'}
ctest --output-on-failure -j "$(nproc)" --timeout 1200 -E "$exclude"
