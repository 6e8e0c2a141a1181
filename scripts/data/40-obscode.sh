#!/usr/bin/env bash
# 40-obscode.sh DIR ROOT - writes DIR/obscode.mpc and DIR/obscode.kvr, the observatory-code
# files. obscode.mpc comes from the real list ../shared/data/obscodes/ObsCodes.htm when it
# is beside the project, else from the converter's small built-in list; obscode.kvr holds
# the codes that replace or extend it, none at present (an empty file: both must exist).
# Uses the built make_obscode when there is one, else compiles it on the spot.
set -euo pipefail
dir=$1
root=$2
src=$root/tools/make_obscode/make_obscode.cpp
list=$root/../shared/data/obscodes/ObsCodes.htm
mkdir -p "$dir"
tool=$dir/../bin/make_obscode
if [ ! -x "$tool" ] || [ "$src" -nt "$tool" ]; then
  tool=$dir/.tools/make_obscode
  if [ ! -x "$tool" ] || [ "$src" -nt "$tool" ]; then
    mkdir -p "$dir/.tools"
    g++ -std=c++20 -O2 -o "$tool" "$src"
  fi
fi
out=$dir/obscode.mpc
stamp=$dir/.obscode.source
if [ -f "$list" ]; then source_name=$list; else source_name=built-in; fi
if [ -s "$out" ] && [ "$out" -nt "$src" ] && [ -f "$stamp" ] \
   && [ "$(cat "$stamp")" = "$source_name" ] \
   && { [ "$source_name" = built-in ] || [ "$out" -nt "$list" ]; }; then
  echo "obscode.mpc: up to date"
else
  if [ "$source_name" = built-in ]; then
    echo "40-obscode: $list not found: writing the built-in list of a few codes"
    "$tool" "$out"
  else
    "$tool" "$out" "$list"
  fi
  echo "$source_name" > "$stamp"
fi
[ -f "$dir/obscode.kvr" ] || : > "$dir/obscode.kvr"
echo "obscode.kvr: ready"
