#!/usr/bin/python3
"""write_whole.py [--own] OUT - writes standard input to OUT whole (whole_file.write_whole): OUT
takes its name only when complete, and a link under its name is replaced, not written
through. Meant to run as "python3 -I write_whole.py OUT", which searches neither the
current folder nor this one: this folder is added to the module path here.
Exit status 0; 1 with "write_whole: could not write OUT: REASON" on standard error.

OUT is a data file, which a team sharing the folder reads: its mode is what the umask and the
folder's default ACL give it. With --own, OUT is a file of the data step's own, which a later
run reads back (.eop-series, .eop-inputs, .obscode.source): it is made writable by no other
user, whatever the umask and the folder's default ACL, through its descriptor and before it
takes its name (its access ACL removed, the group's and others' write bits off).

write_whole.py --read-own FILE - reads back such a file: its text on standard output, exit
status 0, only when FILE is a regular file (not a link) of the user's that no other user may
write, judged on the file opened by the path check's own judge (own_path.writers: mode bits
and ACL entries alike, a group's write the user's own only for the user's private group);
otherwise the reason on standard output, exit status 1. A file that another user could have
written says nothing the step may believe."""
import errno
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# No bytecode cache is written beside the modules: a __pycache__ folder made under a loose
# umask would be a folder of the project's that others may write.
sys.dont_write_bytecode = True

import own_path  # noqa: E402
import whole_file  # noqa: E402

READ_MAX = 1 << 20  # bytes of a step's own file read back; it holds a few lines


def write_own(out, text):
    """Writes text to out whole, as whole_file.write_whole does, the file made writable by no
    other user before its first byte is written and before it takes its name."""
    whole_file.write_whole(out, [text], private=True)


def read_own(path):
    """The text of the step's own file at path, or raises ValueError saying why it is not
    believed."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise ValueError("it is a link") from None
        if e.errno == errno.ENOENT:
            raise ValueError("it does not exist") from None
        raise ValueError(e.strerror or str(e)) from None
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise ValueError("it is not a regular file")
        if st.st_uid != os.geteuid():
            raise ValueError("it belongs to user %s, not to %s" % (
                own_path.user_name(st.st_uid), own_path.user_name(os.geteuid())))
        # The path check's judge, on the file opened: mode bits and ACL entries alike.
        try:
            why = own_path.writers(fd, st)
        except own_path.NotOwn as e:
            why = str(e)
        except OSError as e:
            why = "its ACL cannot be read (%s)" % (e.strerror or e)
        if why:
            raise ValueError(why)
        text = b""
        while len(text) <= READ_MAX:
            more = os.read(fd, READ_MAX + 1 - len(text))
            if not more:
                break
            text += more
        if len(text) > READ_MAX:
            raise ValueError("it is longer than %d bytes" % READ_MAX)
        return text
    finally:
        os.close(fd)


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--read-own" and args[1]:
        try:
            text = read_own(args[1])
        except ValueError as e:
            sys.stdout.write("%s\n" % e)
            return 1
        sys.stdout.buffer.write(text)
        return 0
    own = len(args) == 2 and args[0] == "--own"
    if own:
        args = args[1:]
    if len(args) != 1 or not args[0] or args[0].startswith("--"):
        sys.stderr.write("usage: write_whole.py [--own] OUT < TEXT; write_whole.py --read-own FILE\n")
        return 2
    out = args[0]
    try:
        text = sys.stdin.buffer.read()
        if own:
            write_own(out, text)
        else:
            whole_file.write_whole(out, [text])
    except OSError as e:
        sys.stderr.write("write_whole: could not write %s: %s\n" % (out, e.strerror or e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
