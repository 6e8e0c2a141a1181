#!/usr/bin/python3
"""Independent geocentric astrometric RA/Dec of a two-body orbit.

Usage: twobody_radec.py EPOCH E Q TP OM W IN JD_UTC...
(elements as in "test.inp": TP a Julian date, angles in degrees, ecliptic
and equinox J2000). Prints per time "ra_deg dec_deg" of the light-time
corrected geometric direction from the geocentre (no aberration), with the
Earth from erfa's epv00 and UTC -> TT from erfa.
"""
import sys

import erfa
import numpy as np

K = 0.01720209895                 # Gaussian constant
GM = K * K                        # au^3/day^2
C = 173.1446326846569             # speed of light, au/day (DE405)
EPS = 0.40909280422232897         # obliquity of J2000, rad


def state(el, t):
    """Heliocentric equatorial position (au) at Julian date t."""
    e, q, tp, om, w, inc = el
    a = q / (1.0 - e)
    n = np.sqrt(GM / a**3)
    m = n * (t - tp)
    ea = m
    for _ in range(100):
        d = (ea - e * np.sin(ea) - m) / (1.0 - e * np.cos(ea))
        ea -= d
        if abs(d) < 1e-15:
            break
    xp = a * (np.cos(ea) - e)
    yp = a * np.sqrt(1.0 - e * e) * np.sin(ea)
    om, w, inc = np.radians([om, w, inc])
    co, so, cw, sw, ci, si = np.cos(om), np.sin(om), np.cos(w), np.sin(w), np.cos(inc), np.sin(inc)
    px = np.array([co * cw - so * sw * ci, so * cw + co * sw * ci, sw * si])
    qx = np.array([-co * sw - so * cw * ci, -so * sw + co * cw * ci, cw * si])
    r = xp * px + yp * qx
    ce, se = np.cos(EPS), np.sin(EPS)
    return np.array([r[0], ce * r[1] - se * r[2], se * r[1] + ce * r[2]])


def main():
    args = [float(x) for x in sys.argv[1:]]
    el = args[1:7]
    for jd in args[7:]:
        d1, d2 = erfa.utctai(jd, 0.0)
        t1, t2 = erfa.taitt(d1, d2)
        tt = t1 + t2
        pvh, _ = erfa.epv00(t1, t2)
        earth = np.array(pvh[0])
        lt = 0.0
        for _ in range(50):
            rho = state(el, tt - lt) - earth
            new = np.linalg.norm(rho) / C
            if abs(new - lt) < 1e-14:
                break
            lt = new
        ra = np.degrees(np.arctan2(rho[1], rho[0])) % 360.0
        dec = np.degrees(np.arcsin(rho[2] / np.linalg.norm(rho)))
        print(f"{ra:.10f} {dec:.10f}")


main()
