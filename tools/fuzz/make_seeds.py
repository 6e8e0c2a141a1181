#!/usr/bin/python3
"""make_seeds.py CORPUS DATA BIN SOURCE - writes the seed corpora of the fuzz
targets into CORPUS/<target>/ from the project's generated data (DATA, as
scripts/make-data.sh makes it), its tools (BIN) and its own test fixtures
(SOURCE), and copies the inputs kept under tools/fuzz/corpus/<target>/.
Seeds are kept small: the ephemerides are cut to a few records. The growing
corpora live in the build directory."""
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


# --- Inputs kept from earlier runs (tools/fuzz/corpus/<target>/): inputs
# that reached code the other seeds do not, and inputs that once stopped a
# target and no longer do, so that every run replays them.
kept = os.path.join(source, 'tools/fuzz/corpus')
if os.path.isdir(kept):
    for target in sorted(os.listdir(kept)):
        for name in sorted(os.listdir(os.path.join(kept, target))):
            with open(os.path.join(kept, target, name), 'rb') as f:
                put(target, 'kept_' + name, f.read())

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
    # The first rows alone do not reach the end the data step's label states: that
    # label would have them refused whole, so the head seed carries a plain one.
    head = body[:cut].replace(b"EOPLBL = 'EOP measured", b"EOPLBL = 'EOP head of")
    put('eop', 'eop_head', head + b'\n'.join(rows[:30]) + b'\n')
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
    " 50004  13.0  303.0  32.9  29.0  -50.3  -5.3\n")


# --- tarniv's observation stream: simulated nights of known orbits in both
# layouts (first byte: the target's options; 0x02 computes orbits), and lines
# in the shapes the line-decoding tests use.
def stream_seeds():
    truths = os.path.join(source, 'tarniv/e2e/data/truths_mainbelt.txt')
    sim = os.path.join(bindir, 'simulate_tarniv')
    if os.path.exists(de405) and os.path.exists(sim) and os.path.exists(truths):
        with open(truths) as f:
            rows = [l for l in f if l.strip() and not l.startswith('#')]
        with tempfile.TemporaryDirectory() as tmp:
            two = os.path.join(tmp, 'two.txt')
            with open(two, 'w') as g:
                g.writelines(rows[:2])
            for layout, opts in (('A', ['--nights=0,1,15,30', '--per-night=3']),
                                 ('B', ['--nights=0,1,15', '--per-night=2', '--noise=0.1', '--seed=7'])):
                out = subprocess.run([sim, de405, two, '--layout=' + layout] + opts, check=True,
                                     stdout=subprocess.PIPE).stdout
                put('tarniv_obs', 'sim_%s_calc' % layout, b'\x02' + out)
                put('tarniv_obs', 'sim_%s_all_raw' % layout, b'\x32' + out)
                put('tarniv_obs', 'sim_%s_read' % layout, b'\x04' + out)
                first = out.split(b'\n')[0].split()[0]
                put('tarniv_obs', 'sim_%s_one' % layout,
                    b'\x0b' + b'\n'.join(l for l in out.split(b'\n') if l.startswith(first)) + b'\n')
    else:
        print('make_seeds: no simulated tarniv streams (needs de405.bin and simulate_tarniv)',
              file=sys.stderr)
    put('tarniv_obs', 'by_hand',
        '\x00! a comment\n\n'
        'K24A00B K24A00B 60000.5 C 123.25 -12.5 20.1 r 568 name\n'
        'K24A00B,x,60001.5,C,123.35,-12.6,20.1,V,568,name\n'
        'K24A00B\tK24A00B\t6.00025d4 C 123.45 -12.7 20.2 r 568 name\r\n'
        'K24A00C 60000.5 12.25 -2.5 21.1 R 568 other\n'
        'K24A00C 60003.5 12.55 -2.7 21.1 R 568 other\n'
        'K24A00C 60007.5 12.95 -2.9 21.2 R 568 other\n')


stream_seeds()

# --- tarniv's flags and configuration file: arguments a line, "%%", the file.
put('tarniv_config', 'flags_and_file',
    '-oneobj\n-badh=0.3\n-runname=abc\n-quitnum=5\n-startpass=2\n-quitpass=3\n-oformat=RAW\n'
    '-statfiles=zero,mult\n-nocalc\n%%\n'
    '! a comment\nmaxrms=0.3\nMAXDHV = -1\nMaxMvRms=0.25\nSUPPRMS=\nUNUSUALRMS=0.05\n'
    'DEFILE=/from/config\n MAXTNOMOTION=0.5\nno equals sign ends the reading\nMAXTNOMOTION=0.9\n')
put('tarniv_config', 'file_only',
    '%%\nMAXRMS=1.5d-1\r\nHELPFILE=/x/h\nMAXTNOMOTION=0.2,0.3\nSUPPRMS=x\n')
put('tarniv_config', 'flags_only', '-all\n-strict\n-debug\n-version\n')

# --- The keyword file "test.inp": every file text of its reader's tests
# (first byte 0: fit keywords), and a whole prediction file (first byte 1).
with open(os.path.join(source, 'programs/tests/test_inp_test.cpp'), encoding='utf-8') as f:
    text = re.sub(r'"\s*\n\s*"', '', f.read())
texts = sorted(set(s for s in re.findall(r'"((?:[^"\\]|\\.)*)"', text)
                   if any(k in s for k in ('EPOCH', 'ELEMENTS', 'SRC', 'OBSCODE', 'TIME'))))
for k, s in enumerate(texts):
    put('test_inp', 'test%03d' % k, '\x00' + bytes(s, 'utf-8').decode('unicode_escape'))
put('test_inp', 'prediction',
    '\x01EPOCH\n2453200.5\nELEMENTS\n0.19 0.75 2453000.5\n204.4 126.4 3.33\nSRC\n'
    '1 2 3\n4 5 6\n7 8 9\n10 11 12\n13 14 15\n16 17 18 19 20 21\nOBSCODE\n\'G96\'\n'
    'TIME\n2453300.25\n')
put('test_inp', 'prediction_bare_code',
    '\x01 EPOCH ELEMENTS\n2.4532005D6\n0.19,0.75,2453000.5\n204.4 126.4\n3.33 /\nSRC\n'
    '1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n\n16 17 18 19 20 21\nOBSCODE TIME\n 568, x\n'
    '2453300.25\n')

# --- Yarkovsky parameter files: the linear model (with every header key) and
# a small table of the tabulated model.
put('yarkovsky', 'linear',
    '! linear model\nYRK_VER = 2.0\nYRK_TAG = linear test\nPOLE = 250 -70 ! spin axis\n'
    'K_0 = 0.002 ! W/m/K\nK_1 = 0.5\nRHO_S = 1200\nRHO_B = 1900\nRADB = 480\nOMEGA = 0.0004\n'
    'ABSORP = 0.95\nK_MAX = 20\nA_E = 2.2 0.55\nOM_W_IN = 10 300 25\nEND_HEADER\n')
put('yarkovsky', 'linear_no_version',
    '! no version line\nYRK_TAG = rep\nPOLE = 12.5 -33.25 ! deg\nK_1 = 0.25\n'
    'A_E = 1.25 0.3\nOM_W_IN = 40 50 60\nEND_HEADER\n')
rows = []
for i in range(7):
    anom = 60.0 * i
    vals = ['%.1f' % anom]
    for lk in (-10.0, -6.0, -1.0):
        for c in range(3):
            vals.append('%.6e' % ((2.0e-12, -1.5e-12, 0.4e-12)[c] * (1 + 0.3 * anom / 360) * (1 + 0.05 * lk)))
    rows.append(' '.join(vals))
put('yarkovsky', 'table',
    '! tabulated model\nYRK_VER = 1.0\nYRK_TAG = table test\nFRAME = PQK\nOM_W_IN = 35 120 12.5\n'
    'A_E = 1.5 0.2\nRHO = 2000\nN_ANOM = 7\nN_K = 3\n K = -10 -6 -1\nN_DEG = 3 2\nEND_HEADER\n'
    '! anomaly, then x y z for each conductivity\n' + '\n'.join(rows[:4]) + '\n\n! between rows\n'
    + '\n'.join(rows[4:]) + '\n')


# --- Square-root information files in the layout the fit writes, for one and
# for three parameters.
def sri_file(names, rows):
    n = len(names)
    out = [' 8 4 0 1401 0', ' 5 OUTPUT SQRT INFORMATION MATRIX', ' 6 PARAMETER NAMES ARE IN GROUP 1402',
           ' 7 SQRT INFORMATION MATRIX IS IN GROUP 1403', ' 1 0', ' %d 4 0 1402 0' % (n + 1),
           ' %d ' % n + ' '.join('"%s"' % s for s in names), ' 1 0', ' %d 2 0 1403 0' % (2 * n + 3)]
    for i, row in enumerate(rows):
        out.append(' %d ' % (n + 1 - i) + ' '.join(repr(v) for v in row))
    out += [' 1 0.0', ' 0 5 0 0 0']
    return '\n'.join(out) + '\n'


put('sri', 'one', sri_file(['EC '], [[2.5, -0.125]]))
put('sri', 'three', sri_file(['EC ', 'QR ', 'TP '],
                             [[1.0e6, -2.5e3, 0.125, 1e-3], [4.0e5, 3.75, -2e-4], [12.5, 0.0]]))
put('sri', 'old_unquoted', sri_file(['X'], [[1.0, 2.0]]).replace('"', ''))

# --- make_pleph's JPL reader: the DE405 slices of the tarniv reader.
kv = os.path.join(corpus, 'kvrde')
if os.path.isdir(kv):
    for name in sorted(os.listdir(kv)):
        with open(os.path.join(kv, name), 'rb') as f:
            put('jpl', name, f.read())

# --- make_sbeph's elements: the first lines of the generated file, and a
# line by hand.
elements = os.path.join(data, 'sbeph_elements.txt')
if os.path.exists(elements):
    put('sbeph_elements', 'head', head_lines(elements, 6))
put('sbeph_elements', 'by_hand',
    '# number name epoch e q i node peri M radius\n'
    '6 Hebe 2459800.5 0.2028 1.9331 14.738 138.637 239.497 12.5 92.6 # comment\n\n')

# --- make_obscode's list: the head of the edition that ships with the project.
htm = os.path.join(source, 'data/obscodes/ObsCodes.htm')
if os.path.exists(htm):
    put('obscode_list', 'head', head_lines(htm, 40) + b'</pre>\n')
put('obscode_list', 'by_hand',
    '<pre>\nCode  Long.   cos      sin    Name\n'
    '000   0.0000 0.62411 +0.77873 Greenwich\n'
    '247                           Roving Observer\n'
    '568 204.52780 0.94171 +0.33725 Mauna Kea &amp; friends\n</pre>\n')

# --- simulate_obs: the keyword file of the bundled example, then with an
# observation list after "%%".
with open(os.path.join(source, 'examples/nv_od/simulate.key'), 'rb') as f:
    key = f.read()
put('simulate_obs', 'example', key)
put('simulate_obs', 'with_list',
    key.replace(b'SCHED_START', b'!SCHED_START') + b'%%\n! JD_UTC CODE [SIGMA [TYPE]]\n'
    b'2459000.5 G96\n2459001.25 568 0.8\n\n2459002.75 F51 0.4 A\n')

# --- obs80_to_obs: 80-column lines of every kind it converts.
def col80(fields):
    line = Line()
    for col, text in fields:
        line.at(col, text)
    return line.s.ljust(80)


optical = col80([(1, '     K04M04N'), (13, '*'), (15, 'C'), (16, '2004 03 15.10789 '), (33, '04 06 08.08 '),
                 (45, '+16 55 04.6 '), (66, '18.5 '), (71, 'V'), (72, 'q'), (73, 'M1234'), (78, '568')])
sat = col80([(1, '     K04M04N'), (15, 'S'), (16, '2004 03 14.0     '), (33, '04 06 09.1  '),
             (45, '-06 10 00.2  '), (78, '250')])
sat2 = col80([(1, '     K04M04N'), (15, 's'), (16, '2004 03 14.0     '), (33, '1'),
              (35, '- 6490.4555'), (47, '+ 2183.2275'), (59, '+  914.7962'), (78, '250')])
rov = col80([(1, '     K04M04N'), (15, 'V'), (16, '2004 03 18.25    '), (33, '04 07 01.2  '),
             (45, '+16 50 12.0  '), (78, '247')])
rov2 = col80([(1, '     K04M04N'), (15, 'v'), (16, '2004 03 18.25    '), (35, '10.5000000'),
              (46, '-20.250000'), (57, ' 1200'), (78, '247')])
radar80 = col80([(1, '     K04M04N'), (15, 'R'), (16, '2004 03 18.25    '), (78, '251')])
deleted = col80([(1, '     K04M04N'), (15, 'X'), (16, '2004 03 19.5     '), (33, '04 08 02.11 '),
                 (45, '+16 40 00.0  '), (78, '568')])
put('obs80', 'all_kinds', '\n'.join([optical, sat, sat2, rov, rov2, radar80, deleted]) + '\n')
put('obs80', 'crlf_minutes_form',
    optical.replace('04 06 08.08 ', '04 06.134   ').replace('+16 55 04.6 ', '+16 55.08   ') + '\r\n')
