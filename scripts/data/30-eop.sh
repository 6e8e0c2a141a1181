#!/usr/bin/env bash
# 30-eop.sh DIR ROOT - writes DIR/eop.dat (Earth orientation) and DIR/etmut.dat (ET - UT
# table) from the IERS EOP 14 C04 series and leap-second table of Debian's python3-astropy.
# Keeps existing files that are newer than the inputs and the extractor.
set -euo pipefail
dir=$1
root=$2
tool=$root/tools/eop_from_astropy.py
mkdir -p "$dir"
data=$(/usr/bin/python3 -c 'import astropy, os; print(os.path.join(os.path.dirname(astropy.__file__), "utils", "iers", "data"))' 2>/dev/null) || {
  echo "30-eop: python3-astropy not importable by /usr/bin/python3" >&2
  exit 1
}
c04=$data/eopc04_IAU2000.62-now
leap=$data/Leap_Second.dat
for f in "$c04" "$leap"; do
  if [ ! -f "$f" ]; then
    echo "30-eop: $f not found (package python3-astropy)" >&2
    exit 1
  fi
done
up_to_date() {
  [ -s "$1" ] && [ "$1" -nt "$c04" ] && [ "$1" -nt "$leap" ] && [ "$1" -nt "$tool" ]
}
if up_to_date "$dir/eop.dat" && up_to_date "$dir/etmut.dat"; then
  echo "eop.dat, etmut.dat: up to date"
  exit 0
fi
/usr/bin/python3 "$tool" "$dir/eop.dat" "$dir/etmut.dat"
echo "eop.dat, etmut.dat: written"
