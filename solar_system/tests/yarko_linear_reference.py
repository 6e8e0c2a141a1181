"""Independent reference for the linear Yarkovsky model and the Bessel functions.

Usage:
  yarko_linear_reference.py bessel n x [n x ...]
      prints "J dJ" per pair, from scipy.special.jv and jvp.
  yarko_linear_reference.py accel OBL AU CLIGHT RA DEC K0 K1 RHO_S RHO_B RADB OMEGA ABSORP
                                  A E NODE PERI INCL KMAX  x y z vx vy vz [x y z vx vy vz ...]
      prints "ax ay az" (au/day^2) of the diurnal plus seasonal acceleration per state.

Written apart from the C++ code: rotation matrices for the orbit axes, the
complex ratio (A + iB)/(C + iD) for the response functions, the mean anomaly
from the eccentricity vector.
"""
import sys

import numpy as np
from scipy.special import jv, jvp

GM_SUN = 0.01720209895 ** 2  # au^3/day^2
SOLAR_FLUX = 1371.0          # W/m^2 at 1 au
EMISSIVITY = 0.9
SIGMA = 5.66962e-8           # W/(m^2 K^4)
HEAT_CAPACITY = 680.0        # J/(kg K)
N_1AU = 1.9909836747685187e-07  # rad/s


def rx(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def rz(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def response(x, lam):
    s, co = np.sin(x), np.cos(x)
    e = 0.0 if x >= 90 else np.exp(-x)
    a = x * s - (x - 2) * co - (x + 2) * e
    b = -x * e - ((x - 2) * s + x * co)
    c = a + lam * (x * (x - 3) * s + 3 * (x - 2) * co + 3 * (x + 2) * e) / (1 + lam)
    d = b + lam * ((x + 3) * x * e + 3 * (x - 2) * s - x * (x - 3) * co) / (1 + lam)
    g = complex(a, b) / complex(c, d)
    return g.real, g.imag


def main():
    args = sys.argv[1:]
    if args[0] == "bessel":
        v = [float(t) for t in args[1:]]
        for n, x in zip(v[0::2], v[1::2]):
            print(repr(float(jv(int(n), x))), repr(float(jvp(int(n), x))))
        return
    v = [float(t) for t in args[1:]]
    (obl, au_km, clight, ra, dec, k0, k1, rho_s, rho_b, radb, omega, absorp,
     a, e, node, peri, incl, kmax) = v[:18]
    kmax = int(kmax)
    states = np.array(v[18:]).reshape(-1, 6)
    c_ms = clight * au_km * 1000.0 / 86400.0
    conv = 0.001 * 86400.0 ** 2 / au_km
    d = np.pi / 180
    spin = np.array([np.cos(ra * d) * np.cos(dec * d), np.sin(ra * d) * np.cos(dec * d), np.sin(dec * d)])
    # Orbit axes in the ecliptic, then to the equator.
    m = rx(obl) @ rz(node * d) @ rx(incl * d) @ rz(peri * d)
    p_ax, q_ax = m[:, 0], m[:, 1]
    sp, sq = spin @ p_ax, spin @ q_ax
    n = N_1AU * a ** -1.5
    fa = SOLAR_FLUX / a ** 2
    ta = (absorp * fa / (EMISSIVITY * SIGMA)) ** 0.25
    x1 = np.sqrt(2) * radb / np.sqrt(k0 / (rho_s * HEAT_CAPACITY * n))
    theta = np.sqrt(k0 * rho_s * HEAT_CAPACITY * n) / (SIGMA * ta ** 3) / EMISSIVITY * (1 - e * e) ** 0.375
    lam_s = theta / x1
    coef = []
    for k in range(1, kmax + 1):
        alpha = 2 * k * jvp(k, k * e)
        beta = np.sqrt(1 - e * e) / e * 2 * k * jv(k, k * e)
        g1, g2 = response(np.sqrt(k) * x1, lam_s)
        coef.append((sq * beta * g2 + sp * alpha * g1, sq * beta * g1 - sp * alpha * g2))
    scale_s = absorp * fa / (3 * c_ms * radb * rho_b * (1 + lam_s))
    for st in states:
        r, vel = st[:3], st[3:]
        rr = np.linalg.norm(r)
        # Diurnal term.
        u = r / rr
        f = SOLAR_FLUX / rr ** 2
        t = (absorp * f / (EMISSIVITY * SIGMA)) ** 0.25
        kk = k0 + k1 * (t / (1000 * np.sqrt(2))) ** 3
        x = np.sqrt(2) * radb / np.sqrt(kk / (rho_s * HEAT_CAPACITY * omega))
        th = np.sqrt(kk * rho_s * HEAT_CAPACITY * omega) / (EMISSIVITY * SIGMA * t ** 3)
        lam = th / x
        g1, g2 = response(x, lam)
        fd = absorp * f / (3 * c_ms * radb * rho_b * (1 + lam))
        ad = fd * (g1 * (u - (spin @ u) * spin) + g2 * np.cross(u, spin))
        # Seasonal term: mean anomaly of the osculating ellipse.
        h = np.cross(r, vel)
        evec = np.cross(vel, h) / GM_SUN - u
        ecc = np.linalg.norm(evec)
        sma = 1 / (2 / rr - vel @ vel / GM_SUN)
        cos_e = (1 - rr / sma) / ecc
        sin_e = (r @ vel) / (ecc * np.sqrt(GM_SUN * sma))
        ea = np.arctan2(sin_e, cos_e)
        mean = (ea - ecc * np.sin(ea)) % (2 * np.pi)
        total = sum(ck * np.cos(k * mean) + dk * np.sin(k * mean) for k, (ck, dk) in enumerate(coef, start=1))
        acc = (ad + scale_s * total * spin) * conv
        print(" ".join(repr(float(c)) for c in acc))


if __name__ == "__main__":
    main()
