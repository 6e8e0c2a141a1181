"""whole_file.py - writes an output file of the project's Python converters whole: the
file takes its name only when it is complete, and a run leaves nothing behind that a
later run could not prove its own.

write_whole(path, chunks) writes the byte strings of chunks:
  - to an unnamed temporary file in the output's folder (O_TMPFILE; the umask applies,
    and a file that is replaced keeps its permissions), named only when complete: linked
    straight onto the output when there is none; an existing output is replaced whole
    through a marked private folder (below). The kernel frees an unnamed temporary
    however the process ends: there is nothing to sweep.
  - where the folder's file system refuses O_TMPFILE, or /proc/self/fd is missing, to the
    file "partial" of a marked private folder, moved onto the output when complete.
A failed write (a full disk) keeps the earlier file and raises OSError.

The marked private folder, the same as the project's C++ output module makes: .BASE.XXXXXX
beside the output BASE (six letters or digits), mode 0700, holding the regular file
"owner" with the text "PROGRAM process PID\\n" and at most the regular file "partial". Its
run holds an exclusive flock on the folder for its whole life, taken before "owner" is
written. SIGINT, SIGTERM and SIGHUP are held back while the folder is made, used to name
the file and removed, and a stop during the write removes it before the process ends by
that signal: only SIGKILL can leave one behind. A later run removes such a folder (said
on standard output) when it is a real folder of the user's own whose lock it can take, so
that its run has ended, whose "owner" holds exactly that text and which holds nothing but
"owner" and "partial", both regular files. Anything else of that shape is left alone.
"""
import errno
import fcntl
import os
import re
import secrets
import signal
import stat
import string
import sys

OWNER = "owner"
PARTIAL = "partial"
_LETTERS = string.ascii_letters + string.digits
_OWNER_TEXT = re.compile(rb"(\S+) process ([1-9][0-9]*)\n")
_OWNER_MAX = 4096               # bytes of "owner" read; longer is not of the form
_STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
_TMPFILE_REFUSED = (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL)
_NAME_TRIES = 1000              # fresh folder names tried before giving up


class _Stopped(BaseException):
    """SIGINT, SIGTERM or SIGHUP arrived while the output was written."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def _stop(number, _frame):
    raise _Stopped(number)


def _hold_signals():
    """Holds SIGINT, SIGTERM and SIGHUP back; returns the mask to restore."""
    return signal.pthread_sigmask(signal.SIG_BLOCK, _STOPPING)


def _restore_signals(mask):
    signal.pthread_sigmask(signal.SIG_SETMASK, mask)


def _say(line):
    sys.stdout.flush()
    sys.stdout.buffer.write(os.fsencode(line) + b"\n")
    sys.stdout.buffer.flush()


def _read_owner(folder_fd):
    fd = os.open(OWNER, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder_fd)
    try:
        text = b""
        while len(text) <= _OWNER_MAX:
            more = os.read(fd, _OWNER_MAX + 1 - len(text))
            if not more:
                break
            text += more
        return text
    finally:
        os.close(fd)


def _remove_if_ended(folder, name, base):
    """Removes the marked folder folder/name when its run has provably ended."""
    where = os.path.join(folder, name)
    try:
        st = os.lstat(where)
    except OSError:
        return
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.geteuid():
        return
    try:
        fd = os.open(where, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return
    mask = None
    try:
        here = os.fstat(fd)
        if (here.st_dev, here.st_ino) != (st.st_dev, st.st_ino):
            return
        try:
            # The lock is free only when the run that made the folder has ended.
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            return
        held = os.listdir(fd)
        if OWNER not in held or not set(held) <= {OWNER, PARTIAL}:
            return
        for entry in held:
            if not stat.S_ISREG(os.stat(entry, dir_fd=fd, follow_symlinks=False).st_mode):
                return
        owner = _OWNER_TEXT.fullmatch(_read_owner(fd))
        if not owner:
            return
        # Held back: a stop between the removals would leave a folder no longer marked.
        mask = _hold_signals()
        if PARTIAL in held:
            os.unlink(PARTIAL, dir_fd=fd)
        os.unlink(OWNER, dir_fd=fd)
        os.rmdir(where)
    except OSError:
        return
    finally:
        os.close(fd)
        if mask is not None:
            _restore_signals(mask)
    _say("%s: removed the temporary folder '%s' of %s process %s, left by an earlier run "
         "that stopped" % (base, where, os.fsdecode(owner.group(1)), owner.group(2).decode()))


def sweep(path):
    """Removes the marked folders of output path that runs which have ended left beside
    it, saying each on standard output."""
    folder, base = os.path.split(os.path.abspath(path))
    shape = re.compile(r"\.%s\.[A-Za-z0-9]{6}" % re.escape(base))
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in sorted(names):
        if shape.fullmatch(name):
            _remove_if_ended(folder, name, base)


class _Marked:
    """A marked private folder beside the output, locked while this process lives. Made
    with the stopping signals held back."""

    def __init__(self, folder, base, program):
        for _ in range(_NAME_TRIES):
            name = ".%s.%s" % (base, "".join(secrets.choice(_LETTERS) for _ in range(6)))
            try:
                os.mkdir(os.path.join(folder, name), 0o700)
                break
            except FileExistsError:
                continue
        else:
            raise OSError(errno.EEXIST, "no free name for a temporary folder", folder)
        self.path = os.path.join(folder, name)
        self.fd = -1
        try:
            self.fd = os.open(self.path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            # Locked before it is marked: a folder with "owner" always has its run's lock.
            fcntl.flock(self.fd, fcntl.LOCK_EX)
            fd = os.open(OWNER, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                         0o600, dir_fd=self.fd)
            try:
                _write_all(fd, [("%s process %d\n" % (program, os.getpid())).encode()])
            finally:
                os.close(fd)
        except BaseException:
            self.remove()
            raise

    def remove(self):
        """Removes the folder and what it holds; with the stopping signals held back."""
        if self.fd >= 0:
            for entry in (PARTIAL, OWNER):
                try:
                    os.unlink(entry, dir_fd=self.fd)
                except FileNotFoundError:
                    pass
        try:
            os.rmdir(self.path)
        except OSError:
            pass
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def _write_all(fd, chunks):
    for chunk in chunks:
        view = memoryview(chunk).cast("B")
        while view:
            view = view[os.write(fd, view):]


def _keep_mode(fd, path):
    """A file that replaces another keeps its permissions."""
    try:
        before = os.stat(path)
    except OSError:
        return
    os.fchmod(fd, stat.S_IMODE(before.st_mode))


def _link_fd(fd, folder_fd, name):
    # os.link calls link(2), which does not follow the descriptor's magic link, unless a
    # folder descriptor is given: then linkat with AT_SYMLINK_FOLLOW.
    os.link("/proc/self/fd/%d" % fd, name, dst_dir_fd=folder_fd, follow_symlinks=True)


def _through_unnamed(fd, path, folder, base, program, chunks):
    """Writes to the unnamed temporary fd, then names it path."""
    _write_all(fd, chunks)
    mask = _hold_signals()
    try:
        folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            if not os.path.lexists(path):
                try:
                    _link_fd(fd, folder_fd, base)
                    return
                except FileExistsError:
                    pass            # made meanwhile: replaced below
        finally:
            os.close(folder_fd)
        _keep_mode(fd, path)
        # Replaced whole: linked into a marked folder, then moved onto the output.
        marked = _Marked(folder, base, program)
        try:
            _link_fd(fd, marked.fd, PARTIAL)
            os.replace(os.path.join(marked.path, PARTIAL), path)
        finally:
            marked.remove()
    finally:
        _restore_signals(mask)


def _through_marked(path, folder, base, program, chunks):
    """Writes to "partial" of a marked folder, then moves it onto path."""
    mask = _hold_signals()
    marked = None
    fd = -1
    try:
        marked = _Marked(folder, base, program)
        fd = os.open(PARTIAL, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                     0o666, dir_fd=marked.fd)
        # The write may be stopped: the folder is then removed below.
        _restore_signals(mask)
        _write_all(fd, chunks)
        _hold_signals()
        _keep_mode(fd, path)
        closing, fd = fd, -1
        os.close(closing)
        os.replace(os.path.join(marked.path, PARTIAL), path)
    finally:
        _hold_signals()
        if fd >= 0:
            os.close(fd)
        if marked is not None:
            marked.remove()
        _restore_signals(mask)


def write_whole(path, chunks, program=None, tmpfile=True):
    """Writes the byte strings of chunks to path whole (see the module's notes), after
    removing the marked folders of path left by runs that have ended.
    program: the name "owner" gives (default: this script's); tmpfile=False writes
    through a marked folder as where O_TMPFILE is refused. Raises OSError on failure, the
    earlier file untouched. SIGINT, SIGTERM or SIGHUP arriving meanwhile ends the process
    by that signal, after removing what it made; a signal the program ignores stays
    ignored."""
    program = program or os.path.basename(sys.argv[0]) or "python3"
    folder, base = os.path.split(os.path.abspath(path))
    sweep(path)
    before = {}
    for number in _STOPPING:
        if signal.getsignal(number) != signal.SIG_IGN:
            before[number] = signal.signal(number, _stop)
    try:
        fd = -1
        if tmpfile and os.path.isdir("/proc/self/fd"):
            try:
                fd = os.open(folder, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666)
            except OSError as e:
                if e.errno not in _TMPFILE_REFUSED:
                    raise
        if fd >= 0:
            try:
                _through_unnamed(fd, path, folder, base, program, chunks)
            finally:
                os.close(fd)
        else:
            _through_marked(path, folder, base, program, chunks)
    except _Stopped as stopped:
        # What was made is gone: end as the signal ends the process.
        signal.signal(stopped.number, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [stopped.number])
        os.kill(os.getpid(), stopped.number)
        raise SystemExit(128 + stopped.number)
    finally:
        for number, handler in before.items():
            signal.signal(number, handler)
