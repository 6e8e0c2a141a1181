# deps.sh - sourced by the other scripts: installs Debian packages that are missing, runs the
# package tools for the data step, and holds the checks of the folders the scripts use.

# No program a script starts sees a name other than the real path: from here on the shell
# resolves every link a "cd" crosses (physical), and the current folder is named by its real
# path, in the shell's PWD and in the PWD every program inherits (cmake, given a real path
# under the current folder, would otherwise write the name of the link the user came
# through, a name no check walked). Where the current folder has no name left (removed),
# programs get no PWD at all. A "cd" never searches the caller's CDPATH: a relative name is
# taken from the current folder alone.
set -o physical
unset CDPATH
if cd -P -- . 2> /dev/null && [[ $PWD == /* ]]; then export PWD; else unset PWD; fi

# apt_run CMD ARGS... - runs a package tool as root (through sudo for another user) under
# the C locale, so that its messages read the same everywhere (a German "apt-cache policy"
# says "Installationskandidat:", not "Candidate:"). The tool's output, standard output and
# error together, is left in APT_OUT; returns its exit status. While another package run
# holds the package lock (a new machine's automatic upgrades in its first minutes), says so
# and tries again every 10 s for at most NV_APT_LOCK_WAIT seconds (default 600); a lock
# still held then is said plainly, with the tool's own message, and APT_LOCKED set to 1.
# Another user runs it through "sudo -n", which never waits on a password: where there is no
# sudo, or sudo refuses (a password wanted, the user not allowed), APT_OUT says so and
# APT_NOROOT is set to 1.
apt_run() {
  local wait=${NV_APT_LOCK_WAIT:-600} waited=0 step st sudo=""
  local lock_said='Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock'
  APT_OUT=""
  APT_LOCKED=0
  if ! [[ $wait =~ ^[0-9]+$ ]]; then
    echo "NV_APT_LOCK_WAIT=$wait: not a whole number of seconds" >&2
    return 2
  fi
  APT_NOROOT=0
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null 2>&1; then
      APT_OUT="$1 needs root, and sudo is not installed: run this as root, or install sudo and allow $(id -nu) to use it"
      APT_NOROOT=1
      return 1
    fi
    # Never waits on a password prompt: a sudo that wants one refuses at once.
    sudo="sudo -n"
  fi
  while :; do
    st=0
    APT_OUT=$($sudo env -u LANGUAGE LC_ALL=C DEBIAN_FRONTEND=noninteractive "$@" 2>&1) || st=$?
    # sudo's own refusal (a password wanted, the user not allowed), not the tool's failure.
    if [ -n "$sudo" ] && [ "$st" -ne 0 ] && [[ $APT_OUT == sudo:* ]]; then
      APT_OUT="$1 needs root, and sudo refused ($(head -n 1 <<<"$APT_OUT")): run this as root, or"
      APT_OUT+=" allow $(id -nu) to run it with sudo without a password"
      APT_NOROOT=1
      return "$st"
    fi
    if [ "$st" -eq 0 ] || ! grep -qE "$lock_said" <<<"$APT_OUT"; then
      [ "$waited" -eq 0 ] || echo "$1: the package lock was freed after ${waited} s" >&2
      return "$st"
    fi
    if [ "$waited" -ge "$wait" ]; then
      APT_LOCKED=1
      echo "$1: the package lock is still held after ${waited} s (NV_APT_LOCK_WAIT=$wait): giving up" \
           "($(grep -m1 -E "$lock_said" <<<"$APT_OUT"))" >&2
      return "$st"
    fi
    if [ "$waited" -eq 0 ]; then
      echo "$1: another package run holds the package lock ($(grep -m1 -E "$lock_said" <<<"$APT_OUT"));" \
           "waiting for it, at most ${wait} s (NV_APT_LOCK_WAIT)" >&2
    fi
    step=$((wait - waited < 10 ? wait - waited : 10))
    sleep "$step"
    waited=$((waited + step))
  done
}

# Usage: ensure_packages NAME...
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if ! LC_ALL=C dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if ! apt_run apt-get update -qq; then
      [ -z "$APT_OUT" ] || printf '%s\n' "$APT_OUT" >&2
      return 1
    fi
    [ -z "$APT_OUT" ] || printf '%s\n' "$APT_OUT" >&2
    if ! apt_run apt-get install -y -qq "${missing[@]}"; then
      [ -z "$APT_OUT" ] || printf '%s\n' "$APT_OUT" >&2
      return 1
    fi
    grep -E '^(W|E):' <<<"$APT_OUT" >&2 || true
  fi
}

# locale_key NAME - a locale's name as "locale -a" may list it, lower case without hyphens
# ("de_DE.UTF-8" and "de_DE.utf8" alike: "de_de.utf8").
locale_key() {
  local k=${1,,}
  printf '%s\n' "${k//-/}"
}

# Usage: ensure_locales NAME... - makes the locales named (as "de_DE.UTF-8") available:
# when "locale -a" does not list one of them, the line "de_DE.UTF-8 UTF-8" of each NAME is
# added to /etc/locale.gen (NV_LOCALE_GEN: another list, for a stand-in locale-gen) unless it
# is there, and locale-gen runs once. Every NAME goes on the list, not only the missing ones:
# locale-gen makes anew only what the list holds, and would drop a locale made another way.
# Nothing is done, and nothing said, when all are there. Needs the package locales.
ensure_locales() {
  local gen=${NV_LOCALE_GEN:-/etc/locale.gen} have missing=() l
  have=$(LC_ALL=C locale -a 2>/dev/null | while read -r l; do locale_key "$l"; done)
  for l in "$@"; do
    grep -qxF -- "$(locale_key "$l")" <<<"$have" || missing+=("$l")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Generating locales: ${missing[*]}"
  # As root: each NAME's line "NAME CHARSET" added to the list where it is not yet on.
  if ! apt_run sh -c 'gen=$1; shift
      for l in "$@"; do
        grep -qxF -- "$l ${l##*.}" "$gen" 2>/dev/null || printf "%s\n" "$l ${l##*.}" >> "$gen" || exit 1
      done' sh "$gen" "$@"; then
    printf '%s\n' "$APT_OUT" >&2
    echo "ensure_locales: could not add ${missing[*]} to $gen" >&2
    return 1
  fi
  if ! apt_run locale-gen; then
    printf '%s\n' "$APT_OUT" >&2
    echo "ensure_locales: locale-gen failed" >&2
    return 1
  fi
  have=$(LC_ALL=C locale -a 2>/dev/null | while read -r l; do locale_key "$l"; done)
  for l in "$@"; do
    if ! grep -qxF -- "$(locale_key "$l")" <<<"$have"; then
      echo "ensure_locales: $l is still missing after locale-gen (see $gen)" >&2
      return 1
    fi
  done
}

# What the default build compiles: the programs, the tools, and the tests with the
# independent references they link (liberfa, the JPL ephemeris reader).
BUILD_PACKAGES=(g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev liberfa-dev libpluto-jpl-eph-dev)
# What running the tests needs besides the build: reference programs and Python checks, and
# the locales the tests run under (TEST_LOCALES, made by ensure_locales).
TEST_PACKAGES=(locales liberfa-dev pluto-jpl-eph libpluto-jpl-eph-dev python3-numpy python3-scipy python3-erfa python3-astropy python3-casacore casacore-data-jpl-de405)
TEST_LOCALES=(de_DE.UTF-8 en_US.UTF-8)
# What making the data directory needs.
DATA_PACKAGES=(casacore-data-jpl-de405 python3-casacore python3-astropy python3-erfa tzdata kstars-data)
# What building and running the fuzz targets needs (scripts/fuzz.sh, tools/fuzz/build.sh).
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# Where every refusal of a folder points the user: the rules, and what to do.
FOLDERS_DOC="(see docs/folders.md)"

# What the user does about a clone that another user may change.
CLONE_HINT="make the clone yours alone (chown -R, chmod -R go-w, setfacl -R -b), or, for a team's clone you trust, name it in NV_TRUSTED_FOLDERS"

# private_group GID - succeeds when GID is the user's private group, by the rule
# tools/own_path.py applies: named as the user, the user's primary group, the only group entry
# with that gid, naming no member but the user, no other user's primary group, no password
# another user could join it with (newgrp); and, where /etc/gshadow can be read, naming there
# no such password, nor an administrator or member but the user. The entries are those the
# system's name service lists (getent), as the check reads them. Anything that cannot be shown
# is no private group.
private_group() {
  local me primary entries name pass members shadow others admins listed
  IFS=: read -r me _ _ primary _ < <(getent passwd "$EUID") || return 1
  [ -n "$me" ] && [ "$1" = "$primary" ] || return 1
  entries=$(getent group | awk -F: -v g="$1" '$3 == g') || return 1
  [ -n "$entries" ] && [ "$(wc -l <<<"$entries")" -eq 1 ] || return 1
  IFS=: read -r name pass _ members <<<"$entries"
  [ "$name" = "$me" ] && { [ -z "$members" ] || [ "$members" = "$me" ]; } || return 1
  locked_password "$pass" || return 1
  others=$(getent passwd | awk -F: -v g="$1" -v me="$EUID" '$4 == g && $3 != me') || return 1
  [ -z "$others" ] || return 1
  [ -r /etc/gshadow ] || return 0
  shadow=$(awk -F: -v n="$name" '$1 == n { print $2 ":" $3 ":" $4 }' /etc/gshadow 2> /dev/null) || return 1
  [ "$(wc -l <<<"$shadow")" -le 1 ] || return 1
  IFS=: read -r pass admins listed <<<"$shadow"
  locked_password "$pass" || return 1
  { [ -z "$admins" ] || [ "$admins" = "$me" ]; } && { [ -z "$listed" ] || [ "$listed" = "$me" ]; }
}

# locked_password FIELD - succeeds when a group's password field holds no password another user
# could join it with: empty, "x" (kept in /etc/gshadow), or locked ("!", "*").
locked_password() {
  case $1 in "" | x | '!'* | '*'*) return 0 ;; *) return 1 ;; esac
}

# check_the_check - the ownership check (tools/own_path.py) is itself a program the scripts
# run, the first one: before it may judge anything, the shell judges it, by the check's own rule
# (stated once, in tools/own_path.py): the file, and every folder from / down to it on its real
# path, owned by root or the user and writable by no other user, a group's write only for the
# user's private group (private_group); a sticky folder may lie above the clone, not be the
# clone or a folder in it. What the shell leaves to the check: ACL entries, which it cannot read
# (so any ACL on that path refuses: setfacl -b removes one), and everything else in the clone,
# which the check judges whole next. A clone at or below a folder named in NV_TRUSTED_FOLDERS
# by its real path (no link on it) is a team's choice: it is not judged here. Sets NV_CHECK to
# its real path, or NV_CHECK_WHY to why not. Runs once, as this file is sourced: a few programs
# (realpath, stat, ls, and getent for a group that may write), whatever the clone holds.
NV_CHECK=""
NV_CHECK_WHY=""
check_the_check() {
  local file p i n fields=() acls=() kind mode uid gid why="" at entry real entries=() gname
  if ! file=$(realpath -e -- "$(dirname -- "${BASH_SOURCE[0]}")/../tools/own_path.py" 2> /dev/null); then
    NV_CHECK_WHY="the project's check $(dirname -- "${BASH_SOURCE[0]}")/../tools/own_path.py is missing"
    return 1
  fi
  IFS=: read -ra entries <<<"${NV_TRUSTED_FOLDERS:-}"
  for entry in "${entries[@]}"; do
    # Only an entry named by its real path, with no link on it: here no link's owner can be
    # judged, and another user's link would choose the check that then runs.
    [[ $entry == /* ]] && real=$(realpath -e -- "$entry" 2> /dev/null) || continue
    [ "$real" = "$(realpath -e -s -- "$entry" 2> /dev/null)" ] || continue
    entry=$real
    case ${file%/tools/own_path.py}/ in
      "${entry%/}"/*)
        NV_CHECK=$file
        return 0
        ;;
    esac
  done
  # The file, then each folder above it up to /.
  local paths=("$file")
  p=$file
  while [ "$p" != / ]; do
    p=${p%/*}
    p=${p:-/}
    paths+=("$p")
  done
  n=${#paths[@]}
  # Type and mode (hex), owner and group of each, the name itself not followed.
  mapfile -t fields < <(stat -c '%f %u %g' -- "${paths[@]}" 2> /dev/null)
  # ls marks a file or folder with an ACL by a "+" after its mode; one line per name (-b).
  mapfile -t acls < <(LC_ALL=C ls -dlbU -- "${paths[@]}" 2> /dev/null)
  if [ "${#fields[@]}" -ne "$n" ] || [ "${#acls[@]}" -ne "$n" ]; then
    NV_CHECK_WHY="the project's check $file could not be looked at"
    return 1
  fi
  for ((i = 0; i < n; i++)); do
    read -r kind uid gid <<<"${fields[i]}"
    mode=$((16#$kind))
    p=${paths[i]}
    if [ "$i" -eq 0 ]; then
      at="$file:"
      [ $((mode & 0170000)) -eq $((0100000)) ] || why="it is not a regular file"
    else
      at="on its path, $p:"
      [ $((mode & 0170000)) -eq $((0040000)) ] || why="it is not a folder"
    fi
    if [ -z "$why" ] && [ "$uid" != 0 ] && [ "$uid" != "$EUID" ]; then
      why="it belongs to user $(id -nu "$uid" 2> /dev/null || echo "$uid"), not to $(id -nu)"
    fi
    # Above the clone (paths: the file, tools, the clone, then the folders above it), a sticky
    # folder: others cannot rename or remove its entries of the user's or root's.
    if [ -z "$why" ] && [ "$i" -gt 2 ] && [ $((mode & 01000)) -ne 0 ]; then
      :
    elif [ -z "$why" ] && [ $((mode & 02)) -ne 0 ]; then
      why="any user may write it (mode $(printf %o $((mode & 07777))))"
    elif [ -z "$why" ] && [ $((mode & 020)) -ne 0 ] && ! private_group "$gid"; then
      gname=$(getent group "$gid" | cut -d: -f1) && [ -n "$gname" ] || gname=$gid
      why="its group $gname may write it and it is not your private group (mode $(printf %o $((mode & 07777))))"
    fi
    if [ -z "$why" ] && [ "${acls[i]:10:1}" = + ]; then
      why="it has an ACL (shown by ls -l as +)"
    fi
    if [ -n "$why" ]; then
      NV_CHECK_WHY="the project's check $file cannot be trusted: $at $why"
      return 1
    fi
  done
  NV_CHECK=$file
}
check_the_check || true

# is_users_own KIND PATH - succeeds, printing nothing, when PATH is the user's own for KIND
# (tools/own_path.py, which states the rule and the kinds: folder, make, project, build,
# program, data, data-make, tmp, input), and sets OWN_PATH to the real path the check walked
# (from / down, no link, "." or ".."): the caller uses that path from then on, never the name
# it gave. Otherwise sets OWN_WHY to why not (the entry at fault, and the reason) and returns
# 1; a check that could not run at all fails the same way, and so does every call when the
# check itself could not be trusted (check_the_check). NV_TRUSTED_FOLDERS is heeded for the
# kind project alone (a team's clone). Needs /usr/bin/python3, installed first where it is
# missing.
is_users_own() {
  local out st=0
  OWN_PATH=""
  OWN_WHY=""
  if [ -z "$NV_CHECK" ]; then
    OWN_WHY=$NV_CHECK_WHY
    return 1
  fi
  if [ ! -x /usr/bin/python3 ] && ! ensure_packages python3 >&2; then
    OWN_WHY="the check needs /usr/bin/python3 (package python3), which could not be installed"
    return 1
  fi
  # The x keeps what the check printed whole: $(...) would take every newline off its end.
  out=$(/usr/bin/python3 -I -B "$NV_CHECK" "$1" "$2"
        st=$?; printf x; exit "$st") || st=$?
  out=${out%x}
  out=${out%$'\n'}
  if [ "$st" -eq 0 ] && [ -n "$out" ]; then
    OWN_PATH=$out
    return 0
  fi
  OWN_WHY=${out:-the check of $2 failed (status $st)}
  return 1
}

# The project's folder once use_project_folder has checked it (its real path); until then
# the tools are taken from beside this file's real path.
PROJECT_ROOT=""

# project_tools - the project's tools folder: that of the checked project folder, else the
# folder of the check itself (check_the_check found and judged it).
project_tools() {
  if [ -n "$PROJECT_ROOT" ]; then
    printf '%s\n' "$PROJECT_ROOT/tools"
  else
    printf '%s\n' "${NV_CHECK%/*}"
  fi
}

# use_project_folder PROGRAM PATH - the project's own folder, checked as git checks a
# repository before it runs anything from it: stops the script (status 1), naming PATH, the
# reason and what to do, unless no other user may change it or anything inside it
# (is_users_own project), or it is named trusted (a team's clone). On return OWN_PATH, and
# PROJECT_ROOT, hold its real path, which the script uses from then on.
use_project_folder() {
  if is_users_own project "$2"; then
    PROJECT_ROOT=$OWN_PATH
    return 0
  fi
  echo "$1: will not build or run anything from the project folder $2: $OWN_WHY; another user" \
       "could change what is built and run from it: $CLONE_HINT $FOLDERS_DOC" >&2
  exit 1
}

# use_own_project PROGRAM LEVELS - use_project_folder on the project folder the running
# script lies in: LEVELS folders above the folder of the script's real path (realpath -e of
# $0: "CLONE/scripts/build.sh" gives CLONE, whatever link it was started through). A script
# runs by the path it is given, this file included, before any check: it is started from a
# path of the user's own, and the check then judges the clone whole.
use_own_project() {
  local p i
  if ! p=$(realpath -e -- "$0" 2> /dev/null); then
    echo "$1: cannot find the real path of $0" >&2
    exit 1
  fi
  for ((i = 0; i <= $2; i++)); do p=${p%/*}; done
  use_project_folder "$1" "${p:-/}"
}

# use_own_folder PROGRAM WHAT DIR HINT - makes DIR when missing (writable by no other user),
# then stops the script (status 1), naming DIR, the reason and what to do (HINT: the variable
# that names another), unless DIR is the user's own (is_users_own make; trust does not count:
# a build runs what its folder's cache names, and a folder another user may write could hold
# anything). On return OWN_PATH holds DIR's real path, which the caller uses from then on.
use_own_folder() {
  is_users_own make "$3" && return 0
  echo "$1: will not use $2 $3: $OWN_WHY; use a folder of your own that no other user may write ($4)" \
       "$FOLDERS_DOC" >&2
  exit 1
}

# use_build_folder PROGRAM DIR - judges the build folder DIR (a real path, already made by
# use_own_folder) whole before anything is configured, built or run in it (is_users_own
# build): what an earlier build of the user's left writable by others (under another umask) is
# made the owner's; then every entry inside must be the user's or root's and no other user's to
# write, and every link must lead inside it. Otherwise stops the script (status 1), naming the
# entry and saying how to start afresh.
use_build_folder() {
  is_users_own build "$2" && return 0
  echo "$1: will not build in $2: $OWN_WHY; what another user may have put there could run as" \
       "you: remove the build folder (rm -rf) and build afresh $FOLDERS_DOC" >&2
  exit 1
}

# use_data_folder STEP DIR - makes the data folder DIR when missing (writable by no other
# user), then stops the step (status 1), naming DIR, the reason and what to do, unless every
# folder above it is the user's own (is_users_own data-make; no trust). DIR itself may be a
# team's shared folder, named directly: its files are written whole and nothing is run from
# it. On return OWN_PATH holds DIR's real path, which the caller uses from then on.
use_data_folder() {
  is_users_own data-make "$2" && return 0
  echo "$1: will not use the data folder $2: $OWN_WHY; use a data folder in a folder of your own" \
       "(a team's shared data folder may be named directly) $FOLDERS_DOC" >&2
  exit 1
}

# run_only_own_program STEP TOOL - stops the step (status 1), naming TOOL, the reason and what
# to do, unless TOOL is a program the user may run (is_users_own program; trust does not
# count). On return OWN_PATH holds the tool's real path: the caller runs that.
run_only_own_program() {
  is_users_own program "$2" && return 0
  echo "$1: not running $2: $OWN_WHY. A program is run only when it is a file of the user's or" \
       "root's that no other user may write, in a folder of the user's own: make it so (chown," \
       "chmod go-w, setfacl -b), or name the bin folder of such a build with NV_BIN_DIR" \
       "$FOLDERS_DOC" >&2
  exit 1
}

# use_own_tmpdir PROGRAM - temporary files only where no other user can exchange them: a
# TMPDIR that is not the user's own (is_users_own tmp) is not used, saying so, and /tmp is
# taken instead; where /tmp is not either, the script stops (status 1). TMPDIR is then set,
# and exported, to the real path of the folder taken.
use_own_tmpdir() {
  if [ -n "${TMPDIR:-}" ]; then
    if is_users_own tmp "$TMPDIR"; then
      export TMPDIR=$OWN_PATH
      return 0
    fi
    echo "$1: TMPDIR=$TMPDIR is not used: $OWN_WHY; temporary files go to /tmp $FOLDERS_DOC" >&2
    unset TMPDIR
  fi
  if is_users_own tmp /tmp; then
    export TMPDIR=$OWN_PATH
    return 0
  fi
  echo "$1: will not put temporary files in /tmp: $OWN_WHY; name a folder of your own with TMPDIR" \
       "$FOLDERS_DOC" >&2
  exit 1
}

# refuse_folder_at STEP FILE... - stops the step (status 1) when a folder stands under the name
# of a file it makes: it is no file of the step's, and never up to date.
refuse_folder_at() {
  local step=$1 f
  shift
  for f in "$@"; do
    if [ -d "$f" ]; then
      echo "$step: $f is a folder, not the file the step makes: move it away, or use another" \
           "data folder" >&2
      exit 1
    fi
  done
}

# run_python SCRIPT ARGS... - runs one of the project's Python scripts isolated (-I): no
# module comes from the current folder, PYTHONPATH or the user's site folder. The script's
# own folder (whole_file.py lies beside the converters) is put first on its module path, and
# the script sees its own name as argv[0], as when run directly.
run_python() {
  /usr/bin/python3 -I -B -c 'import os, runpy, sys
sys.argv = sys.argv[1:]
sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[0])))
runpy.run_path(sys.argv[0], run_name="__main__")' "$@"
}

# write_whole FILE - standard input to FILE, whole (tools/write_whole.py): FILE takes its name
# only when complete, and a link under its name is replaced, not written through. A data
# file: its mode as the umask and the folder's default ACL give it, so that a team reads it.
write_whole() {
  /usr/bin/python3 -I -B "$(project_tools)/write_whole.py" "$1"
}

# write_own FILE - as write_whole, for a file of the step's own (.eop-series, .eop-inputs,
# .obscode.source): made writable by no other user, whatever the umask and the folder's
# default ACL, before it takes its name.
write_own() {
  /usr/bin/python3 -I -B "$(project_tools)/write_whole.py" --own "$1"
}

# read_own FILE - reads back a file of the step's own: succeeds, setting OWN_TEXT to its text
# (less its last newlines), only when FILE is a regular file of the user's that no other user
# may write (mode bits and ACL alike, judged on the file opened); otherwise sets OWN_WHY to why
# not and returns 1.
read_own() {
  local out st=0
  OWN_TEXT=""
  OWN_WHY=""
  out=$(/usr/bin/python3 -I -B "$(project_tools)/write_whole.py" --read-own "$1") || st=$?
  if [ "$st" -eq 0 ]; then
    OWN_TEXT=$out
    return 0
  fi
  OWN_WHY=${out:-it could not be read (status $st)}
  return 1
}
