#!/usr/bin/python3
"""eop_from_astropy.py EOP_OUT ETMUT_OUT [--series FILE] [--leap-seconds FILE]
writes the Earth-orientation file and the ET-UT table from the IERS EOP 14 C04 series that
Debian's python3-astropy bundles, a newer IERS series the user has (optional), and the
leap-second list of Debian's tzdata.

Inputs:
  astropy/utils/iers/data/eopc04_IAU2000.62-now   daily C04 values, 1962 to 2022-11-29
  /usr/share/zoneinfo/leap-seconds.list            TAI-UTC from 1972 on and the date to which
                                                   the list is valid (--leap-seconds: another
                                                   list in the same layout)
  --series FILE   a newer series downloaded from the IERS: the EOP C04 text series (the 14
                  or the 20 layout, one row per day at 0h UTC) or finals2000A / finals.all
                  (fixed columns; only the measured rows, flagged "I", are taken). It
                  replaces the bundled series over its span; it must start no later than
                  the day after the bundled series ends.
TAI-UTC before 1972 comes from erfa (python3-erfa), and every measured day is checked
against erfa.

EOP_OUT (read by eop_ini): header lines with the keys EOPLBL, EOPFNG, EOPUT1, EOPTYP,
EOPTIM, EOPTRF, EOPCRF, the marker line "EOP=", then one row per day:
  MJD (0h UTC), pole x (mas), pole y (mas), TAI-UT1 (s), TAI-UTC (s), 0, 0.
UT1 is written as the series gives it, with its short-period tides (EOPUT1 = 'UT1').
The series' celestial-pole offsets dX, dY are relative to the IAU 2000A nutation, not to
the IAU 1980 theory the programs use, so the nutation corrections are written as zeros.
After the last measured day the rows go on to the day after the leap-second list's
expiry, so that times up to the expiry interpolate: TAI-UTC from the list (exact),
TAI-UT1 and the pole held at their last measured values (UT1-UTC held, across any leap
second the list announces). The reader takes a "$" as the start of a comment, so each
such row ends in "$ extrapolated", and a comment line of the header says from which day
they start.

ETMUT_OUT (read by etmini): at most 40 rows (I4,2I2,A6) of year, month, day and
ET - UT = 32.184 s + (TAI - UTC) - (UT1 - UTC), each holding from its date to the next
row's; the last row's interval ends at a stopping row whose value field is " ?????".
Rows start on 1 January or 1 July; consecutive half-years of measured values are merged
while the spread of the daily values stays within a tolerance, the smallest that fits 40
rows. Each value is the midpoint of its interval's range. When the leap-second list
announces no leap second after the last measured day, the last interval is held to the
list's expiry: TAI - UTC stays constant until then, and UT1 - UTC within 0.9 s. It is
the fallback for times the Earth-orientation rows do not cover.

The arithmetic on the series' values is decimal, so the rows carry the published digits.
Prints the leap-second list used, the date to which it is valid and the first
extrapolated day.
"""
import datetime
import os
import sys
import warnings
from decimal import Decimal, InvalidOperation

import astropy
import erfa

DATA = os.path.join(os.path.dirname(astropy.__file__), "utils", "iers", "data")
C04 = os.path.join(DATA, "eopc04_IAU2000.62-now")
TZ_LEAP = "/usr/share/zoneinfo/leap-seconds.list"
NTP_EPOCH_MJD = 15020           # 1900-01-01
MJD_1972 = 41317
MAX_ETUT_ROWS = 40
MAX_LINE = 128                  # characters of an eop.dat line that eop_ini reads
TT_MINUS_TAI = Decimal("32.184")
EXTRAPOLATED = "$ extrapolated"


def fail(text):
    sys.stderr.write("eop_from_astropy: " + text + "\n")
    sys.exit(1)


def ymd_of_mjd(mjd):
    d = datetime.date(1858, 11, 17) + datetime.timedelta(days=mjd)
    return d.year, d.month, d.day


def mjd_of_ymd(year, month, day):
    return (datetime.date(year, month, day) - datetime.date(1858, 11, 17)).days


def iso(mjd):
    return "%04d-%02d-%02d" % ymd_of_mjd(mjd)


class LeapList:
    """The IETF leap-second list (tzdata's leap-seconds.list): steps [(mjd, tai_utc)]
    and the MJD of its expiry ("#@" line)."""

    def __init__(self, path):
        self.path = path
        self.steps = []
        self.expiry = None
        try:
            f = open(path)
        except OSError as e:
            fail("%s: %s (package tzdata)" % (path, e.strerror))
        with f:
            for number, line in enumerate(f, 1):
                if line.startswith("#@"):
                    self.expiry = NTP_EPOCH_MJD + int(line.split()[1]) // 86400
                elif line.strip() and not line.startswith("#"):
                    parts = line.split()
                    try:
                        self.steps.append((NTP_EPOCH_MJD + int(parts[0]) // 86400,
                                           Decimal(int(parts[1]))))
                    except (ValueError, IndexError):
                        fail("%s line %d: not a leap-second row: %r" % (path, number, line))
        if not self.steps or self.steps[0][0] != MJD_1972 or self.expiry is None:
            fail("%s: expected leap-second rows from 1972-01-01 and an expiry line (#@)" % path)

    def tai_utc(self, mjd):
        value = None
        for start, v in self.steps:
            if mjd >= start:
                value = v
        return value


def tai_minus_utc(mjd, leaps):
    """TAI - UTC at 0h UTC of a measured day: the leap-second list from 1972, erfa's drift
    relations before; from 1972 the two must agree."""
    year, month, day = ymd_of_mjd(mjd)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")   # erfa's "dubious year" for years after its release
        erfa_value = Decimal(repr(float(erfa.dat(year, month, day, 0.0))))
    if mjd < MJD_1972:
        return erfa_value.quantize(Decimal("1e-10"))
    value = leaps.tai_utc(mjd)
    if abs(value - erfa_value) > Decimal("1e-9"):
        fail("TAI-UTC at MJD %d: leap-second list %s, erfa %s" % (mjd, value, erfa_value))
    return value


def decimal_of(text, path, number, what):
    try:
        return Decimal(text)
    except InvalidOperation:
        fail("%s line %d: %s %r is not a number" % (path, number, what, text))


def read_c04(path):
    """Rows [(mjd, x_arcsec, y_arcsec, ut1_utc)] of an EOP C04 text series: the 14 layout
    (year, month, day, MJD, x, y, UT1-UTC, ...) or the 20 layout (year, month, day, hour,
    MJD, x, y, UT1-UTC, ...). Lines that do not start with a four-digit year are header."""
    rows = []
    layout = None
    with open(path, errors="replace") as f:
        for number, line in enumerate(f, 1):
            parts = line.split()
            if not parts or len(parts[0]) != 4 or not parts[0].isdigit():
                continue
            if layout is None:
                # 20 layout: an hour, then the MJD with decimals; 14: the MJD as an integer.
                layout = 20 if len(parts) > 4 and parts[3].isdigit() and int(parts[3]) < 24 else 14
            first = 4 if layout == 14 else 5      # index of the MJD + 1: x
            if len(parts) < first + 3:
                fail("%s line %d: %d fields; an EOP %d C04 row has at least %d"
                     % (path, number, len(parts), layout, first + 3))
            try:
                year, month, day = (int(p) for p in parts[:3])
                if layout == 20 and int(parts[3]) != 0:
                    fail("%s line %d: hour %s; the series must be daily at 0h UTC"
                         % (path, number, parts[3]))
                mjd_text = parts[first - 1]
                mjd = decimal_of(mjd_text, path, number, "MJD")
                expected = mjd_of_ymd(year, month, day)
            except ValueError:
                fail("%s line %d: %r is not a date" % (path, number, " ".join(parts[:3])))
            if mjd != expected:
                fail("%s line %d: MJD %s is not the date %s" % (path, number, mjd_text,
                                                                 " ".join(parts[:3])))
            x, y, dut = (decimal_of(parts[first + i], path, number, name)
                         for i, name in enumerate(("x", "y", "UT1-UTC")))
            rows.append((int(mjd), x, y, dut, number))
    return check_daily(rows, path, "EOP C04")


def read_finals(path):
    """Rows of an IERS finals2000A / finals.all file, columns as the IERS documents them:
    8-15 MJD, 17 flag of the pole (I measured, P predicted), 19-27 x ("), 38-46 y ("),
    58 flag of UT1-UTC, 59-68 UT1-UTC (s). The measured rows are taken, up to the first
    predicted one."""
    rows = []
    with open(path, errors="replace") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line.strip():
                continue
            if len(line) < 68:
                fail("%s line %d: %d characters; a finals row has at least 68 (UT1-UTC in "
                     "columns 59-68)" % (path, number, len(line)))
            if line[16] != "I" or line[57] != "I":
                break                                 # predictions from here on
            mjd = decimal_of(line[7:15].strip(), path, number, "MJD (columns 8-15)")
            if mjd != mjd.to_integral_value():
                fail("%s line %d: MJD %s is not at 0h UTC" % (path, number, line[7:15].strip()))
            x = decimal_of(line[18:27].strip(), path, number, "x (columns 19-27)")
            y = decimal_of(line[37:46].strip(), path, number, "y (columns 38-46)")
            dut = decimal_of(line[58:68].strip(), path, number, "UT1-UTC (columns 59-68)")
            rows.append((int(mjd), x, y, dut, number))
    return check_daily(rows, path, "finals")


def check_daily(rows, path, kind):
    if not rows:
        fail("%s: no measured rows in the %s series" % (path, kind))
    for a, b in zip(rows, rows[1:]):
        if b[0] != a[0] + 1:
            fail("%s line %d: MJD %d does not follow %d" % (path, b[4], b[0], a[0]))
    return [r[:4] for r in rows]


def read_series(path):
    """A user's series: finals when its first data line has the MJD in columns 8-15 and a
    flag in column 17, EOP C04 otherwise."""
    if not os.path.isfile(path):
        fail("%s: no such file (the series to add)" % path)
    with open(path, errors="replace") as f:
        for line in f:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            head = line[7:15].strip()
            if line[16:17] in ("I", "P") and "." in head and head.replace(".", "").isdigit():
                return read_finals(path), "finals"
            break
    return read_c04(path), "C04"


def merge(bundled, series):
    """The bundled rows with the series' rows over the series' span."""
    if series[0][0] > bundled[-1][0] + 1:
        fail("the series starts on %s, after %s, the day after the bundled series ends: "
             "the days between would be missing" % (iso(series[0][0]), iso(bundled[-1][0] + 1)))
    first, last = series[0][0], series[-1][0]
    before = [r for r in bundled if r[0] < first]
    after = [r for r in bundled if r[0] > last]
    return before + series + after


def write_eop(path, rows, leaps, sources, stamp):
    """Measured rows, then rows held from the last one to the day after the list's expiry."""
    first, last = rows[0][0], rows[-1][0]
    end = leaps.expiry + 1
    last_tai_ut1 = tai_minus_utc(last, leaps) - rows[-1][3]
    lines = ["$ Earth orientation, daily, from:"]
    lines += [("$   " + s)[:MAX_LINE] for s in sources.split("; ")]
    lines += [
        ("$ TAI-UTC from %s (erfa before 1972)." % leaps.path)[:MAX_LINE],
        "$ Rows: MJD (0h UTC), pole x, y (mas), TAI-UT1 (s, with tides), TAI-UTC (s),",
        "$ nutation corrections dpsi, deps (mas). The series' pole offsets are relative to the",
        "$ IAU 2000A nutation, not to IAU 1980: the corrections are written as zeros.",
    ]
    if end > last:
        lines += [
            "$ Extrapolated from MJD %d (%s) on, rows marked '%s': TAI-UTC from the"
            % (last + 1, iso(last + 1), EXTRAPOLATED),
            "$ leap-second list, valid to %s; TAI-UT1 and the pole held at their values of %s."
            % (iso(leaps.expiry), iso(last)),
        ]
    label = "EOP measured %s to %s" % (iso(first), iso(last))
    if end > last:
        label += ", extrapolated to %s" % iso(leaps.expiry)
    lines += [
        "EOPLBL = '%s'" % label,
        "EOPFNG = '%s'" % sources[:80],
        "EOPUT1 = 'UT1'",
        "EOPTYP = 'C04'",
        "EOPTIM = '%s'" % stamp.strftime("%Y-%m-%d %H:%M:%S UTC"),
        "EOPTRF = 'ITRF14'",
        "EOPCRF = 'ICRF2'",
        "EOP=",
    ]
    for mjd, x, y, dut in rows:
        tai_utc = tai_minus_utc(mjd, leaps)
        lines.append("%d %s %s %s %s 0 0" % (mjd, x * 1000, y * 1000, tai_utc - dut, tai_utc))
    x, y = rows[-1][1], rows[-1][2]
    for mjd in range(last + 1, end + 1):
        lines.append("%d %s %s %s %s 0 0 %s" % (mjd, x * 1000, y * 1000, last_tai_ut1,
                                                leaps.tai_utc(mjd), EXTRAPOLATED))
    for line in lines:
        if len(line) > MAX_LINE:
            fail("line longer than %d characters: %r" % (MAX_LINE, line))
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, path)
    return last + 1 if end > last else None


def half_year_starts(rows):
    """Indices of the rows dated 1 January or 1 July from 1972 on."""
    out = []
    for i, r in enumerate(rows):
        year, month, day = ymd_of_mjd(r[0])
        if r[0] >= MJD_1972 and day == 1 and month in (1, 7):
            out.append(i)
    return out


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


def write_etmut(path, rows, leaps):
    values = [float(TT_MINUS_TAI + tai_minus_utc(mjd, leaps) - dut) for mjd, _, _, dut in rows]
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
        lines.append("%4d%2d%2d%6.2f" % (ymd_of_mjd(rows[first][0]) + (value,)))
    stop = rows[end][0]
    if leaps.steps[-1][0] <= stop < leaps.expiry:
        stop = leaps.expiry
    lines.append("%4d%2d%2d ?????" % ymd_of_mjd(stop))
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, path)
    print("etmut.dat: %d rows to %s, largest error %.3f s" % (len(best), iso(stop), hi_tol))


def main():
    args = sys.argv[1:]
    options = {"--series": None, "--leap-seconds": TZ_LEAP}
    outputs = []
    while args:
        a = args.pop(0)
        if a in options:
            if not args:
                fail("%s needs a file name" % a)
            options[a] = args.pop(0)
        else:
            outputs.append(a)
    if len(outputs) != 2:
        fail("usage: eop_from_astropy.py EOP_OUT ETMUT_OUT [--series FILE] [--leap-seconds FILE]")
    if not os.path.isfile(C04):
        fail("%s not found (package python3-astropy)" % C04)
    leaps = LeapList(options["--leap-seconds"])
    bundled = read_c04(C04)
    if len(bundled) < 1000:
        fail("%s: only %d data rows" % (C04, len(bundled)))
    sources = "IERS EOP 14 C04 of python3-astropy %s to %s" % (astropy.__version__,
                                                             iso(bundled[-1][0]))
    stamp = datetime.datetime.fromtimestamp(os.path.getmtime(C04), datetime.timezone.utc)
    rows = bundled
    if options["--series"]:
        series, kind = read_series(options["--series"])
        rows = merge(bundled, series)
        sources += "; %s %s to %s" % (os.path.basename(options["--series"]), iso(series[0][0]),
                                      iso(series[-1][0]))
        stamp = datetime.datetime.fromtimestamp(os.path.getmtime(options["--series"]),
                                                datetime.timezone.utc)
        print("eop.dat: %s series %s, %s to %s, replaces the bundled rows over its span"
              % (kind, options["--series"], iso(series[0][0]), iso(series[-1][0])))
    if rows[-1][0] > leaps.expiry:
        print("eop.dat: measured rows after %s dropped: the leap-second list is valid to "
              "that date only" % iso(leaps.expiry))
        rows = [r for r in rows if r[0] <= leaps.expiry]
    print("leap-second list: %s, valid to %s" % (leaps.path, iso(leaps.expiry)))
    first_extrapolated = write_eop(outputs[0], rows, leaps, sources, stamp)
    if first_extrapolated is not None:
        print("eop.dat: measured to %s, extrapolated from %s to %s"
              % (iso(rows[-1][0]), iso(first_extrapolated), iso(leaps.expiry)))
    write_etmut(outputs[1], rows, leaps)


if __name__ == "__main__":
    main()
