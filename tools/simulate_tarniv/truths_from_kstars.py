#!/usr/bin/python3
"""truths_from_kstars.py - truth orbits for simulate_tarniv from Debian's kstars-data.

Usage: truths_from_kstars.py [--class CLS --count N] [--name TEXT ...] [--dir DIR]

Writes lines "designation q e i node w T H [reference JD]" (T the time of
perihelion, Julian date) for the objects asked: the first N asteroids of an orbit
class of asteroids.dat (MBA, MCA, AMO, TJN, CEN, TNO, ...), or asteroids and comets
whose full name contains TEXT. Comets carry their time of perihelion as the
reference date, so that they are observed near perihelion.
"""
import argparse
import json
import math
import os

K = 0.01720209895  # Gaussian constant


def designation(full_name):
    name = full_name.strip()
    if name[0].isdigit():
        return name.split()[0]  # numbered asteroid: its number
    if "(" in name and name.endswith(")") and name[0].isdigit() is False and "/" not in name:
        name = name[name.index("(") + 1:-1]
    return name.split(" (")[0].replace(" ", "")


def asteroid_line(fields, row):
    r = dict(zip(fields, row))
    a, e, ma = float(r["a"]), float(r["e"]), float(r["ma"])
    if ma > 180.0:
        ma -= 360.0
    n = K / a ** 1.5
    tp = float(r["epoch_mjd"]) + 2400000.5 - math.radians(ma) / n
    h = float(r["H"]) if r["H"] else 15.0
    return "%s %.12f %.12f %.9f %.9f %.9f %.8f %.2f" % (
        designation(r["full_name"]), float(r["q"]), e, float(r["i"]), float(r["om"]), float(r["w"]), tp, h)


def comet_line(fields, row):
    r = dict(zip(fields, row))
    h = float(r["H"]) if r.get("H") else (float(r["M1"]) if r.get("M1") else 10.0)
    tp = float(r["tp"])
    return "%s %.12f %.12f %.9f %.9f %.9f %.8f %.2f %.1f" % (
        designation(r["full_name"]), float(r["q"]), float(r["e"]), float(r["i"]), float(r["om"]), float(r["w"]),
        tp, h, math.floor(tp) + 0.5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default="/usr/share/kstars")
    ap.add_argument("--class", dest="cls")
    ap.add_argument("--count", type=int, default=10)
    ap.add_argument("--skip", type=int, default=0)
    ap.add_argument("--name", action="append", default=[])
    args = ap.parse_args()
    ast = json.load(open(os.path.join(args.dir, "asteroids.dat")))
    com = json.load(open(os.path.join(args.dir, "comets.dat")))
    out = []
    if args.cls:
        rows = [r for r in ast["data"] if r[-1] == args.cls and r[ast["fields"].index("a")]]
        out += [asteroid_line(ast["fields"], r) for r in rows[args.skip:args.skip + args.count]]
    for text in args.name:
        for r in ast["data"]:
            if text in r[0]:
                out.append(asteroid_line(ast["fields"], r))
        for r in com["data"]:
            if text in r[0]:
                out.append(comet_line(com["fields"], r))
    print("\n".join(out))


if __name__ == "__main__":
    main()
