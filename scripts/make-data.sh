#!/usr/bin/env bash
# make-data.sh [DIR] - makes the data directory (default build/data) from real public
# data in Debian packages and the project's own generators. Idempotent: a file that
# exists and is newer than its inputs is kept. DIR may be any folder.
# The project's tools (make_pleph, make_sbeph, make_obscode) come from the build the data
# folder lies in (DIR/../bin) when it holds them, else from the project's build/bin;
# NV_BIN_DIR names the bin folder of another build. QIRD_EOP_SERIES and OBSCODE_LIST name
# newer inputs (scripts/data/30-eop.sh, 40-obscode.sh; README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
dir=${1:-$root/build/data}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ -z "${NV_BIN_DIR:-}" ]; then
  if [ -x "$dir/../bin/make_pleph" ]; then
    NV_BIN_DIR=$(cd "$dir/../bin" && pwd)
  else
    NV_BIN_DIR=$root/build/bin
  fi
fi
export NV_BIN_DIR
ensure_packages "${DATA_PACKAGES[@]}"
echo "Data directory $dir, tools of $NV_BIN_DIR"
# The steps write their files aside as NAME.tmpPID (PID that of the step's shell, or of the
# DE405 converter) and remove them when they fail or are stopped; one whose process is gone
# was left by a run that was killed: removed. make_pleph and make_sbeph write NAME.tmpPID in
# turn through a private folder beside it, .NAME.tmpPID.XXXXXX, which a killed converter
# leaves holding its partial file: such a folder whose process is gone is removed too, with
# that file (it is kept when it holds anything else). Only regular files and real folders
# of exactly those names; a running one is kept (and all are kept where the running
# processes cannot be seen in /proc).
stale_pid() {  # PID: a process number that is no running process
  [[ $1 =~ ^[1-9][0-9]*$ ]] && [ -e "/proc/$$" ] && [ ! -e "/proc/$1" ]
}
for tmp in "$dir"/{de405.bin,pleph.zqh,sbeph.zqh,sbeph-v1.zqh}.tmp*; do
  name=${tmp##*/}
  name=${name%.tmp*}
  pid=${tmp##*/$name.tmp}
  [ -f "$tmp" ] && [ ! -L "$tmp" ] && stale_pid "$pid" || continue
  rm -f -- "$tmp"
  echo "$name: removed $tmp, left by an earlier run that stopped"
done
for tmp in "$dir"/.{pleph.zqh,sbeph.zqh,sbeph-v1.zqh}.tmp*.??????; do
  part=${tmp##*/.}
  part=${part%.??????}
  name=${part%.tmp*}
  pid=${part#"$name.tmp"}
  [ -d "$tmp" ] && [ ! -L "$tmp" ] && stale_pid "$pid" && [[ ${tmp##*.} =~ ^[A-Za-z0-9]{6}$ ]] || continue
  held=$(ls -A -- "$tmp" 2>/dev/null) || continue
  if [ -n "$held" ] && { [ "$held" != "$part" ] || [ ! -f "$tmp/$part" ] || [ -L "$tmp/$part" ]; }; then
    echo "$name: kept $tmp, left by an earlier run that stopped: it holds something other than the partial $part" >&2
    continue
  fi
  rm -f -- "$tmp/$part" 2>/dev/null || true
  if ! rmdir -- "$tmp" 2>/dev/null; then
    echo "$name: could not remove $tmp, left by an earlier run that stopped" >&2
    continue
  fi
  echo "$name: removed $tmp and its partial $part, left by an earlier run that stopped"
done
for step in "$root"/scripts/data/*.sh; do
  [ -e "$step" ] || continue
  bash "$step" "$dir" "$root"
done
echo "Data directory ready: $dir"
