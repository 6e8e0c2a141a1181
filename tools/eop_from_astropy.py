#!/usr/bin/python3
"""eop_from_astropy.py EOP_OUT ETMUT_OUT - writes the Earth-orientation file and the
ET-UT table from the IERS EOP 14 C04 series that Debian's python3-astropy bundles.

Inputs (package python3-astropy, and python3-erfa for TAI-UTC before 1972):
  astropy/utils/iers/data/eopc04_IAU2000.62-now   daily C04 values from 1962
  astropy/utils/iers/data/Leap_Second.dat         TAI-UTC from 1972 on

EOP_OUT (read by eop_ini): header lines with the keys EOPLBL, EOPFNG, EOPUT1, EOPTYP,
EOPTIM, EOPTRF, EOPCRF, the marker line "EOP=", then one row per day:
  MJD (0h UTC), pole x (mas), pole y (mas), TAI-UT1 (s), TAI-UTC (s), 0, 0.
UT1 is written as C04 gives it, with its short-period tides (EOPUT1 = 'UT1').
C04's celestial-pole offsets dX, dY are relative to the IAU 2000A nutation, not to the
IAU 1980 theory the programs use, so the nutation corrections are written as zeros.

ETMUT_OUT (read by etmini): at most 40 rows (I4,2I2,A6) of year, month, day and
ET - UT = 32.184 s + (TAI - UTC) - (UT1 - UTC), each holding from its date to the next
row's; the last row's interval ends at a stopping row whose value field is " ?????".
Rows start on 1 January or 1 July; consecutive half-years are merged while the
spread of the daily values stays within a tolerance, the smallest that fits 40 rows.
Each value is the midpoint of its interval's range. When the newer leap-second list of
Debian's tzdata (/usr/share/zoneinfo/leap-seconds.list) announces no leap second after the
last C04 day, the last interval is held to that list's expiry date: TAI - UTC is known to
stay constant until then, and UT1 - UTC stays within 0.9 s, so that times after the C04
series still get ET - UT (within about a second) instead of no value at all.

The arithmetic on the C04 values is decimal, so the rows carry the published digits.
"""
import datetime
import os
import sys
from decimal import Decimal

import astropy
import erfa

DATA = os.path.join(os.path.dirname(astropy.__file__), "utils", "iers", "data")
C04 = os.path.join(DATA, "eopc04_IAU2000.62-now")
LEAP = os.path.join(DATA, "Leap_Second.dat")
TZ_LEAP = "/usr/share/zoneinfo/leap-seconds.list"
NTP_EPOCH_MJD = 15020           # 1900-01-01
MAX_ETUT_ROWS = 40
TT_MINUS_TAI = Decimal("32.184")


def fail(text):
    sys.stderr.write("eop_from_astropy: " + text + "\n")
    sys.exit(1)


def read_leap_seconds():
    """[(mjd, tai_utc)] from Leap_Second.dat, in increasing order."""
    steps = []
    with open(LEAP) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            parts = line.split()
            steps.append((int(Decimal(parts[0])), Decimal(parts[4])))
    if not steps or steps[0][0] != 41317:
        fail("%s: expected the first leap-second row at MJD 41317" % LEAP)
    return steps


def tai_minus_utc(year, month, day, mjd, steps):
    """TAI - UTC at 0h UTC: the leap-second table from 1972, erfa's drift relations before."""
    erfa_value = Decimal(repr(float(erfa.dat(year, month, day, 0.0))))
    if mjd < 41317:
        return erfa_value.quantize(Decimal("1e-10"))
    value = None
    for start, v in steps:
        if mjd >= start:
            value = v
    if abs(value - erfa_value) > Decimal("1e-9"):
        fail("TAI-UTC at MJD %d: leap-second file %s, erfa %s" % (mjd, value, erfa_value))
    return value


def read_c04():
    """[(year, month, day, mjd, x_arcsec, y_arcsec, ut1_utc)] as decimal texts."""
    rows = []
    with open(C04) as f:
        for number, line in enumerate(f, 1):
            parts = line.split()
            if len(parts) < 7 or not parts[0].isdigit() or len(parts[0]) != 4:
                continue
            try:
                year, month, day, mjd = (int(p) for p in parts[:4])
                x, y, dut = (Decimal(p) for p in parts[4:7])
            except ValueError:
                fail("%s line %d: not a data row: %r" % (C04, number, line))
            if rows and mjd != rows[-1][3] + 1:
                fail("%s line %d: MJD %d does not follow %d" % (C04, number, mjd, rows[-1][3]))
            rows.append((year, month, day, mjd, x, y, dut))
    if len(rows) < 1000:
        fail("%s: only %d data rows" % (C04, len(rows)))
    return rows


def write_eop(path, rows, steps):
    first, last = rows[0], rows[-1]
    stamp = datetime.datetime.fromtimestamp(os.path.getmtime(C04), datetime.timezone.utc)
    lines = [
        "$ Earth orientation, daily, from the IERS EOP 14 C04 series bundled with",
        "$ Debian's python3-astropy; TAI-UTC from its Leap_Second.dat (erfa before 1972).",
        "$ Rows: MJD (0h UTC), pole x, y (mas), TAI-UT1 (s, with tides), TAI-UTC (s),",
        "$ nutation corrections dpsi, deps (mas). C04's pole offsets are relative to the",
        "$ IAU 2000A nutation, not to IAU 1980: the corrections are written as zeros.",
        "EOPLBL = 'IERS EOP 14 C04 %04d-%02d-%02d to %04d-%02d-%02d'"
        % (first[0], first[1], first[2], last[0], last[1], last[2]),
        "EOPFNG = 'eopc04_IAU2000.62-now and Leap_Second.dat (python3-astropy %s)'"
        % astropy.__version__,
        "EOPUT1 = 'UT1'",
        "EOPTYP = 'C04'",
        "EOPTIM = '%s'" % stamp.strftime("%Y-%m-%d %H:%M:%S UTC"),
        "EOPTRF = 'ITRF14'",
        "EOPCRF = 'ICRF2'",
        "EOP=",
    ]
    for year, month, day, mjd, x, y, dut in rows:
        tai_utc = tai_minus_utc(year, month, day, mjd, steps)
        lines.append("%d %s %s %s %s 0 0" % (mjd, x * 1000, y * 1000, tai_utc - dut, tai_utc))
    for line in lines:
        if len(line) > 128:
            fail("line longer than 128 characters: %r" % line)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, path)


def half_year_starts(rows):
    """Indices of the rows dated 1 January or 1 July from 1972 on."""
    return [i for i, r in enumerate(rows)
            if r[3] >= 41317 and r[2] == 1 and r[1] in (1, 7)]


def segments(values, starts, end, tol):
    """Greedy merge of half-years: [(first index, end index, value)] or None past 40."""
    out = []
    k = 0
    while k < len(starts):
        lo = hi = None
        j = k
        while j < len(starts):
            stop = starts[j + 1] if j + 1 < len(starts) else end
            chunk = values[starts[j]:stop]
            nlo = min(chunk) if lo is None else min(lo, min(chunk))
            nhi = max(chunk) if hi is None else max(hi, max(chunk))
            if j > k and nhi - nlo > 2 * tol:
                break
            lo, hi = nlo, nhi
            j += 1
        stop = starts[j] if j < len(starts) else end
        out.append((starts[k], stop, (lo + hi) / 2))
        if len(out) > MAX_ETUT_ROWS:
            return None
        k = j
    return out


def tz_leap_expiry():
    """(MJD of the last leap second, MJD of the expiry) of tzdata's list, or None."""
    if not os.path.isfile(TZ_LEAP):
        return None
    last = expiry = None
    with open(TZ_LEAP) as f:
        for line in f:
            if line.startswith("#@"):
                expiry = NTP_EPOCH_MJD + int(line.split()[1]) // 86400
            elif line.strip() and not line.startswith("#"):
                last = NTP_EPOCH_MJD + int(line.split()[0]) // 86400
    if last is None or expiry is None:
        return None
    return last, expiry


def ymd_of_mjd(mjd):
    d = datetime.date(1858, 11, 17) + datetime.timedelta(days=mjd)
    return d.year, d.month, d.day


def write_etmut(path, rows, steps):
    values = []
    for year, month, day, mjd, x, y, dut in rows:
        values.append(float(TT_MINUS_TAI + tai_minus_utc(year, month, day, mjd, steps) - dut))
    starts = half_year_starts(rows)
    end = len(rows) - 1            # the last day closes the last interval
    lo_tol, hi_tol = 0.0, 100.0
    best = segments(values, starts, end, hi_tol)
    for _ in range(60):
        mid = (lo_tol + hi_tol) / 2
        trial = segments(values, starts, end, mid)
        if trial is None:
            lo_tol = mid
        else:
            hi_tol, best = mid, trial
    lines = []
    for first, _, value in best:
        r = rows[first]
        lines.append("%4d%2d%2d%6.2f" % (r[0], r[1], r[2], value))
    stop = rows[end][:3]
    tz = tz_leap_expiry()
    if tz is not None and tz[0] <= rows[end][3] < tz[1]:
        stop = ymd_of_mjd(tz[1])
        sys.stderr.write("etmut.dat: last value held to %04d-%02d-%02d, the expiry of %s\n"
                         % (stop + (TZ_LEAP,)))
    lines.append("%4d%2d%2d ?????" % stop)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, path)
    sys.stderr.write("etmut.dat: %d rows, largest error %.3f s\n" % (len(best), hi_tol))


def main():
    if len(sys.argv) != 3:
        fail("usage: eop_from_astropy.py EOP_OUT ETMUT_OUT")
    for path in (C04, LEAP):
        if not os.path.isfile(path):
            fail("%s not found (package python3-astropy)" % path)
    steps = read_leap_seconds()
    rows = read_c04()
    write_eop(sys.argv[1], rows, steps)
    write_etmut(sys.argv[2], rows, steps)


if __name__ == "__main__":
    main()
