#!/usr/bin/env bash
# 30-eop.sh DIR ROOT - writes DIR/eop.dat (Earth orientation) and DIR/etmut.dat (ET - UT
# table) from the IERS EOP 14 C04 series of Debian's python3-astropy and the leap-second
# list of Debian's tzdata.
#
# The series: QIRD_EOP_SERIES may name a newer IERS series the user has downloaded (the EOP
# C04 text series, or finals2000A / finals.all); it replaces the bundled series over its
# span. The folder remembers the series it was made with (DIR/.eop-series) and keeps using
# it when the variable is not set; QIRD_EOP_SERIES=bundled returns to the bundled series.
# Only a data folder of the user's own (it and every folder above it owned by root or the
# user, writable by no other user: deps.sh, is_users_own) does:
# in another, whose .eop-series anyone who may write it could have put there, that file is
# neither read, written nor removed, and the step says so.
#
# The leap-second list: when the files are to be made, or the installed list expires within
# 30 days, tzdata is first brought to the newest version the package sources offer. When
# the sources cannot be reached or the newer version cannot be installed, the installed list
# is used and the step says so (and, when that list has expired, that the programs will
# refuse times after it). Up-to-date files with a list far from its expiry are kept
# without asking the package sources. While another package run holds the package lock,
# the step waits for it, at most NV_APT_LOCK_WAIT seconds (default 600).
#
# Keeps existing files that were made from the same inputs. Always says which series and
# which list (and its expiry) the files hold. Its own small files (.eop-inputs, .eop-series)
# are written whole (tools/write_whole.py --own): a link under their names is replaced, not
# written through, and they are made writable by no other user, whatever the umask and the
# folder's default ACL. They are read back only while they are regular files of the user's
# that no other user may write: otherwise the files are made anew, and a series named in
# .eop-series is not believed (each said so). Python runs with -I: the current folder is not
# searched for modules.
set -euo pipefail
# apt_run: the package tools under the C locale, waiting while another run holds their lock;
# use_project_folder, use_data_folder, is_users_own: the checks of the folders; write_own,
# read_own: the step's own files, written whole and read back only while no other user may
# write them.
. "$(dirname -- "$0")/../deps.sh"
# The project's folder and the data folder are used by the real paths their checks walked.
use_project_folder 30-eop "$2"
root=$OWN_PATH
use_data_folder 30-eop "$1"
dir=$OWN_PATH
tool=$root/tools/eop_from_astropy.py
leap=/usr/share/zoneinfo/leap-seconds.list
stamp=$dir/.eop-inputs
remembered=$dir/.eop-series
near_expiry_days=30
refuse_folder_at 30-eop "$dir/eop.dat" "$dir/etmut.dat"
# Only a data folder of the user's own keeps the series (trust does not count: a folder
# another user may write could hold anything under the name .eop-series).
own=1
own_why=""
is_users_own folder "$dir" || { own=0; own_why=$OWN_WHY; }
# Whether .eop-series may be rewritten or removed: not when it is there but not believed.
keep_remembered=0

# Which series: named (remembered once the files are made), asked back to the bundled one,
# or the one the folder was made with.
series=""
case "${QIRD_EOP_SERIES:-}" in
  "")
    if [ "$own" = 0 ]; then
      if [ -e "$remembered" ] || [ -L "$remembered" ]; then
        echo "30-eop: $remembered is ignored: the data folder is not the user's own ($own_why);" \
             "using the bundled series (QIRD_EOP_SERIES=FILE names another)" >&2
      fi
    elif [ -e "$remembered" ] || [ -L "$remembered" ]; then
      # Believed only while no other user may have written it.
      if ! read_own "$remembered"; then
        echo "30-eop: $remembered is not believed: $OWN_WHY; using the bundled series" \
             "(QIRD_EOP_SERIES=FILE names another, and is remembered in its place)" >&2
        keep_remembered=1
      fi
      series=$OWN_TEXT
      if [ -n "$series" ] && [ ! -f "$series" ]; then
        echo "30-eop: $series, the series this folder was made with ($remembered), is gone:" \
             "name it again (QIRD_EOP_SERIES=FILE) or ask for the bundled series" \
             "(QIRD_EOP_SERIES=bundled)" >&2
        exit 1
      fi
    fi
    ;;
  bundled) ;;
  *)
    if [ ! -f "$QIRD_EOP_SERIES" ]; then
      echo "30-eop: QIRD_EOP_SERIES=$QIRD_EOP_SERIES: no such file" >&2
      exit 1
    fi
    # An absolute name, made once against the real current folder, links kept: remembered as
    # the user named it, so that a link the user points at a newer file is followed.
    series=$QIRD_EOP_SERIES
    [[ $series == /* ]] || series=$(pwd -P)/$series
    if [ "$own" = 0 ]; then
      echo "30-eop: the series is not remembered: the data folder is not the user's own" \
           "($own_why); later runs use the bundled series unless QIRD_EOP_SERIES names it again" >&2
    fi
    ;;
esac
# The series is read by the real path the walk hands back: no link of another user's on the
# way (is_users_own input).
series_real=""
if [ -n "$series" ]; then
  if ! is_users_own input "$series"; then
    echo "30-eop: will not read the series $series: $OWN_WHY $FOLDERS_DOC" >&2
    exit 1
  fi
  series_real=$OWN_PATH
fi
if [ -n "$series" ]; then
  series_text="the series $series (QIRD_EOP_SERIES=bundled returns to the bundled one)"
else
  series_text="the bundled series (IERS EOP 14 C04 of python3-astropy)"
fi

data=$(/usr/bin/python3 -I -B -c 'import astropy, os; print(os.path.join(os.path.dirname(astropy.__file__), "utils", "iers", "data"))' 2>/dev/null) || {
  echo "30-eop: python3-astropy not importable by /usr/bin/python3" >&2
  exit 1
}
c04=$data/eopc04_IAU2000.62-now
for f in "$c04" "$leap"; do
  if [ ! -f "$f" ]; then
    echo "30-eop: $f not found (packages python3-astropy, tzdata)" >&2
    exit 1
  fi
done

# Expiry of the installed list: the "#@" line, seconds from 1900 (NTP).
expiry_unix() {
  local ntp
  ntp=$(awk '$1 == "#@" {print $2; exit}' "$leap")
  [ -n "$ntp" ] || ntp=0
  echo $((ntp - 2208988800))
}
list_text() {
  local version unix
  version=$(LC_ALL=C dpkg-query -W -f='${Version}' tzdata 2>/dev/null || echo unknown)
  unix=$(expiry_unix)
  echo "leap-second list of tzdata $version ($leap), valid to $(date -u -d "@$unix" +%Y-%m-%d)"
}

# What the files are made from: remade when any of it changes.
inputs() {
  local f
  for f in "$tool" "$c04" "$leap" ${series_real:+"$series_real"}; do
    # Size and time of the file itself, through any link: a new file behind a link is read.
    printf '%s %s\n' "$(readlink -f "$f")" "$(stat -L -c '%s %Y' "$f")"
  done
}
# The stamp is believed only while no other user may have written it; one that is there but
# not believed is said, once, as the files are then made anew.
stamp_said=0
up_to_date() {
  [ -s "$dir/eop.dat" ] && [ -s "$dir/etmut.dat" ] || return 1
  if ! read_own "$stamp"; then
    if [ "$stamp_said" = 0 ] && { [ -e "$stamp" ] || [ -L "$stamp" ]; }; then
      echo "30-eop: $stamp is not believed: $OWN_WHY; eop.dat and etmut.dat are made anew" >&2
      stamp_said=1
    fi
    return 1
  fi
  [ "$(inputs)" = "$OWN_TEXT" ]
}
# Only in a folder of the user's own (above); a file that already names the series, and may
# be believed, is kept; one not believed is left as it was, unless a series was named.
remember() {
  [ "$own" = 1 ] || return 0
  if [ -z "$series" ]; then
    [ "$keep_remembered" = 1 ] || rm -f -- "$remembered"
  elif ! read_own "$remembered" || [ "$OWN_TEXT" != "$series" ]; then
    printf '%s\n' "$series" | write_own "$remembered"
  fi
}
report_kept() {
  echo "eop.dat, etmut.dat: up to date ($(sed -n "s/^EOPLBL = '\(.*\)'/\1/p" "$dir/eop.dat"))"
  echo "eop.dat: from $series_text"
  echo "$(list_text)"
}

# The newest tzdata the package sources offer. Never stops the step: without the sources,
# or when the newer version cannot be installed, the installed list is used and said so.
update_tzdata() {
  local log st=0 unreachable=0 installed candidate
  apt_run apt-get update -qq || st=$?
  log=$APT_OUT
  if [ "$APT_NOROOT" = 1 ]; then
    echo "30-eop: could not update: $log; using the installed list" >&2
    return
  fi
  if [ "$APT_LOCKED" = 1 ]; then
    echo "30-eop: could not update: another package run still holds the package lock" \
         "($(grep -m1 -E '^(W|E):' <<<"$log" || true)); using the installed list" >&2
    return
  fi
  # apt-get update exits 0 when sources cannot be reached: it only warns.
  if [ "$st" -ne 0 ] || grep -qE '^(W: Failed to fetch|W: Some index files failed|E: |Err:)' <<<"$log"; then
    unreachable=1
  fi
  installed=$(LC_ALL=C dpkg-query -W -f='${Version}' tzdata 2>/dev/null || true)
  candidate=$(LC_ALL=C apt-cache policy tzdata 2>/dev/null | awk '$1 == "Candidate:" {print $2}' || true)
  if [ -n "$candidate" ] && [ "$candidate" != "(none)" ] && [ -n "$installed" ] \
     && LC_ALL=C dpkg --compare-versions "$candidate" gt "$installed"; then
    st=0
    apt_run apt-get install -y -qq tzdata || st=$?
    log=$APT_OUT
    if [ "$st" -eq 0 ]; then
      echo "30-eop: tzdata $installed -> $candidate (leap-second list)"
    elif [ "$APT_LOCKED" = 1 ]; then
      echo "30-eop: could not update: tzdata $candidate could not be installed: another package run" \
           "still holds the package lock ($(grep -m1 -E '^(W|E):' <<<"$log" || true)); using the installed list" >&2
    else
      echo "30-eop: could not update: tzdata $candidate could not be installed (apt-get install" \
           "exit status $st: $(grep -m1 -E '^(E|W):' <<<"$log" || true)); using the installed list" >&2
    fi
  elif [ "$unreachable" = 1 ]; then
    echo "30-eop: could not update: the package sources cannot be reached" \
         "($(grep -m1 -E '^(W|E|Err):' <<<"$log" || echo "apt-get update exit status $st"));" \
         "using the installed list" >&2
  fi
}

now=$(date -u +%s)
near=0
if [ $(( $(expiry_unix) - now )) -lt $((near_expiry_days * 86400)) ]; then near=1; fi
if up_to_date && [ "$near" = 0 ]; then
  remember
  report_kept
  exit 0
fi
expired() { [ "$(expiry_unix)" -lt "$now" ]; }
if [ "$near" = 1 ]; then
  if expired; then
    echo "30-eop: the installed $(list_text), has expired: looking for a newer one"
  else
    echo "30-eop: the installed $(list_text): looking for a newer one"
  fi
fi
update_tzdata
# Still expired: the files cover times to the expiry only, and the programs refuse later ones.
if expired; then
  unix=$(expiry_unix)
  echo "30-eop: the leap-second list has expired: it was valid to $(date -u -d "@$unix" +%Y-%m-%d);" \
       "the programs will refuse later times (a newer tzdata brings a newer list)" >&2
fi
if up_to_date; then
  remember
  report_kept
  exit 0
fi
echo "eop.dat: from $series_text"
echo "$(list_text)"
# Isolated: no module comes from the current folder (run_python).
run_python "$tool" "$dir/eop.dat" "$dir/etmut.dat" ${series_real:+--series "$series_real"}
made_from=$(inputs)
printf '%s\n' "$made_from" | write_own "$stamp"
remember
echo "eop.dat, etmut.dat: written"
