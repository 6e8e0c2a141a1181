#!/usr/bin/env bash
# 40-obscode.sh DIR ROOT - writes DIR/obscode.mpc and DIR/obscode.kvr, the observatory-code
# files. obscode.mpc comes from the community's observatory-code list: the edition that ships
# with the project (data/obscodes/ObsCodes.htm), or a newer one named by the variable
# OBSCODE_LIST. obscode.kvr holds the codes that replace or extend it, none at present (an
# empty file: both must exist). Uses the built make_obscode (in NV_BIN_DIR, default build/bin)
# when there is one, else compiles it on the spot.
set -euo pipefail
dir=$1
root=$2
src=$root/tools/make_obscode/make_obscode.cpp
hdr=$root/tools/make_obscode/obscode_list.hpp
# The safe-output routine it writes through.
osrc=$root/foundation/outfile.cpp
ohdr=$root/foundation/outfile.hpp
list=${OBSCODE_LIST:-$root/data/obscodes/ObsCodes.htm}
if [ ! -f "$list" ]; then
  echo "40-obscode: observatory-code list $list not found" >&2
  exit 1
fi
list=$(cd "$(dirname "$list")" && pwd)/$(basename "$list")
mkdir -p "$dir"
tool=${NV_BIN_DIR:-$root/build/bin}/make_obscode
stale() {
  local f
  [ -x "$1" ] || return 0
  for f in "$src" "$hdr" "$osrc" "$ohdr"; do [ "$f" -nt "$1" ] && return 0; done
  return 1
}
if stale "$tool"; then
  tool=$dir/.tools/make_obscode
  if stale "$tool"; then
    mkdir -p "$dir/.tools"
    g++ -std=c++20 -O2 -I"$root/foundation" -o "$tool" "$src" "$osrc"
  fi
fi
out=$dir/obscode.mpc
stamp=$dir/.obscode.source
if [ -s "$out" ] && [ "$out" -nt "$src" ] && [ "$out" -nt "$list" ] && [ -f "$stamp" ] \
   && [ "$(cat "$stamp")" = "$list" ]; then
  echo "obscode.mpc: up to date ($(wc -l < "$out") codes from $list)"
else
  "$tool" "$out" "$list"
  echo "$list" > "$stamp"
  echo "obscode.mpc: $(wc -l < "$out") codes read from $list"
fi
[ -f "$dir/obscode.kvr" ] || : > "$dir/obscode.kvr"
echo "obscode.kvr: ready"
