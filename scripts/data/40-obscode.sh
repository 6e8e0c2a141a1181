#!/usr/bin/env bash
# 40-obscode.sh DIR ROOT - writes DIR/obscode.mpc and DIR/obscode.kvr, the observatory-code
# files. obscode.mpc comes from the community's observatory-code list: the edition that ships
# with the project (data/obscodes/ObsCodes.htm), or a newer one named by the variable
# OBSCODE_LIST. obscode.kvr holds the codes that replace or extend it, none at present (an
# empty file: both must exist). Uses the built make_obscode (in NV_BIN_DIR, default build/bin)
# when it is current, else compiles its own.
#
# Other users may write DIR (a team's shared data folder): nothing is compiled into it or run
# from it then. The tool is compiled into, and writes obscode.mpc in, a private folder this
# run makes inside the data folder when that is the user's own, else inside the project's
# build folder (a folder where programs may run, as a temporary folder mounted noexec may
# not), and reaches through a descriptor; the folder is removed at the end, also when the
# step fails or is stopped. The step's files are put in place whole (tools/write_whole.py):
# a link under their names is replaced, not written through.
set -euo pipefail
dir=$1
root=$2
# is_users_own, use_data_folder, run_only_own_program: the checks; write_whole: a file written whole.
. "$root/scripts/deps.sh"
src=$root/tools/make_obscode/make_obscode.cpp
hdr=$root/tools/make_obscode/obscode_list.hpp
# The safe-output routine it writes through, with its private folders.
osrc=$root/foundation/outfile.cpp
ohdr=$root/foundation/outfile.hpp
psrc=$root/foundation/private_folder.cpp
phdr=$root/foundation/private_folder.hpp
list=${OBSCODE_LIST:-$root/data/obscodes/ObsCodes.htm}
if [ ! -f "$list" ]; then
  echo "40-obscode: observatory-code list $list not found" >&2
  exit 1
fi
list=$(cd "$(dirname "$list")" && pwd)/$(basename "$list")
use_data_folder 40-obscode "$dir"
bin=${NV_BIN_DIR:-$root/build/bin}
tool=$bin/make_obscode
out=$dir/obscode.mpc
stamp=$dir/.obscode.source
kvr=$dir/obscode.kvr

stale() {
  local f
  [ -x "$1" ] || return 0
  for f in "$src" "$hdr" "$osrc" "$ohdr" "$psrc" "$phdr"; do [ "$f" -nt "$1" ] && return 0; done
  return 1
}
# The step's own file: a regular file, not a link put under its name.
own_file() { [ -f "$1" ] && [ ! -L "$1" ]; }

priv=""
pfd=""
# Empties the private folder through its descriptor, then removes its name while it still
# leads to that folder.
cleanup() {
  if [ -n "$pfd" ]; then
    find "/proc/$$/fd/$pfd/" -mindepth 1 -delete 2>/dev/null || true
    if [ "$priv" -ef "/proc/$$/fd/$pfd" ]; then rmdir -- "$priv" 2>/dev/null || true; fi
    exec {pfd}<&-
    pfd=""
  fi
}
trap cleanup EXIT
for sig in INT TERM HUP; do
  trap "cleanup; trap - $sig; kill -$sig \$\$" "$sig"
done

# make_private: the private folder, opened once, in the data folder when it is the user's own,
# else in the project's build folder; "via" reaches it through the descriptor.
make_private() {
  local made owner place why why_build
  place=$dir
  if ! why=$(is_users_own folder "$place"); then
    place=$root/build
    if ! why_build=$(is_users_own folder "$place"); then
      echo "40-obscode: no folder of the user's own to make obscode.mpc in: the data folder $dir" \
           "is not ($why), nor is the build folder $place ($why_build); build the project" \
           "(scripts/build.sh), or use a data folder of your own" >&2
      exit 1
    fi
  fi
  made=$(mktemp -d -p "$place" .obscode-run.XXXXXX) || {
    echo "40-obscode: could not make a private folder in $place" >&2
    exit 1
  }
  exec {pfd}<"$made"
  priv=$made
  via=/proc/$$/fd/$pfd
  # What was opened must be the new folder: a folder of this user's, empty.
  owner=$(stat -L -c %u -- "$via") || owner=""
  if [ "$owner" != "$(id -u)" ] || [ ! -d "$via" ] || [ -n "$(ls -A -- "$via/")" ]; then
    echo "40-obscode: the private folder $made is no longer this run's own (replaced or moved" \
         "while the run used it): left alone" >&2
    exec {pfd}<&-
    pfd=""
    exit 1
  fi
  chmod 0700 -- "$via"
}

# no_room_said STATUS TEXT - TEXT (a tool's messages) to standard error; when the tool failed
# for want of room, says which folder's disk is full: the private folder, not the data file
# the tool's message names.
no_room_said() {
  [ -z "$2" ] || printf '%s\n' "$2" >&2
  if [ "$1" -ne 0 ] && grep -q 'No space left on device' <<<"$2"; then
    echo "40-obscode: the disk of $(dirname "$priv") is full: no room for the private folder $priv" \
         "where obscode.mpc is made; make room there" >&2
  fi
}

if own_file "$out" && [ -s "$out" ] && [ "$out" -nt "$src" ] && [ "$out" -nt "$list" ] \
   && own_file "$stamp" && [ "$(cat "$stamp")" = "$list" ]; then
  echo "obscode.mpc: up to date ($(wc -l < "$out") codes from $list)"
else
  make_private
  named=$tool
  if stale "$tool"; then
    tool=$via/make_obscode
    named="make_obscode (compiled for this run)"
    st=0
    said=$(TMPDIR=$via g++ -std=c++20 -O2 -I"$root/foundation" -o "$tool" "$src" "$osrc" "$psrc" 2>&1) || st=$?
    no_room_said "$st" "$said"
    [ "$st" -eq 0 ] || exit "$st"
  else
    run_only_own_program 40-obscode "$tool"
  fi
  # Run in the private folder, so that its messages name obscode.mpc, not the descriptor's path.
  case $tool in /*) ;; *) tool=$PWD/$tool ;; esac
  st=0
  said=$(cd "$via" && exec "$tool" obscode.mpc "$list" 2>&1 > /dev/null) || st=$?
  no_room_said "$st" "$said"
  [ "$st" -eq 0 ] || exit "$st"
  if ! own_file "$via/obscode.mpc"; then
    echo "40-obscode: $named ended without making obscode.mpc" >&2
    exit 1
  fi
  write_whole "$out" < "$via/obscode.mpc"
  printf '%s\n' "$list" | write_whole "$stamp"
  echo "obscode.mpc: $(wc -l < "$via/obscode.mpc") codes read from $list"
fi
# Kept when it is a file, or a link to one in a folder of the user's own (put there by the
# user); otherwise made empty, replacing a link rather than writing through it.
if ! own_file "$kvr"; then
  if [ -L "$kvr" ] && [ -f "$kvr" ] && is_users_own folder "$dir" > /dev/null; then
    :
  else
    write_whole "$kvr" < /dev/null
  fi
fi
echo "obscode.kvr: ready"
