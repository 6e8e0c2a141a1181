#!/usr/bin/python3
"""astropy_ut1_utc.py MJD... - prints, one line per MJD (UTC), the MJD and UT1 - UTC in
seconds interpolated by astropy from the IERS EOP 14 C04 series it bundles. A test
reference for the Earth-orientation interpolation; it never downloads anything."""
import sys

import numpy as np
from astropy.utils import iers

iers.conf.auto_download = False
table = iers.IERS_B.open()
mjd = np.array([float(a) for a in sys.argv[1:]])
values = table.ut1_utc(mjd + 2400000.5, 0.0)
for m, v in zip(mjd, np.asarray(values.to_value("s"))):
    print(repr(float(m)), repr(float(v)))
