#!/usr/bin/python3
"""Independent reader and writer of KESTO keyed files, written from the
file layout alone (no code shared with the C++ library).

  kesto.py dump FILE    checks the layout of FILE and prints a canonical
                        listing: groups, items, and every record's values
                        (doubles and reals as the hex of their bits)
  kesto.py write FILE   writes a small file of known contents (see
                        write_sample) for the C++ reader to check

Layout: records of RLEN bytes; record 1 begins with ten 4-byte words
(signature 5955106, 1, RLEN, highest record, header length HLEN, five
zeros). Stream position p is file byte HLEN + p. At stream 0 the header
block (15, then 15 words; word 5 the group-directory position, 6 the group
count, 7 the largest item count). Group directory: 12*G, G names of 12
characters, G, G item-directory positions. Item directory: 12*I, I names,
5*I, 5 words per item (first record, type, records, end, stride). Record:
count N, then N elements (types 1 char, 2 double, 3 int, 4 logical, 5 real).
Native byte order (little-endian here).
"""
import struct
import sys

SIGNATURE = 5955106
SIZES = {1: 1, 2: 8, 3: 4, 4: 4, 5: 4}


class Damaged(Exception):
    pass


class Reader:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if len(self.data) < 40:
            raise Damaged("shorter than the physical header")
        words = struct.unpack_from("<10i", self.data, 0)
        if words[0] != SIGNATURE:
            raise Damaged("bad signature %d" % words[0])
        if words[1] != 1 or words[5:] != (0, 0, 0, 0, 0):
            raise Damaged("physical header words %r" % (words,))
        self.rlen, self.highest, self.hlen = words[2], words[3], words[4]
        if self.highest < 1:
            raise Damaged("highest record %d" % self.highest)
        if len(self.data) != self.highest * self.rlen:
            raise Damaged("file of %d bytes, header says %d records of %d"
                          % (len(self.data), self.highest, self.rlen))
        self.end = self.highest * self.rlen - self.hlen

    def raw(self, pos, n):
        if pos < 0 or pos + n > self.end:
            raise Damaged("stream bytes %d..%d outside the file" % (pos, pos + n))
        return self.data[self.hlen + pos:self.hlen + pos + n]

    def int(self, pos):
        return struct.unpack("<i", self.raw(pos, 4))[0]

    def ints(self, pos, n):
        return list(struct.unpack("<%di" % n, self.raw(pos, 4 * n)))

    def names(self, pos, n):
        text = self.raw(pos, 12 * n).decode("latin-1")
        return [text[12 * k:12 * k + 12].rstrip(" ") for k in range(n)]


def fmt_values(type_code, blob, n):
    if type_code == 1:
        return ["'" + blob.decode("latin-1") + "'"]
    if type_code == 2:
        return ["%016x" % v for v in struct.unpack("<%dQ" % n, blob)]
    if type_code == 5:
        return ["%08x" % v for v in struct.unpack("<%dI" % n, blob)]
    if type_code == 4:
        return ["T" if v != 0 else "F" for v in struct.unpack("<%di" % n, blob)]
    return [str(v) for v in struct.unpack("<%di" % n, blob)]


def dump(path):
    r = Reader(path)
    head = r.int(0)
    if head != 15:
        raise Damaged("header block count %d" % head)
    hw = r.ints(4, 15)
    if hw[7] != 1 or any(hw[8:]):
        raise Damaged("header block words %r" % (hw,))
    gdir, ngroups, maxitems = hw[4], hw[5], hw[6]
    out = ["groups %d maxitems %d" % (ngroups, maxitems)]
    if r.int(gdir) != 12 * ngroups or r.int(gdir + 4 + 12 * ngroups) != ngroups:
        raise Damaged("group directory counts")
    gnames = r.names(gdir + 4, ngroups)
    gpos = r.ints(gdir + 8 + 12 * ngroups, ngroups)
    largest = 0
    for gname, ipos in zip(gnames, gpos):
        out.append("group " + gname)
        c = r.int(ipos)
        if c % 12:
            raise Damaged("item directory length %d" % c)
        ni = c // 12
        largest = max(largest, ni)
        inames = r.names(ipos + 4, ni)
        if r.int(ipos + 4 + c) != 5 * ni:
            raise Damaged("descriptor count")
        desc = r.ints(ipos + 8 + c, 5 * ni)
        for k, iname in enumerate(inames):
            first, tcode, nrec, end, stride = desc[5 * k:5 * k + 5]
            size = SIZES[tcode]
            out.append("item %s type %d records %d stride %d" % (iname, tcode, nrec, stride))
            pos = first
            lengths = set()
            for rec in range(1, nrec + 1):
                if stride > 0 and pos != first + stride * (rec - 1):
                    raise Damaged("%s record %d not at its stride" % (iname, rec))
                n = r.int(pos)
                lengths.add(n)
                blob = r.raw(pos + 4, n * size)
                out.append(" ".join(["record %d count %d :" % (rec, n)] + fmt_values(tcode, blob, n)))
                pos += 4 + n * size
            if pos != end:
                raise Damaged("%s ends at %d, descriptor says %d" % (iname, pos, end))
            if nrec and (stride > 0) != (len(lengths) == 1):
                raise Damaged("%s stride %d for record lengths %r" % (iname, stride, lengths))
    if largest != maxitems:
        raise Damaged("largest item count %d, header says %d" % (largest, maxitems))
    print("\n".join(out))


class Writer:
    """Builds the data stream in memory: groups, their items' records, each
    group's item directory, then the group directory."""

    def __init__(self):
        self.stream = bytearray(64)  # header block, filled at the end
        self.groups = []             # (name, item-directory position)
        self.maxitems = 0

    def group(self, name, items):
        """items: list of (name, type code, list of records), each record a
        bytes object of packed elements and its element count."""
        desc = []
        for iname, tcode, records in items:
            first = len(self.stream)
            lengths = set()
            for blob, n in records:
                self.stream += struct.pack("<i", n) + blob
                lengths.add(4 + len(blob))
            stride = lengths.pop() if len(lengths) == 1 else 0
            desc.append((iname, [first, tcode, len(records), len(self.stream), stride]))
        pos = len(self.stream)
        self.stream += struct.pack("<i", 12 * len(desc))
        for iname, _ in desc:
            self.stream += iname.ljust(12).encode("latin-1")
        self.stream += struct.pack("<i", 5 * len(desc))
        for _, d in desc:
            self.stream += struct.pack("<5i", *d)
        self.groups.append((name, pos))
        self.maxitems = max(self.maxitems, len(desc))

    def save(self, path, rlen=1024, hlen=40):
        gdir = len(self.stream)
        g = len(self.groups)
        self.stream += struct.pack("<i", 12 * g)
        for name, _ in self.groups:
            self.stream += name.ljust(12).encode("latin-1")
        self.stream += struct.pack("<i", g)
        for _, pos in self.groups:
            self.stream += struct.pack("<i", pos)
        words = [15, 260101, 120000, 0, 0, gdir, g, self.maxitems, 1] + [0] * 7
        self.stream[0:64] = struct.pack("<16i", *words)
        total = hlen + len(self.stream)
        highest = (total + rlen - 1) // rlen
        data = bytearray(highest * rlen)
        data[0:40] = struct.pack("<10i", SIGNATURE, 1, rlen, highest, hlen, 0, 0, 0, 0, 0)
        data[hlen:total] = self.stream
        with open(path, "wb") as f:
            f.write(data)


def write_sample(path):
    w = Writer()
    squares = [(struct.pack("<%dd" % r, *[k * k / 7.0 for k in range(1, r + 1)]), r)
               for r in range(1, 41)]
    ints = [(struct.pack("<10i", *[100 * r + k - 500 for k in range(1, 11)]), 10)
            for r in range(1, 31)]
    thirds = [(struct.pack("<300f", *[k / 3.0 for k in range(1, 301)]), 300)]
    flags = [(struct.pack("<9i", *[1 if k % 2 == 0 else 0 for k in range(1, 10)]), 9)]
    w.group("NUMBERS", [("SQUARES", 2, squares), ("INTS", 3, ints),
                        ("THIRDS", 5, thirds), ("FLAGS", 4, flags)])
    names = [(t.encode("latin-1"), 5) for t in ("ALPHA", "BETA ", "GAMMA")]
    w.group("TEXT", [("NAMES", 1, names)])
    w.group("NOTHING", [])
    w.save(path)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("dump", "write"):
        sys.stderr.write(__doc__)
        return 2
    try:
        if argv[1] == "dump":
            dump(argv[2])
        else:
            write_sample(argv[2])
    except Damaged as e:
        sys.stderr.write("kesto.py: %s: %s\n" % (argv[2], e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
