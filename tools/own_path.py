#!/usr/bin/python3
"""own_path.py KIND PATH - says whether PATH is the user's own: exit status 0 and nothing
printed when it is; 1 with the reason on standard output when not; 2 for a wrong call.
Meant to run as "python3 -I own_path.py ..." (scripts/deps.sh, is_users_own); it imports
nothing but the standard library.

A folder is the user's own when it is owned by root or the user and no other user may write
it: mode bits and ACL entries alike. A group's write counts only where the group holds
another user than root and the user (a private group per user, under a umask of 002, is
the user's own); an ACL's named entries count through its mask. A path is the user's own
when every folder on it, from / down, is: a folder that others may write but that has the
sticky bit (/tmp) may lie above, for its entries of the user's or root's cannot be renamed
or removed by others. A link on the way is followed only when it is the user's or root's,
and where it leads is checked the same way. The folders named in NV_TRUSTED_FOLDERS
(colon-separated absolute paths), and those below them, are taken as the user's own
whoever owns or may write them; nothing is trusted by default.

KIND:
  folder   PATH, and every folder above it, the user's own.
  make     as folder; missing folders are made, writable by no other user whatever the umask,
           the group they inherit or their parent's default ACL (which is removed from them);
           and PATH's default ACL may not let another user write what is made in it.
  program  a regular file of the user's or root's that no other user may write, on a path of
           the user's own.
  data     the folders above PATH the user's own, and no link of another user on the way;
           PATH itself (a team's shared data folder) may be written by others. With
           "data-make", a missing PATH is made as "make" does.
  tmp      a place for temporary folders: PATH the user's own, or a sticky folder of root's
           or the user's, on a path of the user's own.
"""
import errno
import grp
import os
import pwd
import stat
import struct
import sys

ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_GROUP, ACL_MASK, ACL_OTHER = 1, 2, 4, 8, 0x10, 0x20
WRITE = 2
MAX_LINKS = 40
TRUST_VAR = "NV_TRUSTED_FOLDERS"

ME = os.geteuid()


class NotOwn(Exception):
    pass


def user_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def group_name(gid):
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


def other_members(gid):
    """Users of group gid other than root and the user: named in its entry, or whose primary
    group it is."""
    names = set()
    try:
        names.update(grp.getgrgid(gid).gr_mem)
    except KeyError:
        pass
    names.update(p.pw_name for p in pwd.getpwall() if p.pw_gid == gid)
    others = []
    for n in sorted(names):
        try:
            uid = pwd.getpwnam(n).pw_uid
        except KeyError:
            continue
        if uid not in (ME, 0):
            others.append(n)
    return others


def acl_entries(path, name):
    """The entries (tag, perm, id) of an ACL extended attribute; [] when there is none."""
    try:
        raw = os.getxattr(path, name, follow_symlinks=False)
    except OSError as e:
        if e.errno in (errno.ENODATA, errno.ENOTSUP, errno.EOPNOTSUPP):
            return []
        raise
    if len(raw) < 4 or (len(raw) - 4) % 8:
        raise NotOwn("its ACL cannot be read")
    return [struct.unpack_from("<HHI", raw, 4 + 8 * i) for i in range((len(raw) - 4) // 8)]


def writers(path, st, entries=None):
    """Why users other than root and the user may write the file or folder at path (st its
    lstat), or None. entries: the ACL to judge (default: its access ACL)."""
    if entries is None:
        entries = acl_entries(path, "system.posix_acl_access")
    mode = st.st_mode
    if not entries:
        if mode & 0o002:
            return "any user may write it (mode %o)" % (mode & 0o7777)
        if mode & 0o020:
            others = other_members(st.st_gid)
            if others:
                return "its group %s may write it and holds other users (%s)" % (
                    group_name(st.st_gid), " ".join(others))
        return None
    mask = WRITE
    for tag, perm, _ in entries:
        if tag == ACL_MASK:
            mask = perm & WRITE
    for tag, perm, ident in entries:
        if tag == ACL_OTHER and perm & WRITE:
            return "any user may write it (ACL entry other::%s)" % rwx(perm)
        if tag == ACL_USER and perm & WRITE and mask and ident not in (ME, 0):
            return "its ACL lets user %s write it (user:%s:%s)" % (
                user_name(ident), user_name(ident), rwx(perm))
        if tag == ACL_GROUP_OBJ and perm & WRITE and mask:
            others = other_members(st.st_gid)
            if others:
                return "its group %s may write it and holds other users (%s)" % (
                    group_name(st.st_gid), " ".join(others))
        if tag == ACL_GROUP and perm & WRITE and mask:
            others = other_members(ident)
            if others:
                return "its ACL lets group %s write it (group:%s:%s), which holds other users (%s)" % (
                    group_name(ident), group_name(ident), rwx(perm), " ".join(others))
    return None


def rwx(perm):
    return "".join(c if perm & b else "-" for c, b in (("r", 4), ("w", 2), ("x", 1)))


def trusted_folders():
    out = []
    for entry in os.environ.get(TRUST_VAR, "").split(":"):
        if not entry:
            continue
        if not entry.startswith("/"):
            raise NotOwn("%s=%s: %s is not an absolute path" % (TRUST_VAR, os.environ[TRUST_VAR], entry))
        out.append(os.path.realpath(entry))
    return out


def is_trusted(real, trusted):
    return any(real == t or real.startswith(t.rstrip("/") + "/") for t in trusted)


def owner_problem(st):
    if st.st_uid not in (ME, 0):
        return "it belongs to user %s, not to %s" % (user_name(st.st_uid), user_name(ME))
    return None


class Walk:
    """Walks a path from / down, checking each folder and link on the way. last_rule says what
    the final folder must be: "own", "shared" (anything) or "sticky" (own, or sticky)."""

    def __init__(self, make=False):
        self.make = make
        self.trusted = trusted_folders()
        self.links = 0

    def fault(self, where, final, why):
        raise NotOwn(why if final else "on its path, %s: %s" % (where, why))

    def check_folder(self, real, st, final, last_rule):
        if self.trusted and is_trusted(real, self.trusted):
            return
        why = owner_problem(st)
        if why and not (final and last_rule == "shared"):
            self.fault(real, final, why)
        if final and last_rule == "shared":
            return
        why = writers(real, st)
        if why is None:
            return
        # Others may write a sticky folder of root's or the user's, yet not rename or remove
        # the entries of root or the user in it: it may lie above.
        if st.st_mode & stat.S_ISVTX and (not final or last_rule == "sticky"):
            return
        self.fault(real, final, why)

    def walk(self, path, last_rule):
        """The real path PATH leads to, once every step was checked."""
        if not path:
            raise NotOwn("it is an empty name")
        start = path if path.startswith("/") else os.getcwd() + "/" + path
        todo = [c for c in start.split("/") if c]
        cur = "/"
        self.check_folder("/", os.lstat("/"), not todo, last_rule)
        while todo:
            name = todo.pop(0)
            final = not todo
            if name == ".":
                continue
            if name == "..":
                cur = os.path.dirname(cur)
                continue
            nxt = os.path.join(cur, name)
            try:
                st = os.lstat(nxt)
            except FileNotFoundError:
                if not self.make:
                    raise NotOwn("it does not exist" if final else
                                 "on its path, %s does not exist" % nxt)
                self.make_folder(cur, name)
                st = os.lstat(nxt)
            except PermissionError:
                self.fault(nxt, final, "it cannot be read (permission denied)")
            if stat.S_ISLNK(st.st_mode):
                if st.st_uid not in (ME, 0) and not is_trusted(cur, self.trusted):
                    self.fault(nxt, final, "it is a link of user %s" % user_name(st.st_uid))
                self.links += 1
                if self.links > MAX_LINKS:
                    self.fault(nxt, final, "too many links on the way")
                target = os.readlink(nxt)
                if target.startswith("/"):
                    cur = "/"
                    self.check_folder("/", os.lstat("/"), False, last_rule)
                todo[:0] = [c for c in target.split("/") if c]
                if not todo:
                    self.check_folder("/", os.lstat("/"), True, last_rule)
                continue
            if not stat.S_ISDIR(st.st_mode):
                if final:
                    return nxt, st
                self.fault(nxt, False, "it is not a folder")
            self.check_folder(nxt, st, final, last_rule)
            cur = nxt
        return cur, os.lstat(cur)

    def make_folder(self, parent, name):
        """Makes parent/name (parent already checked) writable by no other user, through its
        descriptor: mode 0777 less the umask and 022, no ACL inherited."""
        um = os.umask(0o077)
        os.umask(um)
        pfd = os.open(parent, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        try:
            os.mkdir(name, 0o700, dir_fd=pfd)
            fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=pfd)
        finally:
            os.close(pfd)
        try:
            if os.fstat(fd).st_uid != ME:
                raise NotOwn("%s was replaced while it was made" % os.path.join(parent, name))
            for attr in ("system.posix_acl_access", "system.posix_acl_default"):
                try:
                    os.removexattr(fd, attr)
                except OSError as e:
                    if e.errno not in (errno.ENODATA, errno.ENOTSUP, errno.EOPNOTSUPP):
                        raise
            os.fchmod(fd, 0o777 & ~(um | 0o022))
        finally:
            os.close(fd)


def default_acl_writers(real, st):
    """Why what is made in folder real would be writable by another user through its default
    ACL, or None."""
    entries = acl_entries(real, "system.posix_acl_default")
    if not entries:
        return None
    why = writers(real, st, entries)
    return None if why is None else "its default ACL gives what is made in it: " + why


def check(kind, path):
    if kind in ("folder", "make"):
        w = Walk(make=kind == "make")
        real, st = w.walk(path, "own")
        if not stat.S_ISDIR(st.st_mode):
            raise NotOwn("it is not a folder")
        if kind == "make" and not is_trusted(real, w.trusted):
            why = default_acl_writers(real, st)
            if why:
                raise NotOwn(why)
    elif kind in ("data", "data-make"):
        w = Walk(make=kind == "data-make")
        real, st = w.walk(path, "shared")
        if not stat.S_ISDIR(st.st_mode):
            raise NotOwn("it is not a folder")
    elif kind == "tmp":
        real, st = Walk().walk(path, "sticky")
        if not stat.S_ISDIR(st.st_mode):
            raise NotOwn("it is not a folder")
    elif kind == "program":
        w = Walk()
        real, st = w.walk(path, "own")
        if stat.S_ISDIR(st.st_mode) or not stat.S_ISREG(st.st_mode):
            raise NotOwn("it is not a regular file")
        why = owner_problem(st) or writers(real, st)
        if why:
            raise NotOwn(why)
    else:
        raise ValueError(kind)


def main():
    # Paths are bytes: any of them is said as it is, whatever the locale.
    sys.stdout.reconfigure(errors="surrogateescape")
    kinds = ("folder", "make", "program", "data", "data-make", "tmp")
    if len(sys.argv) != 3 or sys.argv[1] not in kinds:
        sys.stderr.write("usage: own_path.py %s PATH\n" % "|".join(kinds))
        return 2
    try:
        check(sys.argv[1], sys.argv[2])
    except NotOwn as e:
        print(e)
        return 1
    except OSError as e:
        print("%s: %s" % (e.filename or sys.argv[2], e.strerror or e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
