# deps.sh - sourced by the other scripts: installs Debian packages that are missing, and runs
# the package tools for the data step.

# apt_run CMD ARGS... - runs a package tool as root (through sudo for another user) under
# the C locale, so that its messages read the same everywhere (a German "apt-cache policy"
# says "Installationskandidat:", not "Candidate:"). The tool's output, standard output and
# error together, is left in APT_OUT; returns its exit status. While another package run
# holds the package lock (a new machine's automatic upgrades in its first minutes), says so
# and tries again every 10 s for at most NV_APT_LOCK_WAIT seconds (default 600); a lock
# still held then is said plainly, with the tool's own message, and APT_LOCKED set to 1.
apt_run() {
  local wait=${NV_APT_LOCK_WAIT:-600} waited=0 step st sudo=""
  local lock_said='Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock'
  APT_OUT=""
  APT_LOCKED=0
  if ! [[ $wait =~ ^[0-9]+$ ]]; then
    echo "NV_APT_LOCK_WAIT=$wait: not a whole number of seconds" >&2
    return 2
  fi
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  while :; do
    st=0
    APT_OUT=$($sudo env -u LANGUAGE LC_ALL=C DEBIAN_FRONTEND=noninteractive "$@" 2>&1) || st=$?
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
# for each one that "locale -a" does not list, the line "de_DE.UTF-8 UTF-8" is added to
# /etc/locale.gen (NV_LOCALE_GEN: another list, for a stand-in locale-gen) unless it is there,
# and locale-gen runs once. Nothing is done, and nothing said, when all are there. Needs the
# package locales.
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
      done' sh "$gen" "${missing[@]}"; then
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
  for l in "${missing[@]}"; do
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

# not_own_folder DIR - says why DIR is not the user's own folder, or nothing when it is, and
# returns 1 or 0. The user's own: a folder (a link to one only when the link is the user's or
# root's) owned by the user running the script and writable by no other user. A group write
# bit counts only when another user (root aside, who may write anything) is in that group:
# with a private group per user and a umask of 002 a user's own folders are group-writable.
not_own_folder() {
  local d=$1 uid owner gid mode who others
  uid=$(id -u)
  if [ -L "$d" ]; then
    owner=$(stat -c %u -- "$d" 2>/dev/null) || owner=""
    if [ "$owner" != "$uid" ] && [ "$owner" != 0 ]; then
      echo "it is a link of user $(id -nu "$owner" 2>/dev/null || echo "$owner")"
      return 1
    fi
  fi
  if [ ! -d "$d" ]; then
    echo "it is not a folder"
    return 1
  fi
  read -r owner gid mode < <(stat -L -c '%u %g %a' -- "$d" 2>/dev/null) || true
  if [ -z "${mode:-}" ]; then
    echo "it cannot be read"
    return 1
  fi
  if [ "$owner" != "$uid" ]; then
    echo "it belongs to user $(id -nu "$owner" 2>/dev/null || echo "$owner"), not to $(id -nu)"
    return 1
  fi
  mode=$((8#$mode))
  if (( mode & 8#002 )); then
    echo "any user may write it (mode $(printf '%o' $((mode & 8#7777))))"
    return 1
  fi
  if (( mode & 8#020 )); then
    # Members named in the group's entry, and users whose primary group it is.
    others=$( { getent group "$gid" | cut -d: -f4 | tr ',' '\n'
                getent passwd | awk -F: -v g="$gid" '$4 == g {print $1}'; } 2>/dev/null |
              while read -r who; do
                [ -n "$who" ] || continue
                who_uid=$(id -u "$who" 2>/dev/null) || continue
                [ "$who_uid" = "$uid" ] || [ "$who_uid" = 0 ] || echo "$who"
              done | LC_ALL=C sort -u | tr '\n' ' ')
    if [ -n "$others" ]; then
      echo "its group $(getent group "$gid" | cut -d: -f1 || echo "$gid") may write it and holds other users (${others% })"
      return 1
    fi
  fi
  return 0
}

# use_own_folder PROGRAM WHAT DIR HINT - makes DIR when missing (as the umask says, but
# writable by no other user), then stops the script (status 1), naming DIR, the reason and
# what to do (HINT: the variable that names another), unless DIR is the user's own. A build
# runs what its folder's cache names, and a folder another user may write could hold anything.
use_own_folder() {
  local why
  if [ ! -e "$3" ] && [ ! -L "$3" ]; then
    (umask "$(printf %o $(($(umask) | 022)))" && mkdir -p -- "$3")
  fi
  why=$(not_own_folder "$3") && return 0
  echo "$1: will not use $2 $3: $why; use a folder of your own that no other user may write ($4)" >&2
  exit 1
}

# run_python SCRIPT ARGS... - runs one of the project's Python scripts isolated (-I): no
# module comes from the current folder, PYTHONPATH or the user's site folder. The script's
# own folder (whole_file.py lies beside the converters) is put first on its module path, and
# the script sees its own name as argv[0], as when run directly.
run_python() {
  /usr/bin/python3 -I -c 'import os, runpy, sys
sys.argv = sys.argv[1:]
sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[0])))
runpy.run_path(sys.argv[0], run_name="__main__")' "$@"
}

# run_only_from_own STEP TOOL BIN - stops the step (status 1), naming TOOL, unless its folder
# BIN is the user's own: a program is never run from a folder another user may write.
run_only_from_own() {
  local why
  why=$(not_own_folder "$3") && return 0
  echo "$1: not running $2: its folder $3 is not the user's own: $why. A program is run only" \
       "from a folder of the user's own that no other user may write: make it so (chown, chmod" \
       "go-w) or name the bin folder of such a build with NV_BIN_DIR" >&2
  exit 1
}

# write_whole FILE - standard input to FILE, whole (tools/write_whole.py): FILE takes its name
# only when complete, and a link under its name is replaced, not written through.
write_whole() {
  /usr/bin/python3 -I "$(dirname "${BASH_SOURCE[0]}")/../tools/write_whole.py" "$1"
}
