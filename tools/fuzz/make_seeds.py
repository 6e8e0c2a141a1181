#!/usr/bin/python3
"""make_seeds.py CORPUS DATA BIN SOURCE - writes the seed corpora of the fuzz
targets into CORPUS/<target>/ from the project's generated data (DATA, as
scripts/make-data.sh makes it), its tools (BIN) and its own test fixtures
(SOURCE). Seeds are kept small: the ephemerides are cut to a few records.
Nothing here is committed; the corpora live in the build directory."""
import os
import re
import struct
import subprocess
import sys
import tempfile

corpus, data, bindir, source = sys.argv[1:5]

REC = 8144  # bytes of a JPL binary record


def put(target, name, payload):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(payload, str):
        payload = payload.encode('latin-1')
    with open(os.path.join(d, name), 'wb') as f:
        f.write(payload)


def head_lines(path, n):
    with open(path, 'rb') as f:
        return b''.join(f.readline() for _ in range(n))


# --- keyword lines: every literal line the keyword-store tests feed vladd.
with open(os.path.join(source, 'foundation/tests/varlist_test.cpp'), encoding='utf-8') as f:
    text = f.read()
lines = sorted(set(s for s in re.findall(r'"((?:[^"\\]|\\.)*)"', text) if '=' in s))
lines = [bytes(s, 'utf-8').decode('unicode_escape') for s in lines]
for k, s in enumerate(lines):
    put('vladd', 'test%03d' % k, '\x00' + s)
put('vladd', 'all', '\x00' + '\n'.join(lines))
put('vladd', 'all_undeclared', '\x06' + '\n'.join(lines))

# --- DE405 slices: the header and constants records and 1 or 2 data
# records, with the last date of the header moved to match.
de405 = os.path.join(data, 'de405.bin')
with tempfile.TemporaryDirectory() as tmp:
    if os.path.exists(de405):
        with open(de405, 'rb') as f:
            head = f.read(4 * REC)
        ss = struct.unpack('>3d', head[2652:2676])
        for nrec in (1, 2):
            rec1 = bytearray(head[:REC])
            rec1[2660:2668] = struct.pack('>d', ss[0] + nrec * ss[2])
            blob = bytes(rec1) + head[REC:(2 + nrec) * REC]
            put('kvrde', 'de405_%drec' % nrec, blob)
            # The planetary keyed file of the slice, and small-body files on it.
            jpl = os.path.join(tmp, 'slice%d.bin' % nrec)
            with open(jpl, 'wb') as f:
                f.write(blob)
            pleph = os.path.join(tmp, 'pleph%d.zqh' % nrec)
            subprocess.run([os.path.join(bindir, 'make_pleph'), jpl, pleph], check=True,
                           stdout=subprocess.DEVNULL)
            with open(pleph, 'rb') as f:
                p = f.read()
            put('pleph', 'pleph_%drec' % nrec, p)
            put('kesto', 'pleph_%drec' % nrec, p)
        # Small-body files on a slice of two records holding the elements'
        # epoch: the maker integrates from there. Three bodies keep the
        # records small.
        elements = os.path.join(data, 'sbeph_elements.txt')
        if os.path.exists(elements):
            with open(elements) as f:
                body = [l for l in f if l.strip() and not l.startswith('#')][:3]
            epoch = min(float(l.split()[2]) for l in body)
            first = int((epoch - ss[0]) // ss[2])
            nrec = 2
            with open(de405, 'rb') as f:
                f.seek((2 + first) * REC)
                data_recs = f.read(nrec * REC)
            if first >= 0 and len(data_recs) == nrec * REC:
                rec1 = bytearray(head[:REC])
                rec1[2652:2668] = struct.pack('>2d', ss[0] + first * ss[2], ss[0] + (first + nrec) * ss[2])
                jpl = os.path.join(tmp, 'slice_epoch.bin')
                with open(jpl, 'wb') as f:
                    f.write(bytes(rec1) + head[REC:2 * REC] + data_recs)
                pleph = os.path.join(tmp, 'pleph_epoch.zqh')
                subprocess.run([os.path.join(bindir, 'make_pleph'), jpl, pleph], check=True,
                               stdout=subprocess.DEVNULL)
                els = os.path.join(tmp, 'els.txt')
                with open(els, 'w') as g:
                    g.writelines(body)
                for layout in (1, 2):
                    sb = os.path.join(tmp, 'sb%d.zqh' % layout)
                    subprocess.run([os.path.join(bindir, 'make_sbeph'), pleph, els, sb, str(layout)],
                                   check=True, stdout=subprocess.DEVNULL)
                    with open(sb, 'rb') as f:
                        b = f.read()
                    put('sbeph', 'sbeph_v%d' % layout, b)
                    put('kesto', 'sbeph_v%d' % layout, b)
    else:
        print('make_seeds: %s missing: no ephemeris seeds' % de405, file=sys.stderr)

# --- Earth orientation: the header and the first rows.
eop = os.path.join(data, 'eop.dat')
if os.path.exists(eop):
    with open(eop, 'rb') as f:
        body = f.read()
    at = body.find(b'EOP=')
    cut = body.find(b'\n', at) + 1
    rows = body[cut:].split(b'\n')
    put('eop', 'eop_head', body[:cut] + b'\n'.join(rows[:30]) + b'\n')
    put('eop', 'eop_tail', body[:cut] + b'\n'.join(rows[-30:]))
etmut = os.path.join(data, 'etmut.dat')
if os.path.exists(etmut):
    with open(etmut, 'rb') as f:
        put('etut', 'etmut', f.read())
    put('etut', 'etmut_head', head_lines(etmut, 5))

# --- Observatory codes: the first lines of both files, cut by a "%%" line.
mpc, kvr = os.path.join(data, 'obscode.mpc'), os.path.join(data, 'obscode.kvr')
if os.path.exists(mpc) and os.path.exists(kvr):
    put('obscode', 'obscode_head', head_lines(mpc, 40) + b'%%\n' + head_lines(kvr, 20))
put('obscode', 'fixture',
    '000   0.0000 0.62411 +0.77873 Greenwich\n'
    '568 204.527800.941714+0.337236Mauna Kea\n'
    '500   0.000000.000000+0.000000Geocentric\n'
    '245                           Spitzer Space Telescope\n'
    '%%\n'
    '251  10.0000 1.0E-5 2.0E-5 Test Radar\n')


# --- Observation files, built by column as the observation tests build them.
class Line:
    def __init__(self):
        self.s = ''

    def at(self, col, text):
        need = col - 1 + len(text)
        if len(self.s) < need:
            self.s += ' ' * (need - len(self.s))
        self.s = self.s[:col - 1] + text + self.s[col - 1 + len(text):]
        return self

    def str(self):
        return self.s.rstrip(' ')


def narrow():
    return (Line().at(1, ' C').at(3, '20040315.10789').at(19, '123').at(47, '0.50').at(52, '0.50')
            .at(58, 'J').at(59, '040608.08').at(69, '+165504.6').at(80, ' 18.5 V').at(87, '0.3')
            .at(104, 'K04M04N'))


def wide():
    return (Line().at(1, ' C').at(3, '20040315.1078912345').at(23, '123').at(53, '0.500')
            .at(59, '0.500').at(66, 'J').at(67, '040608.08123').at(79, '+165504.6123')
            .at(92, ' 18.5 V').at(99, '0.3').at(116, 'K04M04N'))


def radar():
    return (Line().at(1, ' R').at(3, '19801113 215400').at(19, '251').at(22, '251').at(41, '2.0')
            .at(48, '1144100.0').at(62, 'C').at(64, '2380.0'))


rov = (Line().at(1, 'c').at(3, 'ROV').at(7, '247').at(11, '10.5').at(27, '-20.25').at(43, '1200')
       .at(59, 'Field site').str())
sat = (Line().at(1, 'c').at(3, 'SKM').at(7, '250').at(11, '-6490.4555').at(27, '2183.2275')
       .at(43, '914.7962').at(59, ' 0.0000000').at(70, 'Hubble').str())
v = narrow().at(2, 'V').at(3, '20040318.0    ').at(19, '247').str()
s = narrow().at(2, 'S').at(3, '20040314.0    ').at(19, '250').str()
header = ['$ VERSION = 1.1', '$ OBSGEN = by hand', '$ CMOD = model 7', '$ SOLN = solution 3',
          '$ a free comment', '']
put('obs', 'narrow', '\n'.join(header + [narrow().str(), '! note',
                                         narrow().at(3, '20040317.5    ').at(117, '! remark').str(),
                                         radar().str(), v, rov, s, sat]) + '\n')
put('obs', 'wide', '\n'.join(header + [wide().str(), radar().str()]) + '\n')
put('obs', 'old', '\r\n'.join(['$ VERSION = 1.0', narrow().str()]) + '\r\n')

# --- Hand-made small tables in the documented layouts.
put('etut', 'by_hand', '1972 1 1 42.18\n1972 7 1 43.18\n1973 1 1 44.18\n1973 7 1 ?????\n')
put('eop', 'by_hand',
    "$ a comment\n EOPLBL = 'hand-made'\n EOPUT1 = 'UT1'\n EOP=\n"
    " 50000, 10.0, 300.0, 32.5, 29.0, -50.0, -5.0\n"
    " 50001, 11.0, 301.0, 32.6, 29.0, -50.1, -5.1 $ note\n"
    " 50002  12.0  302.0  32.7  29.0  -50.2  -5.2\n"
    " 50004  13.0  303.0  32.9  30.0  -50.3  -5.3\n")
