#!/usr/bin/env bash
# 40-obscode.sh DIR ROOT - writes DIR/obscode.mpc and DIR/obscode.kvr, the observatory-code
# files. obscode.mpc comes from the community's observatory-code list: the edition that ships
# with the project (data/obscodes/ObsCodes.htm), or a newer one named by the variable
# OBSCODE_LIST. obscode.kvr holds the codes that replace or extend it, none at present (an
# empty file: both must exist). Uses the built make_obscode (in NV_BIN_DIR, default build/bin)
# when it is current, else compiles its own.
#
# DIR may be a team's shared data folder, named directly: nothing is compiled into it or run
# from it then. The tool is compiled into, and writes obscode.mpc in, a private folder
# .obscode-run.XXXXXX made in the first folder of the user's own of: the data folder, the
# project's build folder, the bin folder the step takes its tools from (a folder where
# programs may run, as a temporary folder mounted noexec may not). That folder is opened once,
# by the real path its check walked, and the private folder is made, reached and removed
# through descriptors, none of which a program the step starts inherits; it is removed at the
# end, also when the step fails or is stopped, and a step whose private folder vanishes stops,
# saying so. The step's files are put in place whole (tools/write_whole.py): a link under
# their names is replaced, not written through. Its own file .obscode.source is made writable
# by no other user, and believed only while no other user may write it.
set -euo pipefail
# is_users_own, use_project_folder, use_data_folder, run_only_own_program: the checks;
# write_whole, write_own, read_own: files written whole, and the step's own read back.
. "$(dirname -- "$0")/../deps.sh"
# The project's folder and the data folder are used by the real paths their checks walked.
use_project_folder 40-obscode "$2"
root=$OWN_PATH
src=$root/tools/make_obscode/make_obscode.cpp
hdr=$root/tools/make_obscode/obscode_list.hpp
# The parse of a code line it shares with the programs' table reader.
lhdr=$root/orbit_fit/obscode_line.hpp
rhdr=$root/foundation/fortran_real.hpp
# The safe-output routine it writes through, with its private folders.
osrc=$root/foundation/outfile.cpp
ohdr=$root/foundation/outfile.hpp
psrc=$root/foundation/private_folder.cpp
phdr=$root/foundation/private_folder.hpp
# Read by the real path the walk hands back (a relative name taken from the real current
# folder), reached through no link of another user's (is_users_own input).
list=${OBSCODE_LIST:-$root/data/obscodes/ObsCodes.htm}
if ! is_users_own input "$list"; then
  echo "40-obscode: will not read the observatory-code list $list: $OWN_WHY $FOLDERS_DOC" >&2
  exit 1
fi
list=$OWN_PATH
use_data_folder 40-obscode "$1"
dir=$OWN_PATH
bin=${NV_BIN_DIR:-$root/build/bin}
tool=$bin/make_obscode
out=$dir/obscode.mpc
stamp=$dir/.obscode.source
kvr=$dir/obscode.kvr

stale() {
  local f
  [ -x "$1" ] || return 0
  for f in "$src" "$hdr" "$lhdr" "$rhdr" "$osrc" "$ohdr" "$psrc" "$phdr"; do [ "$f" -nt "$1" ] && return 0; done
  return 1
}
# A data file the step makes: a regular file, not a link put under its name.
own_file() { [ -f "$1" ] && [ ! -L "$1" ]; }

# The folder the private folder is made in (its real path, for messages) and its descriptor;
# the private folder's name there, its path for messages, and its descriptor; "via" reaches it.
place=""
placefd=""
pname=""
priv=""
pfd=""
mfd=""
via=""
# bare CMD ARGS... - runs CMD (a program, or a function that starts one) without the step's
# descriptors on the folder it is made in, the private folder and the file counted: no
# program the step starts inherits them (each is bash's own number, safe to eval). A function
# runs in a subshell, so that the step's own shell keeps them whatever it does (a function that
# exits, or a stop while it runs, leaves them for the clean-up); a program's redirections are
# its own alone.
bare() {
  local close="" fd
  for fd in "$placefd" "$pfd" "$mfd"; do
    [ -z "$fd" ] || close+=" $fd<&-"
  done
  if declare -F -- "$1" > /dev/null; then
    (eval '"$@"'"$close")
  else
    eval '"$@"'"$close"
  fi
}
# checked_tool TOOL - the real path of TOOL, followed by an x, once it is a program the user
# may run; otherwise says why (run_only_own_program) and fails.
checked_tool() {
  run_only_own_program 40-obscode "$1" && printf '%sx' "$OWN_PATH"
}
# Whether the private folder is still where it was made: its name there leads to the folder
# the run opened.
in_place() {
  [ -n "$pfd" ] && [ "/proc/$$/fd/$placefd/$pname" -ef "/proc/$$/fd/$pfd" ]
}
# Empties the private folder through its descriptor, then removes its name while it still
# leads to that folder.
cleanup() {
  if [ -n "$pfd" ]; then
    bare find "/proc/$$/fd/$pfd/" -mindepth 1 -delete 2>/dev/null || true
    if in_place; then bare rmdir -- "/proc/$$/fd/$placefd/$pname" 2>/dev/null || true; fi
    exec {pfd}<&-
    pfd=""
  fi
  if [ -n "$placefd" ]; then
    exec {placefd}<&-
    placefd=""
  fi
}
# on_signals - a stop by INT, TERM or HUP cleans up, then ends the step by that signal.
on_signals() {
  local sig
  for sig in INT TERM HUP; do
    trap "cleanup; trap - $sig; kill -$sig \$\$" "$sig"
  done
}
trap cleanup EXIT
on_signals

# gone WHAT - stops the step (status 1): the private folder was removed or moved while the
# run used it (WHAT: when), and is left alone wherever it is.
gone() {
  echo "40-obscode: the private folder $priv where obscode.mpc is made is gone $1 (removed or" \
       "moved while the run used it): stopped, leaving it alone" >&2
  if [ -n "$pfd" ]; then exec {pfd}<&-; pfd=""; fi
  exit 1
}

# make_private: the private folder, in the first of these that is the user's own (trust does
# not count: a program is compiled and run there): the data folder, the project's build
# folder, the bin folder the step takes its tools from (a build elsewhere). That folder is
# opened once by the real path its check walked, and the private folder is made in it, and
# opened, through that descriptor.
make_private() {
  local made owner why="" each
  for each in "the data folder:$dir" "the build folder:$root/build" "the bin folder:$bin"; do
    if is_users_own folder "${each#*:}"; then
      why=""
      break
    fi
    if [ -z "$why" ]; then
      why="${each%%:*} ${each#*:} is not ($OWN_WHY)"
    else
      why+=", nor is ${each%%:*} ${each#*:} ($OWN_WHY)"
    fi
  done
  if [ -n "$why" ]; then
    echo "40-obscode: no folder of the user's own to make obscode.mpc in: $why; build the" \
         "project (scripts/build.sh), or use a data folder of your own $FOLDERS_DOC" >&2
    exit 1
  fi
  place=$OWN_PATH
  if ! { exec {placefd}<"$place"; } 2>/dev/null; then
    placefd=""
    echo "40-obscode: could not open the folder $place to make a private folder in" >&2
    exit 1
  fi
  # Until the private folder is open, the clean-up could not reach it: a stop by a signal
  # between its making and its opening is held, and acted on once it is open.
  held=""
  for sig in INT TERM HUP; do trap "held=$sig" "$sig"; done
  # With the owner's bits whatever the umask: its mode is set through its descriptor below.
  made=$(umask 077 && bare mktemp -d -p "/proc/$$/fd/$placefd" .obscode-run.XXXXXX) || made=""
  if [ -n "$made" ]; then
    pname=${made##*/}
    priv=$place/$pname
    { exec {pfd}<"/proc/$$/fd/$placefd/$pname"; } 2>/dev/null || pfd=""
  fi
  on_signals
  if [ -n "$held" ]; then
    cleanup
    trap - "$held"
    kill -"$held" $$
  fi
  if [ -z "$made" ]; then
    echo "40-obscode: could not make a private folder in $place" >&2
    exit 1
  fi
  [ -n "$pfd" ] || gone "before the run could open it"
  via=/proc/$$/fd/$pfd
  # What was opened must be the new folder: a folder of this user's, empty.
  owner=$(bare stat -L -c %u -- "$via") || owner=""
  if [ "$owner" != "$EUID" ] || [ ! -d "$via" ] || [ -n "$(bare ls -A -- "$via/")" ]; then
    echo "40-obscode: the private folder $priv is no longer this run's own (replaced or moved" \
         "while the run used it): left alone" >&2
    exec {pfd}<&-
    pfd=""
    exit 1
  fi
  bare chmod 0700 -- "$via"
}

# failed STATUS TEXT - after a tool failed (STATUS) with messages TEXT: says them, then stops
# the step (its status): with the step's own message when the private folder is gone, and
# when the tool failed for want of room, says which folder's disk is full (the private
# folder's, not the data file the tool's message names).
failed() {
  [ -z "$2" ] || printf '%s\n' "$2" >&2
  in_place || gone "$3"
  if [[ $2 == *'No space left on device'* ]]; then
    echo "40-obscode: the disk of $place is full: no room for the private folder $priv" \
         "where obscode.mpc is made; make room there" >&2
  fi
  exit "$1"
}

# The stamp is believed only while no other user may write it: one that is there but not
# believed is said, as obscode.mpc is then made anew.
believed=0
if read_own "$stamp"; then
  believed=1
elif [ -e "$stamp" ] || [ -L "$stamp" ]; then
  echo "40-obscode: $stamp is not believed: $OWN_WHY; obscode.mpc is made anew" >&2
fi
if own_file "$out" && [ -s "$out" ] && [ "$out" -nt "$src" ] && [ "$out" -nt "$list" ] \
   && [ "$believed" = 1 ] && [ "$OWN_TEXT" = "$list" ]; then
  echo "obscode.mpc: up to date ($(wc -l < "$out") codes from $list)"
else
  make_private
  named=$tool
  if stale "$tool"; then
    tool=$via/make_obscode
    named="make_obscode (compiled for this run)"
    st=0
    said=$(TMPDIR=$via exec g++ -std=c++20 -O2 -I"$root/foundation" -o "$tool" "$src" "$osrc" "$psrc" 2>&1 \
             {placefd}<&- {pfd}<&-) || st=$?
    [ "$st" -eq 0 ] || failed "$st" "$said" "while make_obscode was compiled"
    [ -z "$said" ] || printf '%s\n' "$said" >&2
  else
    # The real path the check walked (the x keeps a last newline of it).
    tool=$(bare checked_tool "$tool") || exit 1
    tool=${tool%x}
    named=$tool
  fi
  # Run in the private folder, so that its messages name obscode.mpc, not the descriptor's path.
  st=0
  said=$(cd "$via" && exec "$tool" obscode.mpc "$list" 2>&1 > /dev/null {placefd}<&- {pfd}<&-) || st=$?
  [ "$st" -eq 0 ] || failed "$st" "$said" "while make_obscode ran"
  said=$(sed '/^obscode\.mpc: [0-9]* codes (/d' <<<"$said")  # the count is said once, below
  [ -z "$said" ] || printf '%s\n' "$said" >&2
  if ! own_file "$via/obscode.mpc"; then
    in_place || gone "while make_obscode ran"
    echo "40-obscode: $named ended without making obscode.mpc" >&2
    exit 1
  fi
  # Opened once: the file put in place is the one counted.
  if ! { exec {mfd}<"$via/obscode.mpc"; } 2>/dev/null; then
    gone "once make_obscode had run"
  fi
  codes=$(bare wc -l <&"$mfd")
  bare write_whole "$out" < "/proc/$$/fd/$mfd"
  exec {mfd}<&-
  mfd=""
  printf '%s\n' "$list" | bare write_own "$stamp"
  # The private folder has served: removed now, and its descriptors closed.
  cleanup
  echo "obscode.mpc: $codes codes read from $list"
fi
# Kept when it is a file, or a link to one in a folder of the user's own (put there by the
# user); otherwise made empty, replacing a link rather than writing through it.
if ! own_file "$kvr"; then
  if [ -L "$kvr" ] && [ -f "$kvr" ] && is_users_own folder "$dir"; then
    :
  else
    write_whole "$kvr" < /dev/null
  fi
fi
echo "obscode.kvr: ready"
