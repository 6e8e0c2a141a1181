#!/usr/bin/env bash
# 30-eop.sh DIR ROOT - writes DIR/eop.dat (Earth orientation) and DIR/etmut.dat (ET - UT
# table) from the IERS EOP 14 C04 series of Debian's python3-astropy and the leap-second
# list of Debian's tzdata, brought first to the newest version the package sources offer.
# QIRD_EOP_SERIES may name a newer IERS series the user has downloaded (the EOP C04 text
# series, or finals2000A / finals.all); it replaces the bundled series over its span.
# Keeps existing files that were made from the same inputs.
set -euo pipefail
dir=$1
root=$2
tool=$root/tools/eop_from_astropy.py
leap=/usr/share/zoneinfo/leap-seconds.list
series=${QIRD_EOP_SERIES:-}
mkdir -p "$dir"

# The newest tzdata: an installed older version is upgraded. Without the package
# sources (offline) the installed list is used, and said so.
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if $sudo apt-get update -qq >/dev/null 2>&1; then
  installed=$(dpkg-query -W -f='${Version}' tzdata 2>/dev/null || true)
  candidate=$(apt-cache policy tzdata | awk '/Candidate:/ {print $2}')
  if [ -n "$candidate" ] && [ "$candidate" != "(none)" ] && [ "$candidate" != "$installed" ]; then
    echo "30-eop: tzdata ${installed:-not installed} -> $candidate (leap-second list)"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq tzdata >/dev/null
  fi
else
  echo "30-eop: package sources not reachable; using the installed tzdata" >&2
fi
tz_version=$(dpkg-query -W -f='${Version}' tzdata 2>/dev/null || echo unknown)

data=$(/usr/bin/python3 -c 'import astropy, os; print(os.path.join(os.path.dirname(astropy.__file__), "utils", "iers", "data"))' 2>/dev/null) || {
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
if [ -n "$series" ] && [ ! -f "$series" ]; then
  echo "30-eop: QIRD_EOP_SERIES=$series: no such file" >&2
  exit 1
fi

# What the files are made from: remade when any of it changes.
inputs() {
  local f
  for f in "$tool" "$c04" "$leap" ${series:+"$series"}; do
    printf '%s %s\n' "$(readlink -f "$f")" "$(stat -c '%s %Y' "$f")"
  done
}
stamp=$dir/.eop-inputs
if [ -s "$dir/eop.dat" ] && [ -s "$dir/etmut.dat" ] && [ -f "$stamp" ] && [ "$(inputs)" = "$(cat "$stamp")" ]; then
  echo "eop.dat, etmut.dat: up to date ($(sed -n "s/^EOPLBL = '\(.*\)'/\1/p" "$dir/eop.dat"))"
  exit 0
fi
echo "leap-second list of tzdata $tz_version"
/usr/bin/python3 "$tool" "$dir/eop.dat" "$dir/etmut.dat" ${series:+--series "$series"}
inputs > "$stamp"
echo "eop.dat, etmut.dat: written"
