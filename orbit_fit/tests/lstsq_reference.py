"""Independent least-squares reference for the square-root information tests.

Usage: lstsq_reference.py IN OUT
IN:  first line "m n", then m lines of n partials followed by the right-hand side.
OUT: line 1 the n solution values, line 2 the residual sum of squares,
     then n lines of the covariance (A^T A)^-1, then the Frobenius condition
     number ||R||_F ||R^-1||_F of the triangular factor of A.
Everything is computed by LAPACK through numpy (least squares by SVD,
QR for the triangular factor).
"""
import sys

import numpy as np


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src) as f:
        m, n = (int(v) for v in f.readline().split())
        data = np.loadtxt(f, ndmin=2)
    assert data.shape == (m, n + 1), data.shape
    a, b = data[:, :n], data[:, n]
    x, _, rank, _ = np.linalg.lstsq(a, b, rcond=None)
    assert rank == n
    res = b - a @ x
    rss = float(res @ res)
    r = np.linalg.qr(a, mode="r")
    rinv = np.linalg.inv(r)
    cov = rinv @ rinv.T
    cond = np.linalg.norm(r, "fro") * np.linalg.norm(rinv, "fro")
    with open(dst, "w") as f:
        f.write(" ".join(repr(float(v)) for v in x) + "\n")
        f.write(repr(rss) + "\n")
        for row in cov:
            f.write(" ".join(repr(float(v)) for v in row) + "\n")
        f.write(repr(float(cond)) + "\n")


if __name__ == "__main__":
    main()
