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
# The steps write their files aside as NAME.tmpPID and remove them when they fail or are
# stopped; one whose process is gone was left by a run that was killed: removed. Only
# regular files of exactly those names; a running one is kept (and all are kept where the
# running processes cannot be seen in /proc).
for tmp in "$dir"/{de405.bin,pleph.zqh,sbeph.zqh,sbeph-v1.zqh}.tmp*; do
  name=${tmp##*/}
  name=${name%.tmp*}
  pid=${tmp##*/$name.tmp}
  [[ $pid =~ ^[1-9][0-9]*$ ]] && [ -f "$tmp" ] && [ ! -L "$tmp" ] && [ -e "/proc/$$" ] || continue
  [ -e "/proc/$pid" ] && continue
  rm -f -- "$tmp"
  echo "$name: removed $tmp, left by an earlier run that stopped"
done
for step in "$root"/scripts/data/*.sh; do
  [ -e "$step" ] || continue
  bash "$step" "$dir" "$root"
done
echo "Data directory ready: $dir"
