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

Every series is read by the columns of its layout, and a damaged one is refused with its
file, line and value: a field that is not a complete number (a line cut inside it), a date
that is not the row's MJD, a missing day, |UT1-UTC| of 0.9 s or more (UTC is kept within
it), a pole coordinate beyond 1 arcsec, or TAI-UT1 changing by more than 10 ms from one day
to the next (it changes by a few ms a day; leap seconds do not move it).

EOP_OUT (read by eop_ini): header lines with the keys EOPLBL, EOPFNG, EOPUT1, EOPTYP,
EOPTIM, EOPTRF, EOPCRF, the marker line "EOP=", then one row per day:
  MJD (0h UTC), pole x (mas), pole y (mas), TAI-UT1 (s), TAI-UTC (s), 0, 0.
UT1 is written as the series gives it, with its short-period tides (EOPUT1 = 'UT1').
The series' celestial-pole offsets dX, dY are relative to the IAU 2000A nutation, not to
the IAU 1980 theory the programs use, so the nutation corrections are written as zeros.
The rows go on to the day after the leap-second list's expiry, so that times up to the
expiry interpolate; measured rows after that day are dropped. After the last measured day
they take TAI-UTC from the list (exact) and hold TAI-UT1 and the pole at their last
measured values (UT1-UTC held, across any leap second the list announces). The reader
takes a "$" as the start of a comment, so each such row ends in "$ extrapolated", and a
comment line of the header says from which day they start. The label states the span:
"EOP measured A to B, extrapolated to C" (C the expiry), or "EOP measured A to C, nothing
extrapolated" when the measured rows reach the expiry; eop_ini refuses a file whose rows
end before it.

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
extrapolated day (or that nothing is extrapolated).
"""
import datetime
import os
import sys
import warnings
from decimal import Decimal, InvalidOperation

import astropy
import erfa

from whole_file import write_whole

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


_TAI_UTC = {}


def tai_minus_utc(mjd, leaps):
    """TAI - UTC at 0h UTC of a measured day: the leap-second list from 1972, erfa's drift
    relations before; from 1972 the two must agree."""
    if (mjd, leaps.path) not in _TAI_UTC:
        _TAI_UTC[(mjd, leaps.path)] = _tai_minus_utc(mjd, leaps)
    return _TAI_UTC[(mjd, leaps.path)]


def _tai_minus_utc(mjd, leaps):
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


def write_text(path, lines):
    """Writes the lines to path whole (whole_file). A failed write (a full disk) keeps the
    earlier file and names the file and the reason."""
    text = ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape")
    try:
        write_whole(path, [text])
    except OSError as e:
        fail("could not write %s: %s" % (path, e.strerror))


def field(line, first, last):
    """Columns first to last (from 1, inclusive) of a line."""
    return line[first - 1:last]


def fixed_number(line, first, last, decimals, path, number, what):
    """The number in columns first-last, written with the layout's number of decimals: a
    field that the line's end cuts, or with other digits, is not a complete number."""
    text = field(line, first, last).strip()
    where = "%s (columns %d-%d)" % (what, first, last)
    if len(line) < last:
        fail("%s line %d: %s %r is not a complete number: the line ends at column %d"
             % (path, number, where, text, len(line)))
    value = decimal_of(text, path, number, where)
    digits = text.lstrip("+-")
    point = digits.find(".")
    if point < 1 or len(digits) - point - 1 != decimals or not digits.replace(".", "", 1).isdigit():
        fail("%s line %d: %s %r is not a complete number (%d decimals)"
             % (path, number, where, text, decimals))
    return value


def fixed_int(line, first, last, path, number, what):
    text = field(line, first, last).strip()
    if not text.lstrip("+-").isdigit():
        fail("%s line %d: %s (columns %d-%d) %r is not a whole number"
             % (path, number, what, first, last, text))
    return int(text)


# Columns of the fields read from the EOP C04 layouts, as their FORMAT statements write them:
# 14: 3(I4),I7,2(F11.6),2(F12.7),...   20: 3(I4),I4,F10.2,2(F12.6),F12.7,...
# (name, first, last, decimals; None: an integer)
C04_COLUMNS = {
    14: [("year", 1, 4, None), ("month", 5, 8, None), ("day", 9, 12, None),
         ("MJD", 13, 19, None), ("x", 20, 30, 6), ("y", 31, 41, 6), ("UT1-UTC", 42, 53, 7)],
    20: [("year", 1, 4, None), ("month", 5, 8, None), ("day", 9, 12, None),
         ("hour", 13, 16, None), ("MJD", 17, 26, 2), ("x", 27, 38, 6), ("y", 39, 50, 6),
         ("UT1-UTC", 51, 62, 7)],
}


def read_c04(path):
    """Rows [(mjd, x_arcsec, y_arcsec, ut1_utc, path, line)] of an EOP C04 text series, read
    by the columns of its layout: the 14 layout (year, month, day, MJD, x, y, UT1-UTC, ...)
    or the 20 layout (year, month, day, hour, MJD, x, y, UT1-UTC, ...). Lines before the
    first that starts with a four-digit year are header; after it every line that is not
    blank is a row (a fragment of a cut row is refused, not taken as header)."""
    rows = []
    layout = None
    with open(path, errors="replace") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            parts = line.split()
            if not parts or len(parts[0]) != 4 or not parts[0].isdigit():
                if parts and rows:
                    fail("%s line %d: %r follows the rows but is not a row (year, month, day in "
                         "columns 1-12): a cut row?" % (path, number, line[:40]))
                continue
            if layout is None:
                # 20 layout: an hour, then the MJD with decimals; 14: the MJD as an integer.
                layout = 20 if len(parts) > 4 and parts[3].isdigit() and int(parts[3]) < 24 else 14
            values = {}
            for name, first, last, decimals in C04_COLUMNS[layout]:
                if decimals is None:
                    values[name] = fixed_int(line, first, last, path, number, name)
                else:
                    values[name] = fixed_number(line, first, last, decimals, path, number, name)
            if layout == 20 and values["hour"] != 0:
                fail("%s line %d: hour %d; the series must be daily at 0h UTC"
                     % (path, number, values["hour"]))
            mjd = values["MJD"]
            date = " ".join(field(line, 1, 12).split())
            try:
                expected = mjd_of_ymd(values["year"], values["month"], values["day"])
            except ValueError:
                fail("%s line %d: %r is not a date" % (path, number, date))
            if mjd != expected:
                fail("%s line %d: MJD %s is not the date %s" % (path, number, mjd, date))
            rows.append((int(mjd), values["x"], values["y"], values["UT1-UTC"], path, number))
    return check_daily(rows, path, "EOP C04")


def read_finals(path):
    """Rows of an IERS finals2000A / finals.all file, columns as the IERS documents them:
    1-6 date (year of the century, month, day), 8-15 MJD, 17 flag of the pole (I measured,
    P predicted), 19-27 x ("), 38-46 y ("), 58 flag of UT1-UTC, 59-68 UT1-UTC (s). The
    measured rows are taken, up to the first row where either flag is not I.

    The file holds the measured rows first, then the predictions (P), then rows of dates
    only (flags blank). Each flag column, once past I, stays past it: a later I means a
    damaged flag (a measured row flagged P or blank, or a prediction flagged I), and the
    file is refused naming both lines rather than losing the later measured rows."""
    rows = []
    ended = {}      # flag column -> (line, flag) where its measured rows end
    with open(path, errors="replace") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line.strip():
                continue
            flags = {column: field(line, column, column) for column in (17, 58)}
            for column, flag in flags.items():
                if flag not in ("I", "P", " ", ""):
                    fail("%s line %d: flag %r (column %d) is not I, P or blank"
                         % (path, number, flag, column))
                if flag == "I" and column in ended:
                    fail("%s line %d: flag I (measured) in column %d after line %d flagged %r: "
                         "measured rows come before the predictions, so a flag is damaged"
                         % (path, number, column, ended[column][0], ended[column][1]))
                if flag != "I" and column not in ended:
                    ended[column] = (number, flag)
            if ended:
                continue                              # predictions and dates from here on
            if len(line) < 68:
                fail("%s line %d: %d characters; a finals row has at least 68 (UT1-UTC in "
                     "columns 59-68)" % (path, number, len(line)))
            mjd = fixed_number(line, 8, 15, 2, path, number, "MJD")
            if mjd != mjd.to_integral_value():
                fail("%s line %d: MJD %s is not at 0h UTC" % (path, number, line[7:15].strip()))
            date = [fixed_int(line, first, first + 1, path, number, what)
                    for first, what in ((1, "year"), (3, "month"), (5, "day"))]
            year, month, day = ymd_of_mjd(int(mjd))
            if date != [year % 100, month, day]:
                fail("%s line %d: MJD %s is not the date %r (columns 1-6): it is %s"
                     % (path, number, line[7:15].strip(), line[0:6], iso(int(mjd))))
            x = fixed_number(line, 19, 27, 6, path, number, "x")
            y = fixed_number(line, 38, 46, 6, path, number, "y")
            dut = fixed_number(line, 59, 68, 7, path, number, "UT1-UTC")
            rows.append((int(mjd), x, y, dut, path, number))
    return check_daily(rows, path, "finals")


# Bounds of real values: UTC is kept within 0.9 s of UT1, the pole wanders within about
# 0.6 arcsec, and TAI - UT1 changes by a few milliseconds a day (leap seconds do not move it).
MAX_UT1_UTC = Decimal("0.9")      # s, refused from this on
MAX_POLE = Decimal("1")           # arcsec, refused beyond
MAX_DAILY_TAI_UT1 = Decimal("0.010")  # s, refused beyond


def check_daily(rows, path, kind):
    if not rows:
        fail("%s: no measured rows in the %s series" % (path, kind))
    for a, b in zip(rows, rows[1:]):
        if b[0] != a[0] + 1:
            fail("%s line %d: MJD %d does not follow %d" % (path, b[5], b[0], a[0]))
    for mjd, x, y, dut, _, number in rows:
        if abs(dut) >= MAX_UT1_UTC:
            fail("%s line %d: UT1-UTC %s s on %s; UTC is kept within %s s of UT1"
                 % (path, number, dut, iso(mjd), MAX_UT1_UTC))
        for name, value in (("x", x), ("y", y)):
            if abs(value) > MAX_POLE:
                fail("%s line %d: pole %s %s arcsec on %s; the pole stays within %s arcsec"
                     % (path, number, name, value, iso(mjd), MAX_POLE))
    return rows


def check_tai_ut1(rows, leaps):
    """TAI - UT1 from day to day over the rows taken (series joined): a change beyond
    MAX_DAILY_TAI_UT1 names the later row's file and line."""
    before = None
    for mjd, _, _, dut, path, number in rows:
        tai_ut1 = tai_minus_utc(mjd, leaps) - dut
        if before is not None and abs(tai_ut1 - before) > MAX_DAILY_TAI_UT1:
            fail("%s line %d: TAI-UT1 %s s on %s, %s s the day before: a change of %s s; it "
                 "changes by a few ms a day" % (path, number, tai_ut1, iso(mjd), before,
                                                tai_ut1 - before))
        before = tai_ut1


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
    """Measured rows, then rows held from the last one to the day after the list's expiry
    (none when the measured rows reach that day). The label states the span the rows
    cover; the reader refuses a file whose rows end before it."""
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
    if last < leaps.expiry:
        label = "EOP measured %s to %s, extrapolated to %s" % (iso(first), iso(last),
                                                              iso(leaps.expiry))
    else:
        # Rows to the day after the expiry let times up to the expiry interpolate.
        label = "EOP measured %s to %s, nothing extrapolated" % (iso(first), iso(leaps.expiry))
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
    for mjd, x, y, dut, *_ in rows:
        tai_utc = tai_minus_utc(mjd, leaps)
        lines.append("%d %s %s %s %s 0 0" % (mjd, x * 1000, y * 1000, tai_utc - dut, tai_utc))
    x, y = rows[-1][1], rows[-1][2]
    for mjd in range(last + 1, end + 1):
        lines.append("%d %s %s %s %s 0 0 %s" % (mjd, x * 1000, y * 1000, last_tai_ut1,
                                                leaps.tai_utc(mjd), EXTRAPOLATED))
    for line in lines:
        if len(line) > MAX_LINE:
            fail("line longer than %d characters: %r" % (MAX_LINE, line))
    write_text(path, lines)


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
    values = [float(TT_MINUS_TAI + tai_minus_utc(mjd, leaps) - dut) for mjd, _, _, dut, *_ in rows]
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
    write_text(path, lines)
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
    check_tai_ut1(rows, leaps)
    # A row the day after the expiry lets times up to the expiry interpolate.
    if rows[-1][0] > leaps.expiry + 1:
        print("eop.dat: measured rows after %s dropped: the leap-second list is valid to %s"
              % (iso(leaps.expiry + 1), iso(leaps.expiry)))
        rows = [r for r in rows if r[0] <= leaps.expiry + 1]
    print("leap-second list: %s, valid to %s" % (leaps.path, iso(leaps.expiry)))
    write_eop(outputs[0], rows, leaps, sources, stamp)
    last = rows[-1][0]
    if last < leaps.expiry:
        print("eop.dat: measured to %s, extrapolated from %s to %s"
              % (iso(last), iso(last + 1), iso(leaps.expiry)))
    else:
        print("eop.dat: measured to %s, the leap-second list's expiry: nothing extrapolated"
              % iso(leaps.expiry))
    write_etmut(outputs[1], [r for r in rows if r[0] <= leaps.expiry], leaps)


if __name__ == "__main__":
    main()
