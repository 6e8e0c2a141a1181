#!/usr/bin/python3
"""de405_from_casacore.py TABLE OUT - writes the JPL binary DE405 file OUT from the
casacore DE405 table TABLE (Debian casacore-data-jpl-de405).

The output is the standard JPL binary ephemeris layout, big-endian, in records of
1018 doubles (8144 bytes):
  record 1  3 titles of 84 characters, 400 constant names of 6 characters, start,
            stop and step (Julian dates, days), NCON, AU (km), EMRAT, the 13x3
            pointer table (first coefficient, coefficients per component,
            sub-intervals) of which 12x3 here and the librations' 3 after the DE
            number; zero padding;
  record 2  400 constant values (NCON used), zero padding;
  record n  data: the record's first and last Julian date, then coefficients 3..1018.

Table facts this relies on (checked below, the run fails otherwise):
  - column MJD is the START of each 32-day record (keyword MJD0 is one record earlier);
  - column x holds coefficients 3..1018 followed by two zeros (the two dates are not
    stored, so they are rebuilt from MJD and the step);
  - the column keyword Description of x holds the 13x3 pointer table by rows;
  - the table keywords after dMJD are the DE405 constants in file order.
"""
import datetime
import struct
import sys

import numpy as np
import casacore.tables as ct

from whole_file import write_whole

NCOEFF = 1018                 # doubles per record
RECLEN = NCOEFF * 8           # bytes per record
MJD_OFFSET = 2400000.5        # Julian date of MJD 0
NAME_SLOTS = 400              # constant names and values in records 1 and 2


def fail(msg):
    sys.stderr.write("de405_from_casacore: " + msg + "\n")
    sys.exit(1)


def title_epoch(label, jd):
    day = datetime.datetime(1858, 11, 17) + datetime.timedelta(days=jd - MJD_OFFSET)
    text = "%s JED=%11.1f %04d %s %02d %02d:%02d:%02d" % (
        label, jd, day.year, day.strftime("%b").upper(), day.day,
        day.hour, day.minute, day.second)
    return text


def main():
    if len(sys.argv) != 3:
        fail("usage: de405_from_casacore.py TABLE OUT")
    table, out = sys.argv[1], sys.argv[2]
    t = ct.table(table, ack=False, readonly=True)
    kw = t.getkeywords()
    mjd = np.asarray(t.getcol("MJD"), dtype=float)
    x = np.asarray(t.getcol("x"), dtype=float)
    ptr = np.asarray(t.getcolkeywords("x")["Description"], dtype=np.int64)
    t.close()

    step = float(kw["dMJD"])
    if step <= 0:
        fail("table step dMJD %r is not positive" % step)
    if x.ndim != 2 or x.shape[1] != NCOEFF:
        fail("column x has shape %r, expected (n, %d)" % (x.shape, NCOEFF))
    if len(mjd) < 1 or np.any(np.diff(mjd) != step):
        fail("column MJD is not a contiguous series of %g-day records" % step)
    if abs(float(kw["MJD0"]) - (mjd[0] - step)) > 1e-9:
        fail("keyword MJD0 %r is not one record before the first MJD %r"
             % (kw["MJD0"], mjd[0]))
    if np.any(x[:, -2:] != 0.0):
        fail("column x does not end with two zeros: the layout is not the expected one")
    if ptr.size != 39:
        fail("pointer table has %d values, expected 39" % ptr.size)
    ipt = ptr.reshape(3, 13).T          # row per body: start, count, sub-intervals
    last = max(int(s + 3 * c * n - 1) for s, c, n in ipt[:12])
    last = max(last, int(ipt[12][0] + 3 * ipt[12][1] * ipt[12][2] - 1))
    if last != NCOEFF:
        fail("pointer table implies %d coefficients per record, expected %d"
             % (last, NCOEFF))

    keys = list(kw.keys())
    names = keys[keys.index("dMJD") + 1:]
    if not names or names[0] != "DENUM" or len(names) > NAME_SLOTS:
        fail("unexpected constant keywords (first %r, %d of them)"
             % (names[0] if names else None, len(names)))
    values = [float(kw[n]) for n in names]
    au, emrat, denum = float(kw["AU"]), float(kw["EMRAT"]), int(kw["DENUM"])

    jd_first = mjd[0] + MJD_OFFSET
    jd_last = mjd[-1] + step + MJD_OFFSET

    # Record 1: header.
    titles = ["JPL Planetary Ephemeris DE%d/LE%d" % (denum, int(kw["LENUM"])),
              title_epoch("Start Epoch:", jd_first),
              title_epoch("Final Epoch:", jd_last)]
    head = b"".join(s.ljust(84).encode("ascii") for s in titles)
    head += b"".join(n.ljust(6).encode("ascii") for n in names)
    head += b"      " * (NAME_SLOTS - len(names))
    head += struct.pack(">3d", jd_first, jd_last, step)
    head += struct.pack(">i", len(names))
    head += struct.pack(">2d", au, emrat)
    head += struct.pack(">36i", *[int(v) for v in ipt[:12].reshape(-1)])
    head += struct.pack(">i", denum)
    head += struct.pack(">3i", *[int(v) for v in ipt[12]])
    head = head.ljust(RECLEN, b"\0")

    # Record 2: constant values.
    cons = struct.pack(">%dd" % len(values), *values).ljust(RECLEN, b"\0")

    # Data records: rebuild the two dates, then coefficients 3..1018.
    data = np.empty((len(mjd), NCOEFF), dtype=">f8")
    data[:, 0] = mjd + MJD_OFFSET
    data[:, 1] = mjd + step + MJD_OFFSET
    data[:, 2:] = x[:, :NCOEFF - 2]

    # Written whole: a failed write (a full disk) or a stop by signal leaves nothing (the
    # earlier file, if any, as it was).
    try:
        write_whole(out, [head, cons, data.tobytes()])
    except OSError as e:
        fail("could not write %s: %s" % (out, e.strerror))
    print("de405.bin: %d data records, JD %.1f to %.1f, step %g days"
          % (len(mjd), jd_first, jd_last, step))


if __name__ == "__main__":
    main()
