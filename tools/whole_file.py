"""whole_file.py - writes an output file of the project's Python converters whole: the
file takes its name only when it is complete, and a run leaves nothing behind that a
later run could not prove its own.

write_whole(path, chunks) writes the byte strings of chunks:
  - to an unnamed temporary file in the output's folder (O_TMPFILE; the umask applies,
    and a regular file of the user's own or root's that is replaced gives the new file its
    permission bits, never a set-user-id, set-group-id or sticky bit; a link under the
    name, which is replaced itself and never followed, or another user's file gives it
    nothing), named only when complete: linked
    straight onto the output when there is none; an existing output is replaced whole
    through a marked private folder (below). The kernel frees an unnamed temporary
    however the process ends: there is nothing to sweep.
  - where the folder's file system refuses O_TMPFILE, or /proc/self/fd is missing, to the
    file "partial" of a marked private folder, moved onto the output when complete.
A failed write (a full disk) keeps the earlier file and raises OSError.

The marked private folder, the same as the project's C++ output module makes: .P.XXXXXX
beside the output BASE (six letters or digits), P being BASE, or its first 247 bytes where
BASE is longer (the name then fits in 255 bytes); mode 0700, set through its descriptor
(made with the owner's bits whatever the umask), holding the regular file "owner" (mode
0600 whatever the umask) with the text
"PROGRAM process PID\\n" and at most the regular file "partial", each with that one name. Its
run holds an exclusive flock on the folder for its whole life, taken before "owner" is
written. SIGINT, SIGTERM and SIGHUP are held back while the folder is made, used to name
the file and removed, and a stop during the write removes it before the process ends by
that signal: only SIGKILL can leave one behind. A later run removes such a folder (said
on standard output) when it is a real folder of the user's own whose lock it can take, so
that its run has ended, whose "owner" holds exactly that text and which holds nothing but
"owner" and "partial", both regular files with no other name (a hard link may be another
user's file). Anything else of that shape is left alone. A folder whose name another user
took after it was emptied is left, said on standard output.

Another user who may write the output's folder can rename a folder in it and put a link
or a folder of theirs under its name. So the output's folder is opened once, and a marked
folder, once made, is reached only through the descriptor opened on it: it is filled,
linked into, moved from and emptied relative to descriptors, and its name is removed only
while it still leads to that folder (same device and inode). What the run opens under the
new name must be the folder it made (a real folder, on the output's device, the user's
own, no permission for group or others, at most a set-group-id bit beyond, empty); once
so shown, its mode is set to 0700 (keeping that bit), and a step that fails from there on
removes it while its name still leads to it. A name that no longer leads to it before
the output is in place stops the run with OSError naming the folder. The run then
empties its own folder through the descriptor and touches nothing else: the folder,
wherever it was moved, is left, and an earlier output stays whole. Once the output is in
place, such a folder is left and said on standard output, and the run ends well. A
folder of the run's own that the system refuses to remove is left (emptied) and said
there too. The sweep likewise opens a candidate without following a link and removes its
name only while it leads to the folder it emptied.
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
_PREFIX_MAX = 247               # bytes of BASE in a marked folder's name: "." P "." XXXXXX <= 255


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


def _prefix(base):
    """The part of the output's name base that its marked folders' names hold: all of it,
    or its first 247 bytes where it is longer (a file name has at most 255)."""
    raw = os.fsencode(base)
    return base if len(raw) <= _PREFIX_MAX else os.fsdecode(raw[:_PREFIX_MAX])


def _say(line):
    sys.stdout.flush()
    sys.stdout.buffer.write(os.fsencode(line) + b"\n")
    sys.stdout.buffer.flush()


def _read_owner(folder_fd):
    fd = os.open(OWNER, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder_fd)
    try:
        if not _single_regular(os.fstat(fd)):
            return b""
        text = b""
        while len(text) <= _OWNER_MAX:
            more = os.read(fd, _OWNER_MAX + 1 - len(text))
            if not more:
                break
            text += more
        return text
    finally:
        os.close(fd)


def _single_regular(st):
    """Whether st is a regular file of the user's own with one name: a run makes "owner"
    and "partial" so; a second name may be another user's file."""
    return stat.S_ISREG(st.st_mode) and st.st_uid == os.geteuid() and st.st_nlink == 1


def _not_own(where):
    """The failure of a run whose marked folder is no longer the one it made."""
    return OSError(errno.EPERM, "the temporary folder '%s' is no longer the one this run made "
                   "(another user moved it or put something in its place): left alone" % where)


def _leads_to(folder_fd, name, st):
    """Whether name in the folder of folder_fd is still the folder st describes."""
    try:
        now = os.stat(name, dir_fd=folder_fd, follow_symlinks=False)
    except OSError:
        return False
    return (now.st_dev, now.st_ino) == (st.st_dev, st.st_ino)


def _remove_if_ended(folder_fd, folder, name, base):
    """Removes the marked folder name of the folder folder_fd (the path folder, for the
    message) when its run has provably ended."""
    try:
        st = os.stat(name, dir_fd=folder_fd, follow_symlinks=False)
    except OSError:
        return
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.geteuid():
        return
    try:
        fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                     dir_fd=folder_fd)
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
            if not _single_regular(os.stat(entry, dir_fd=fd, follow_symlinks=False)):
                return
        owner = _OWNER_TEXT.fullmatch(_read_owner(fd))
        if not owner:
            return
        # Held back: a stop between the removals would leave a folder no longer marked.
        mask = _hold_signals()
        if PARTIAL in held:
            os.unlink(PARTIAL, dir_fd=fd)
        os.unlink(OWNER, dir_fd=fd)
        # The name is removed only while it still leads to the folder emptied: another
        # user may have put something else in its place meanwhile.
        moved = not _leads_to(folder_fd, name, here)
        if not moved:
            os.rmdir(name, dir_fd=folder_fd)
    except OSError:
        return
    finally:
        os.close(fd)
        if mask is not None:
            _restore_signals(mask)
    what = "the temporary folder '%s' of %s process %s, left by an earlier run that stopped" % (
        os.path.join(folder, name), os.fsdecode(owner.group(1)), owner.group(2).decode())
    if moved:
        _say("%s: could not remove %s: it was replaced or moved meanwhile" % (base, what))
    else:
        _say("%s: removed %s" % (base, what))


def _sweep(folder_fd, folder, base):
    shape = re.compile(r"\.%s\.[A-Za-z0-9]{6}" % re.escape(_prefix(base)))
    try:
        names = os.listdir(folder_fd)
    except OSError:
        return
    for name in sorted(names):
        if shape.fullmatch(name):
            _remove_if_ended(folder_fd, folder, name, base)


def sweep(path):
    """Removes the marked folders of output path that runs which have ended left beside
    it, saying each on standard output."""
    folder, base = os.path.split(os.path.abspath(path))
    try:
        folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        _sweep(folder_fd, folder, base)
    finally:
        os.close(folder_fd)


def _make_owner_folder(name, folder_fd):
    """Makes the folder name in folder_fd with its owner's read, write and search bits,
    whatever the umask: a folder its owner cannot open (a umask of 0477, 0577 or 0777)
    could not have its mode set through its descriptor. Only this mkdir sees the narrowed
    umask (the stopping signals are held back; the writer runs in one thread)."""
    mask = os.umask(0o077)
    try:
        os.mkdir(name, 0o700, dir_fd=folder_fd)
    finally:
        os.umask(mask)


class _Marked:
    """A marked private folder beside the output, in the folder folder_fd (the path
    folder), locked while this process lives and reached only through its descriptor
    fd. Made with the stopping signals held back."""

    def __init__(self, folder_fd, folder, base, program):
        self.folder_fd = folder_fd
        self.base = base
        self.fd = -1
        self.made = None            # its stat (device, inode) once shown to be the one made
        self.usable = False         # its mode set: it may hold files
        for _ in range(_NAME_TRIES):
            suffix = "".join(secrets.choice(_LETTERS) for _ in range(6))
            self.name = ".%s.%s" % (_prefix(base), suffix)
            try:
                _make_owner_folder(self.name, folder_fd)
                break
            except FileExistsError:
                continue
        else:
            raise OSError(errno.EEXIST, "no free name for a temporary folder", folder)
        self.path = os.path.join(folder, self.name)
        try:
            try:
                self.fd = os.open(self.name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                                  dir_fd=folder_fd)
            except OSError as e:
                if e.errno in (errno.ENOENT, errno.ENOTDIR, errno.ELOOP):
                    raise _not_own(self.path) from None
                raise
            # Between the mkdir and the open another user may have put something in its
            # place: what was opened must be the new folder, with no permission for group
            # or others (the umask may have taken some of the owner's; a set-group-id bit
            # inherited from a shared group folder stays), and nothing else is touched.
            here = os.fstat(self.fd)
            if (not stat.S_ISDIR(here.st_mode) or here.st_dev != os.fstat(folder_fd).st_dev
                    or here.st_uid != os.geteuid()
                    or stat.S_IMODE(here.st_mode) & ~(stat.S_IRWXU | stat.S_ISGID)
                    or os.listdir(self.fd)):
                raise _not_own(self.path)
            # Its own from here on: a failure below removes it.
            self.made = here
            os.fchmod(self.fd, stat.S_IRWXU | (here.st_mode & stat.S_ISGID))
            self.usable = True
            # Locked before it is marked: a folder with "owner" always has its run's lock.
            fcntl.flock(self.fd, fcntl.LOCK_EX)
            fd = os.open(OWNER, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                         0o600, dir_fd=self.fd)
            try:
                # Readable by its owner whatever the umask: a later run reads it to tell
                # that the folder is left over.
                os.fchmod(fd, 0o600)
                _write_all(fd, [("%s process %d\n" % (program, os.getpid())).encode()])
            finally:
                os.close(fd)
        except BaseException:
            self.remove()
            raise

    def in_place(self):
        """Whether its name still leads to it."""
        return self.made is not None and _leads_to(self.folder_fd, self.name, self.made)

    def remove(self, say_moved=False):
        """Removes what the folder holds, then the folder while its name still leads to it;
        with the stopping signals held back. False when the name no longer does: the
        folder, wherever it now is, is left (said when say_moved). A folder the system
        refuses to remove is left, said, and False too."""
        removed = True
        if self.made is not None:
            # Before its mode is set it is empty, and the umask may have left it closed
            # to its owner.
            for entry in (PARTIAL, OWNER) if self.usable else ():
                try:
                    os.unlink(entry, dir_fd=self.fd)
                except FileNotFoundError:
                    pass
            removed = self.in_place()
            if removed:
                try:
                    os.rmdir(self.name, dir_fd=self.folder_fd)
                except OSError as e:
                    removed = False
                    if e.errno not in (errno.ENOENT, errno.ENOTDIR, errno.ENOTEMPTY):
                        _say("%s: could not remove the temporary folder '%s': %s"
                             % (self.base, self.path, os.strerror(e.errno)))
                        say_moved = False
                    # Otherwise something else took the name since it was looked at.
            if not removed and say_moved:
                _say("%s: the temporary folder '%s' was replaced or moved while the run used it: "
                     "not removed" % (self.base, self.path))
            self.made = None
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        return removed


def _write_all(fd, chunks):
    for chunk in chunks:
        view = memoryview(chunk).cast("B")
        while view:
            view = view[os.write(fd, view):]


def _keep_mode(fd, folder_fd, base):
    """A file that replaces a regular file of the user's own or root's keeps its permission
    bits: never a set-user-id, set-group-id or sticky bit. A link under the name (the new
    file replaces the link, whatever it leads to) or another user's file, whose mode that
    user chose, leaves the mode the new file was made with, as where nothing was there."""
    try:
        before = os.stat(base, dir_fd=folder_fd, follow_symlinks=False)
    except OSError:
        return
    if stat.S_ISREG(before.st_mode) and before.st_uid in (os.geteuid(), 0):
        os.fchmod(fd, before.st_mode & 0o777)


def _owner_alone(fd):
    """Makes the file of fd writable by no other user: its access ACL (which a folder's default
    ACL hands down) removed, then the group's and others' write bits, and any set-id or sticky
    bit, taken off its mode."""
    try:
        os.removexattr(fd, "system.posix_acl_access")
    except OSError as e:
        if e.errno not in (errno.ENODATA, errno.ENOTSUP, errno.EOPNOTSUPP):
            raise
    os.fchmod(fd, stat.S_IMODE(os.fstat(fd).st_mode) & 0o755)


def _exists(folder_fd, base):
    try:
        os.stat(base, dir_fd=folder_fd, follow_symlinks=False)
    except OSError:
        return False
    return True


def _link_fd(fd, folder_fd, name):
    # os.link calls link(2), which does not follow the descriptor's magic link, unless a
    # folder descriptor is given: then linkat with AT_SYMLINK_FOLLOW.
    os.link("/proc/self/fd/%d" % fd, name, dst_dir_fd=folder_fd, follow_symlinks=True)


def _put_in_place(marked, base):
    """Moves "partial" of the marked folder onto the output base of its folder, then
    removes the marked folder. Stops, touching nothing else, when the folder's name no
    longer leads to it before the move; once the output is in place, a folder whose name
    no longer leads to it is left where it is, and said so."""
    try:
        if not marked.in_place():
            raise _not_own(marked.path)
        os.replace(PARTIAL, base, src_dir_fd=marked.fd, dst_dir_fd=marked.folder_fd)
    except BaseException:
        marked.remove()
        raise
    marked.remove(say_moved=True)


def _through_unnamed(fd, folder_fd, folder, base, program, chunks, private):
    """Writes to the unnamed temporary fd, then names it base in the folder folder_fd."""
    if private:
        _owner_alone(fd)
    _write_all(fd, chunks)
    mask = _hold_signals()
    try:
        if not _exists(folder_fd, base):
            try:
                _link_fd(fd, folder_fd, base)
                return
            except FileExistsError:
                pass            # made meanwhile: replaced below
        _keep_mode(fd, folder_fd, base)
        if private:
            _owner_alone(fd)
        # Replaced whole: linked into a marked folder, then moved onto the output.
        marked = _Marked(folder_fd, folder, base, program)
        try:
            _link_fd(fd, marked.fd, PARTIAL)
        except BaseException:
            marked.remove()
            raise
        _put_in_place(marked, base)
    finally:
        _restore_signals(mask)


def _through_marked(folder_fd, folder, base, program, chunks, private):
    """Writes to "partial" of a marked folder, then moves it onto base of the folder
    folder_fd."""
    mask = _hold_signals()
    marked = None
    fd = -1
    try:
        marked = _Marked(folder_fd, folder, base, program)
        fd = os.open(PARTIAL, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                     0o666, dir_fd=marked.fd)
        if private:
            _owner_alone(fd)
        # The write may be stopped: the folder is then removed below.
        _restore_signals(mask)
        _write_all(fd, chunks)
        _hold_signals()
        _keep_mode(fd, folder_fd, base)
        if private:
            _owner_alone(fd)
        closing, fd = fd, -1
        os.close(closing)
        done, marked = marked, None
        _put_in_place(done, base)
    finally:
        _hold_signals()
        if fd >= 0:
            os.close(fd)
        if marked is not None:
            marked.remove()
        _restore_signals(mask)


def write_whole(path, chunks, program=None, tmpfile=True, private=False):
    """Writes the byte strings of chunks to path whole (see the module's notes), after
    removing the marked folders of path left by runs that have ended.
    program: the name "owner" gives (default: this script's); tmpfile=False writes
    through a marked folder as where O_TMPFILE is refused; private=True makes the file
    writable by no other user, whatever the umask, the folder's default ACL or the mode of a
    file it replaces, before its first byte is written and before it takes its name. Raises OSError on failure, the
    earlier file untouched (or, where another user moved the marked folder after the
    file was put in place, the new file whole). SIGINT, SIGTERM or SIGHUP arriving
    meanwhile ends the process by that signal, after removing what it made; a signal the
    program ignores stays ignored."""
    program = program or os.path.basename(sys.argv[0]) or "python3"
    folder, base = os.path.split(os.path.abspath(path))
    # The output's folder is opened once: every later step is relative to it.
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        _sweep(folder_fd, folder, base)
        _write_in(folder_fd, folder, base, program, chunks, tmpfile, private)
    finally:
        os.close(folder_fd)


def _write_in(folder_fd, folder, base, program, chunks, tmpfile, private):
    """write_whole once the output's folder is open and swept."""
    before = {}
    for number in _STOPPING:
        if signal.getsignal(number) != signal.SIG_IGN:
            before[number] = signal.signal(number, _stop)
    try:
        fd = -1
        if tmpfile and os.path.isdir("/proc/self/fd"):
            try:
                fd = os.open(".", os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666, dir_fd=folder_fd)
            except OSError as e:
                if e.errno not in _TMPFILE_REFUSED:
                    raise
        if fd >= 0:
            try:
                _through_unnamed(fd, folder_fd, folder, base, program, chunks, private)
            finally:
                os.close(fd)
        else:
            _through_marked(folder_fd, folder, base, program, chunks, private)
    except _Stopped as stopped:
        # What was made is gone: end as the signal ends the process.
        signal.signal(stopped.number, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [stopped.number])
        os.kill(os.getpid(), stopped.number)
        raise SystemExit(128 + stopped.number)
    finally:
        for number, handler in before.items():
            signal.signal(number, handler)
