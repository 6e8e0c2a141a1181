#!/usr/bin/python3
"""nv_eph_check.py - an independent prediction for the nv_eph tests.

Usage: nv_eph_check.py DATA BIN EPOCH EC QR TP OM W IN CODE TIME
       nv_eph_check.py blocks REPORT

DATA is the data directory (obscode.mpc, pleph.zqh, sbeph.zqh), BIN holds the
project's `propagate` tool; EPOCH and TP are JED, the angles degrees, TIME a
UTC Julian date. Prints one line: RA and Dec (degrees), the ET of reception
and the emission time (JED).

What is shared with nv_eph: only the object's integrated heliocentric state,
taken from `propagate` at the times asked for here. Everything else is
computed independently: ET from astropy's TDB; the observatory's GCRS
position from astropy (IERS data bundled with it); the Earth and the Sun from
the DE405 Chebyshev coefficients of Debian's casacore table, evaluated here;
the light-time iteration; the direction. As in nv_eph, the object (at the
emission time) and the observer (at reception) are both heliocentric.

With "blocks", reads the printed blocks of an nv_eph report and prints four
numbers: the largest difference between the printed covariance C and
D S S^T D^T, relative to |D| |S| (|D| |S|)^T; the asymmetry of C, relative; the
largest difference between D and P X, relative to |P| |X|; and the largest
difference (arcsec) between the uncertainty line and sqrt(diag C).
"""
import math
import os
import subprocess
import sys

import numpy as np
import casacore.tables as ct
from astropy import units as u
from astropy.coordinates import EarthLocation
from astropy.time import Time
from astropy.utils import iers

DE405 = "/usr/share/casacore/data/ephemerides/DE405"
MJD0 = 2400000.5

iers.conf.auto_download = False
iers.conf.auto_max_age = None


class De405:
    """Positions (km) of DE405 bodies from the casacore table."""

    def __init__(self, path=DE405):
        t = ct.table(path, ack=False, readonly=True)
        self.kw = t.getkeywords()
        self.mjd = np.asarray(t.getcol("MJD"), dtype=float)
        self.x = np.asarray(t.getcol("x"), dtype=float)
        ptr = np.asarray(t.getcolkeywords("x")["Description"], dtype=np.int64)
        t.close()
        self.ptr = ptr.reshape(3, 13).T  # per body: first coefficient, count, sub-intervals
        self.step = float(self.kw["dMJD"])

    def const(self, name):
        return float(self.kw[name])

    def position(self, body, jd):
        """Body 1..11 (3 Earth-Moon barycentre, 10 geocentric Moon, 11 Sun)."""
        mjd = jd - MJD0
        i = int(math.floor((mjd - self.mjd[0]) / self.step))
        if i < 0 or i >= len(self.mjd):
            raise ValueError("JD %.3f outside DE405" % jd)
        start, count, nsub = (int(v) for v in self.ptr[body - 1])
        tc = (mjd - self.mjd[i]) / self.step * nsub
        k = min(int(tc), nsub - 1)
        tau = 2.0 * (tc - k) - 1.0
        first = start - 3 + 3 * count * k
        out = np.zeros(3)
        for j in range(3):
            c = self.x[i, first + j * count: first + (j + 1) * count]
            out[j] = np.polynomial.chebyshev.chebval(tau, c)
        return out

    def earth_helio(self, jd):
        emrat = self.const("EMRAT")
        earth = self.position(3, jd) - self.position(10, jd) / (1.0 + emrat)
        return earth - self.position(11, jd)


def station_gcrs_km(data, code, t_utc):
    """GCRS position (km) of an observatory of obscode.mpc at a UTC time."""
    with open(os.path.join(data, "obscode.mpc"), encoding="latin-1") as f:
        for line in f:
            if line[:3] == code:
                lon = math.radians(float(line[3:13]))
                rc, rs = float(line[13:21]), float(line[21:30])
                break
        else:
            raise ValueError("code %s not in obscode.mpc" % code)
    r = 6378.137
    loc = EarthLocation.from_geocentric(r * rc * math.cos(lon), r * rc * math.sin(lon), r * rs,
                                        unit=u.km)
    pos, _ = loc.get_gcrs_posvel(t_utc)
    return np.array([pos.x.to_value(u.km), pos.y.to_value(u.km), pos.z.to_value(u.km)])


def propagate(bin_dir, data, epoch, elements, jd):
    """Heliocentric position (au) of the object at JED jd from the project's integrator."""
    el = list(elements)
    el[2] -= epoch
    text = "EPOCH= %.10f\nELEMENTS= %s\nTIMES= %.10f\nSBPERT= T\n" % (
        epoch, " ".join("%.17g" % v for v in el), jd)
    env = dict(os.environ, QIRD_DATA=data)
    out = subprocess.run([os.path.join(bin_dir, "propagate"), "-"], input=text, env=env,
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        f = line.split()
        if f and f[0] != "initial" and not f[0].startswith("d/dp"):
            return np.array([float(v) for v in f[1:4]])
    raise RuntimeError("propagate gave no state:\n" + out)


def blocks(path):
    with open(path) as f:
        lines = f.read().splitlines()

    def block(title, rows):
        i = lines.index(title)
        return np.array([[float(v) for v in lines[i + 1 + k].split()] for k in range(rows)])

    s = block(" Elems Sqrt. Covariance", 6).T        # line j holds column j
    p = block(" Partial Derivatives: d(RA,DEC)/d(X_t):", 3).T
    x = block(" Partial Derivatives: d(X_t)/d(E_0):", 3)
    d = block(" Partial Derivatives: d(RA,DEC)/d(E_0):", 6).T
    c = block(" (RA,DEC) Covariance (radians):", 2).T
    ds = d @ s
    want = ds @ ds.T
    # What the printed digits of D and S allow: |D| |S| (|D| |S|)^T.
    bound = np.abs(d) @ np.abs(s)
    scale = bound @ bound.T
    c_err = np.max(np.abs(c - want) / scale)
    sym = abs(c[0, 1] - c[1, 0]) / math.sqrt(c[0, 0] * c[1, 1])
    d_err = np.max(np.abs(d - p @ x) / (np.abs(p) @ np.abs(x)))
    last = lines[-1]
    head = " (RA,DEC) uncertainty (arcsec): "
    if not last.startswith(head):
        raise ValueError("last line is not the uncertainty line: " + last)
    sig = [float(v) for v in last[len(head):].split()]
    arcsec = 206264.80624709636
    sig_err = max(abs(sig[0] - math.sqrt(c[0, 0]) * arcsec), abs(sig[1] - math.sqrt(c[1, 1]) * arcsec))
    print("%.3e %.3e %.3e %.6f" % (c_err, sym, d_err, sig_err))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "blocks":
        blocks(sys.argv[2])
        return
    if len(sys.argv) != 12:
        sys.exit(__doc__)
    data, bin_dir = sys.argv[1], sys.argv[2]
    epoch = float(sys.argv[3])
    elements = [float(v) for v in sys.argv[4:10]]
    code, jd_utc = sys.argv[10], float(sys.argv[11])

    eph = De405()
    au = eph.const("AU")
    c = eph.const("CLIGHT") * 86400.0 / au  # au/day

    t_utc = Time(jd_utc, format="jd", scale="utc")
    tdb = t_utc.tdb
    jd_et = tdb.jd1 + tdb.jd2
    obs = (eph.earth_helio(jd_et) + station_gcrs_km(data, code, t_utc)) / au

    # Light time: emission time t with t = t_et - |r(t) - obs| / c.
    t = jd_et
    for _ in range(6):
        rho = propagate(bin_dir, data, epoch, elements, t) - obs
        t_new = jd_et - np.linalg.norm(rho) / c
        done = abs(t_new - t) < 1e-9
        t = t_new
        if done:
            break
    rho = propagate(bin_dir, data, epoch, elements, t) - obs
    ra = math.degrees(math.atan2(rho[1], rho[0])) % 360.0
    dec = math.degrees(math.atan2(rho[2], math.hypot(rho[0], rho[1])))
    print("%.12f %.12f %.9f %.9f" % (ra, dec, jd_et, t))


if __name__ == "__main__":
    main()
