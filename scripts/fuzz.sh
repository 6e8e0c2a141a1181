#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET...] - builds the fuzz targets (tools/fuzz/build.sh),
# writes their seed corpora and runs each target for SECONDS (default 600),
# at most NV_FUZZ_PARALLEL (default 4) at once. Targets: vladd kesto pleph
# sbeph kvrde eop etut yarkovsky obscode obs sri tarniv_obs tarniv_config
# test_inp, and the readers of the data tools: jpl (make_pleph),
# sbeph_elements (make_sbeph), obscode_list (make_obscode), simulate_obs and
# obs80 (obs80_to_obs); default all. A first word that names a target is the
# first target (SECONDS then 600). SECONDS that is not a whole number from 1
# to 2147483647, or an unknown target, is refused with status 2 before
# anything is installed or built. tarniv_obs computes orbits on the
# generated DE405 file when it exists. Every target checks the values a
# reader hands out as well as crashes: a value out of its range aborts with
# "fuzz: value oracle:".
#
# Seeds come from the project's fixtures and from the generated data: run
# scripts/build.sh and scripts/make-data.sh first for the ephemeris seeds
# (QIRD_DATA names another data directory). The seed step runs make_pleph,
# make_sbeph and simulate_tarniv from the build's bin folder (NV_BIN_DIR,
# default build/bin), only when that folder is the user's own. With
# NV_FUZZ_KEEP_GOING=1 a target goes on after a crash or a value out of range
# (libFuzzer's fork mode), so that one run collects several; each input is
# kept under artifacts/T. Inputs worth keeping go to tools/fuzz/corpus/T (replayed as
# seeds by every run) or, while they still stop the target, to
# tools/fuzz/failing/T (see its README).
# Under build-fuzz/: corpus/T (the growing corpus), seeds/T, artifacts/T
# (inputs that crashed or hung), logs/T.log. Leak checks per input are off:
# the readers run once per process, and the check per input would slow the
# fuzzer tenfold; the check at the end of the process still runs, and a clean
# run ends clean. Every stored input is also replayed by the test command
# (e2e.FuzzReplay.T, under the sanitizers with leak checks in test.sh).
set -euo pipefail
. "$(dirname -- "$0")/deps.sh"
all_targets=(vladd kesto pleph sbeph kvrde eop etut yarkovsky obscode obs sri tarniv_obs tarniv_config test_inp jpl sbeph_elements obscode_list simulate_obs obs80)
is_target() {
  local t
  for t in "${all_targets[@]}"; do
    [ "$1" = "$t" ] && return 0
  done
  return 1
}
seconds=600
if [ $# -gt 0 ] && ! is_target "$1"; then
  seconds=$1
  shift
  # A whole number of seconds, as written: libFuzzer would read "1e3" as 1 and "abc" as no
  # limit, and it keeps the time in an int, so that more than 2147483647 would wrap round.
  if ! [[ $seconds =~ ^[1-9][0-9]*$ ]] || [ ${#seconds} -gt 10 ] || [ "$seconds" -gt 2147483647 ]; then
    echo "fuzz.sh: SECONDS=$seconds: expecting a whole number of seconds from 1 to 2147483647" >&2
    exit 2
  fi
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  if ! is_target "$t"; then
    echo "fuzz.sh: unknown target '$t': expecting one of ${all_targets[*]}" >&2
    exit 2
  fi
done
# The project's folder, checked before anything is built or run from it (after the
# arguments: a wrong call is refused first); used by its real path.
use_own_project fuzz.sh 1
root=$OWN_PATH
# Everything under the fuzz folder is built, run, removed or used as the fuzzers' TMPDIR: it
# must be the user's own, and is used by its real path.
use_own_folder fuzz.sh "the fuzz folder" "${NV_FUZZ_DIR:-$root/build-fuzz}" NV_FUZZ_DIR
out=$OWN_PATH
use_own_tmpdir fuzz.sh
ensure_packages "${FUZZ_PACKAGES[@]}"
bash "$root/tools/fuzz/build.sh" "$out"
rm -rf "$out/seeds"
data=${QIRD_DATA:-$root/build/data}
# The seed step runs the build's tools: each only when it is the user's own to run, on a
# path of the user's own (a missing tool is not run: its seeds are left out). It is handed a
# folder of this run's own, seed-tools, holding links to the real paths that were checked.
bin=${NV_BIN_DIR:-$root/build/bin}
rm -rf "$out/seed-tools"
mkdir -m 0700 "$out/seed-tools"
for tool in make_pleph make_sbeph simulate_tarniv; do
  if [ -e "$bin/$tool" ] || [ -L "$bin/$tool" ]; then
    run_only_own_program fuzz.sh "$bin/$tool"
    ln -s -- "$OWN_PATH" "$out/seed-tools/$tool"
  fi
done
# Isolated (-I): no module comes from the current folder, the script's own or PYTHONPATH.
/usr/bin/python3 -I -B "$root/tools/fuzz/make_seeds.py" "$out/seeds" "$data" "$out/seed-tools" "$root"
keep_going=()
[ "${NV_FUZZ_KEEP_GOING:-0}" = 1 ] && keep_going=(-fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
run_one() {  # TARGET
  local t=$1 st=0
  mkdir -p "$out/corpus/$t" "$out/seeds/$t" "$out/artifacts/$t" "$out/logs"
  # Every fuzzing process writes its inputs in a scratch directory of its
  # own (one per job in fork mode): all of them under tmp/T, removed after.
  rm -rf "$out/tmp/$t"
  mkdir -p "$out/tmp/$t"
  # stdout of the readers is closed (-close_fd_mask=1); reports stay on stderr.
  TMPDIR="$out/tmp/$t" TARNIV_DATA="$data/de405.bin" "$out/fuzz/${t}_fuzz" "${keep_going[@]}" -max_total_time="$seconds" -timeout=60 \
    -close_fd_mask=1 -detect_leaks=0 \
    -max_len=40000 -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" \
    "$out/corpus/$t" "$out/seeds/$t" >"$out/logs/$t.log" 2>&1 || st=$?
  rm -rf "$out/tmp/$t"
  return "$st"
}
status=0
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "${NV_FUZZ_PARALLEL:-4}" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
for t in "${targets[@]}"; do
  echo "== $t: $(grep -a -E '^stat::number_of_executed_units' "$out/logs/$t.log" | awk '{print $2}' | tail -n 1) runs," \
       "$(ls "$out/artifacts/$t" | wc -l) artifacts"
done
exit $status
