#!/usr/bin/python3
"""write_whole.py OUT - writes standard input to OUT whole (whole_file.write_whole): OUT
takes its name only when complete, and a link under its name is replaced, not written
through. Meant to run as "python3 -I write_whole.py OUT", which searches neither the
current folder nor this one: this folder is added to the module path here.
Exit status 0; 1 with "write_whole: could not write OUT: REASON" on standard error."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from whole_file import write_whole  # noqa: E402


def main():
    if len(sys.argv) != 2 or not sys.argv[1]:
        sys.stderr.write("usage: write_whole.py OUT < TEXT\n")
        return 2
    out = sys.argv[1]
    try:
        text = sys.stdin.buffer.read()
        write_whole(out, [text])
    except OSError as e:
        sys.stderr.write("write_whole: could not write %s: %s\n" % (out, e.strerror or e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
