#!/usr/bin/python3
"""sbeph_elements.py ASTEROIDS OUT NUMBER... - osculating elements of the numbered
asteroids, taken from the JPL Small-Body Database extract that Debian's kstars-data
ships (/usr/share/kstars/asteroids.dat, a JSON table), written as the text that
make_sbeph reads: one line per asteroid, in the order of the numbers given,

  number name epoch e q i node peri M radius

epoch the Julian date (TDB) of the elements, q in au, the angles in degrees referred
to the ecliptic and equinox of J2000, M the mean anomaly at the epoch, radius in km
(half the diameter; 0 when the table has none). Lines beginning with "#" are comments.
OUT is written whole (tools/whole_file.py): a failed or stopped run leaves nothing
behind, and no other file is touched.
"""
import json
import sys

from whole_file import write_whole

MJD_OFFSET = 2400000.5


def fail(msg):
    sys.stderr.write("sbeph_elements: " + msg + "\n")
    sys.exit(1)


def main():
    if len(sys.argv) < 4:
        fail("usage: sbeph_elements.py ASTEROIDS OUT NUMBER...")
    src, out, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(src, encoding="utf-8") as f:
        table = json.load(f)
    fields = table["fields"]
    col = {name: fields.index(name) for name in
           ("full_name", "epoch_mjd", "e", "q", "i", "om", "w", "ma", "diameter")}
    rows = {}
    for row in table["data"]:
        head = row[col["full_name"]].split()
        if len(head) >= 2 and head[0].isdigit():
            rows[head[0]] = row
    lines = ["# Osculating elements from " + table["signature"]["source"] + " (kstars-data)",
             "# number name epoch e q i node peri M radius"]
    for number in wanted:
        row = rows.get(number)
        if row is None:
            fail("asteroid %s not in %s" % (number, src))
        name = row[col["full_name"]].split()[1]
        values = [float(row[col[k]]) for k in ("e", "q", "i", "om", "w", "ma")]
        if not 0.0 <= values[0] < 1.0 or values[1] <= 0.0:
            fail("asteroid %s has e %r, q %r: not an ellipse" % (number, values[0], values[1]))
        diameter = row[col["diameter"]]
        radius = float(diameter) / 2.0 if diameter else 0.0
        epoch = float(row[col["epoch_mjd"]]) + MJD_OFFSET
        lines.append(" ".join([number, name, repr(epoch)] + [repr(v) for v in values] + [repr(radius)]))
    # Written whole: a failed write (a full disk) or a stop by signal leaves nothing (the
    # earlier file, if any, as it was).
    try:
        write_whole(out, [("\n".join(lines) + "\n").encode("ascii")])
    except OSError as e:
        fail("could not write %s: %s" % (out, e.strerror))


if __name__ == "__main__":
    main()
