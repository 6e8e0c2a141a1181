#!/usr/bin/python3
"""own_path.py KIND PATH - says whether PATH is the user's own: status 0 and the real path it
walked (from / down, no link, "." or "..") on standard output when it is; 1 and the reason
when not; 2 for a wrong call. The caller uses that real path, never the name it gave. Run as
"python3 -I own_path.py ..." (scripts/deps.sh, is_users_own); standard library only.

The rule, once (scripts/deps.sh judges this file by it before it runs):
- A folder is the user's own when root or the user owns it and no other user may write it,
  mode bits and ACL entries alike (named entries and the owning group's through the mask), and
  its default ACL lets no other user write what is made in it. A path is the user's own when
  every folder on it from / down is; a sticky folder (/tmp) may lie above, not be the folder.
- A group's write is the user's own only for the user's private group: named as the user, the
  user's primary group, the only entry with its gid, naming no member but the user, no other
  user's primary group, no password to join it by, and, where /etc/gshadow can be read, no
  such password, administrator or member there. Any other group, or one not shown, is others'.
- A name is resolved once, by one walk from / down: a link is followed only when it is the
  user's or root's; "." and ".." are taken from where the walk stands. Nothing else follows
  a link.
- A tree (the clone, a build folder) is judged whole: every entry is root's or the user's and,
  but for a link, no other user's to write; a link must lead, by the walk, to an entry inside
  the tree, judged too (one not there yet, where only the user or root may make it).
- NV_TRUSTED_FOLDERS (absolute paths, colon-separated) names a team's clone the user accepts,
  for the kind project alone: the folders at and below an entry, and what the clone holds, are
  not judged. An entry is resolved by the walk; one naming nothing is ignored.

KIND:
  folder     PATH and every folder above it the user's own.
  make       as folder; missing folders are made no other user's to write, whatever the
             umask, group or default ACL they would inherit.
  project    the clone judged whole, but for its top-level "build*" folders; or a trusted clone.
  build      a build folder judged whole, once the user's own entries others may write (an
             earlier build's, under a looser umask) are made the user's alone, top down,
             through descriptors.
  program    a regular file of root's or the user's that no other user may write, on a path
             of the user's own.
  data       the folders above PATH the user's own; PATH may be a team's shared folder (another
             user's only where its owner cannot rename it). data-make: a missing PATH is made.
  tmp        PATH the user's own, or a sticky folder of root's or the user's, on such a path.
  input      a regular file a step reads, reached through no other user's link; its folders
             are the user's choice and not judged.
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
GSHADOW = "/etc/gshadow"

ME = os.geteuid()

# KIND: what the final folder must be ("own", "shared": anything, "sticky": own or sticky;
# "input": only links judged), and whether missing folders are made.
KINDS = {
    "folder": ("own", False),
    "make": ("own", True),
    "project": ("own", False),
    "build": ("own", False),
    "program": ("own", False),
    "data": ("shared", False),
    "data-make": ("shared", True),
    "tmp": ("sticky", False),
    "input": ("shared", False),
}


class NotOwn(Exception):
    pass


class OthersLink(NotOwn):
    """Another user's link on the way."""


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


def joinable(password):
    """Whether a group's password field holds a password, with which another user may join it
    (newgrp): anything but empty, "x" (kept in /etc/gshadow) or a locked one ("!", "*")."""
    return password not in ("", "x") and not password.startswith(("!", "*"))


def gshadow_entries(name):
    """The (password, administrators, members) of each /etc/gshadow line of group name; None
    when the file cannot be read (an ordinary user may not read it)."""
    try:
        with open(GSHADOW, "rb") as f:
            text = f.read()
    except (FileNotFoundError, PermissionError):
        return None
    key = os.fsencode(name)
    out = []
    for line in text.split(b"\n"):
        fields = line.split(b":")
        if len(fields) >= 4 and fields[0] == key:
            out.append((os.fsdecode(fields[1]),
                        [os.fsdecode(n) for n in fields[2].split(b",") if n],
                        [os.fsdecode(n) for n in fields[3].split(b",") if n]))
    return out


def names(what, found):
    return "%s %s" % (what if len(found) == 1 else what + "s", " ".join(sorted(set(found))))


GROUPS = {}


def not_private(gid):
    """Why group gid is not the user's private group (the first condition that fails), or None
    when it is."""
    if gid not in GROUPS:
        GROUPS[gid] = find_not_private(gid)
    return GROUPS[gid]


def find_not_private(gid):
    try:
        g = grp.getgrgid(gid)
    except KeyError:
        return "no group entry"
    try:
        me = pwd.getpwuid(ME)
    except KeyError:
        return "you have no user entry"
    if g.gr_name != me.pw_name:
        return "not named as you"
    if me.pw_gid != gid:
        return "not your primary group"
    same = [e.gr_name for e in grp.getgrall() if e.gr_gid == gid]
    if len(same) > 1:
        others = [n for n in same if n != g.gr_name] or [g.gr_name]
        return "another entry with its gid: %s" % " ".join(others)
    members = [n for n in g.gr_mem if n != me.pw_name]
    if members:
        return names("member", members)
    primary = [p.pw_name for p in pwd.getpwall() if p.pw_gid == gid and p.pw_uid != ME]
    if primary:
        return "the primary group of " + names("user", primary)
    if joinable(g.gr_passwd):
        return "a password lets others join it"
    for password, admins, listed in gshadow_entries(g.gr_name) or []:
        if joinable(password):
            return "a password in /etc/gshadow lets others join it"
        admins = [n for n in admins if n != me.pw_name]
        if admins:
            return "%s %s it in /etc/gshadow" % (
                names("user", admins), "administers" if len(set(admins)) == 1 else "administer")
        listed = [n for n in listed if n != me.pw_name]
        if listed:
            return names("member", listed) + " in /etc/gshadow"
    return None


def group_writes(gid, acl_entry=None):
    """Why a write of group gid counts as another user's, or None. acl_entry: the named ACL
    entry ("group:G:rwx") that gives the write, None for the owning group."""
    why = not_private(gid)
    if why is None:
        return None
    if acl_entry is None:
        return "its group %s may write it and it is not your private group (%s)" % (
            group_name(gid), why)
    return "its ACL lets group %s write it (%s), which is not your private group (%s)" % (
        group_name(gid), acl_entry, why)


def acl_entries(path, name):
    """The entries (tag, perm, id) of an ACL extended attribute; [] when there is none."""
    try:
        # path: a name (not followed) or a descriptor of what was opened.
        if isinstance(path, int):
            raw = os.getxattr(path, name)
        else:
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
    lstat), or None. path may be a descriptor of the file (st its fstat). entries: the ACL to
    judge (default: its access ACL). The one judge of mode bits and ACLs: write_whole.py's
    read-back uses it too."""
    if entries is None:
        entries = acl_entries(path, "system.posix_acl_access")
    mode = st.st_mode
    if not entries:
        if mode & 0o002:
            return "any user may write it (mode %o)" % (mode & 0o7777)
        if mode & 0o020:
            return group_writes(st.st_gid)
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
            why = group_writes(st.st_gid)
            if why:
                return why
        if tag == ACL_GROUP and perm & WRITE and mask:
            why = group_writes(ident, "group:%s:%s" % (group_name(ident), rwx(perm)))
            if why:
                return why
    return None


def rwx(perm):
    return "".join(c if perm & b else "-" for c, b in (("r", 4), ("w", 2), ("x", 1)))


def trusted_folders():
    """The real paths of the folders NV_TRUSTED_FOLDERS names, each resolved by the walk from
    / down: a link of another user on its way fails the check."""
    out = []
    for entry in os.environ.get(TRUST_VAR, "").split(":"):
        if not entry:
            continue
        if not entry.startswith("/"):
            raise NotOwn("%s=%s: %s is not an absolute path" % (TRUST_VAR, os.environ[TRUST_VAR], entry))
        try:
            real, st = Walk(judge=False).walk(entry, "shared")
        except OthersLink as e:
            raise NotOwn("%s: %s: %s" % (TRUST_VAR, entry, e)) from None
        except (NotOwn, OSError):
            continue  # it names no folder there is: nothing is trusted through it
        if stat.S_ISDIR(st.st_mode):
            out.append(real)
    return out


def is_below(real, tops):
    """Whether the real path real is one of the folders tops or lies below one."""
    return any(real == t or real.startswith(t.rstrip("/") + "/") for t in tops)


def owner_problem(st):
    if st.st_uid not in (ME, 0):
        return "it belongs to user %s, not to %s" % (user_name(st.st_uid), user_name(ME))
    return None


def entry_problem(path, st):
    """Why another user may change the file or folder at path (st its lstat), or None: it is
    another user's, or (but for a link, whose own bits mean nothing) another user may write
    it, or, for a folder, what is made in it."""
    why = owner_problem(st)
    if why or stat.S_ISLNK(st.st_mode):
        return why
    why = writers(path, st)
    if why is None and stat.S_ISDIR(st.st_mode):
        why = default_acl_writers(path, st)
    return why


def repaired(path, st):
    """The lstat of the user's own file or folder at path (st: as judged) once its group's and
    others' write bits are off, set through a descriptor of what was judged: what a build under
    a looser umask left."""
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        now = os.fstat(fd)
        if (now.st_dev, now.st_ino) != (st.st_dev, st.st_ino):
            raise NotOwn("it was replaced while it was judged")
        os.fchmod(fd, stat.S_IMODE(now.st_mode) & ~0o022)
        return os.fstat(fd)
    finally:
        os.close(fd)


class Walk:
    """Walks a path from / down, judging each folder and link on the way. last_rule says what
    the final folder must be: "own", "shared" (anything) or "sticky" (own, or sticky). make:
    missing folders are made; missing: a missing entry ends the walk (the rest of the path,
    without "..", is handed back as it is, with no lstat); trusted: folders at or below these
    are not judged; judge: folders are judged (not when resolving a name the user chose, where
    only links are)."""

    def __init__(self, make=False, missing=False, trusted=(), judge=True):
        self.make = make
        self.missing = missing
        self.judge = judge
        self.trusted = trusted
        self.links = 0

    def fault(self, where, final, why, kind=NotOwn):
        raise kind(why if final else "on its path, %s: %s" % (where, why))

    def check_folder(self, real, st, final, last_rule):
        if not self.judge or is_below(real, self.trusted):
            return
        why = owner_problem(st)
        if final and last_rule == "shared":
            # Another user's folder may be shared, but not in a folder others may write (a
            # sticky one): its owner could put a link under its name.
            if why:
                above = os.path.dirname(real)
                if writers(above, os.lstat(above)):
                    self.fault(real, final, "%s, in %s, which others may write" % (why, above))
            return
        if why:
            self.fault(real, final, why)
        why = writers(real, st)
        if why is None:
            return
        # Others may write a sticky folder of root's or the user's, yet not rename or remove
        # the entries of root or the user in it: it may lie above.
        if st.st_mode & stat.S_ISVTX and (not final or last_rule == "sticky"):
            return
        self.fault(real, final, why)

    def walk(self, path, last_rule):
        """The real path PATH leads to and its lstat (None for a missing entry, see missing),
        once every step was checked."""
        if not path:
            raise NotOwn("it is an empty name")
        start = path if path.startswith("/") else os.getcwd() + "/" + path
        todo = [c for c in start.split("/") if c]
        cur = "/"
        self.check_folder("/", os.lstat("/"), ends_here(todo), last_rule)
        while todo:
            name = todo.pop(0)
            # A folder followed by nothing but "." is the final one.
            final, last = not todo, ends_here(todo)
            if name in (".", ".."):
                # Taken from where the walk is: every folder above cur was checked on the
                # way down, and a last "." or ".." ends on a folder checked as the final one.
                if name == "..":
                    cur = os.path.dirname(cur)
                if final:
                    self.check_folder(cur, os.lstat(cur), True, last_rule)
                continue
            nxt = os.path.join(cur, name)
            try:
                st = os.lstat(nxt)
            except FileNotFoundError:
                if self.missing and ".." not in todo:
                    # Nothing there yet: no other user may make it.
                    why = writers(cur, os.lstat(cur))
                    if why:
                        self.fault(cur, False, why)
                    return os.path.join(nxt, *[c for c in todo if c != "."]), None
                if not self.make:
                    raise NotOwn("it does not exist" if last else
                                 "on its path, %s does not exist" % nxt)
                self.make_folder(cur, name)
                st = os.lstat(nxt)
            except PermissionError:
                self.fault(nxt, last, "it cannot be read (permission denied)")
            if stat.S_ISLNK(st.st_mode):
                # Trust waives no link: one of another user's could lead anywhere.
                if st.st_uid not in (ME, 0):
                    self.fault(nxt, last, "it is a link of user %s" % user_name(st.st_uid),
                               OthersLink)
                self.links += 1
                if self.links > MAX_LINKS:
                    self.fault(nxt, last, "too many links on the way")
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
            self.check_folder(nxt, st, last, last_rule)
            cur = nxt
        return cur, os.lstat(cur)

    def make_folder(self, parent, name):
        """Makes parent/name (parent already checked) through descriptors: the owner may read,
        write and search it whatever the umask, no other user may write it, and it inherits
        no ACL. An error names the whole path."""
        where = os.path.join(parent, name)
        try:
            pfd = os.open(parent, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
            try:
                # Only this mkdir sees a umask that leaves the owner's bits.
                um = os.umask(0o077)
                os.umask(um & 0o077)
                try:
                    os.mkdir(name, 0o700, dir_fd=pfd)
                finally:
                    os.umask(um)
                fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=pfd)
            finally:
                os.close(pfd)
            try:
                if os.fstat(fd).st_uid != ME:
                    raise NotOwn("%s was replaced while it was made" % where)
                for attr in ("system.posix_acl_access", "system.posix_acl_default"):
                    try:
                        os.removexattr(fd, attr)
                    except OSError as e:
                        if e.errno not in (errno.ENODATA, errno.ENOTSUP, errno.EOPNOTSUPP):
                            raise
                os.fchmod(fd, 0o700 | (0o077 & ~um & ~0o022))
            finally:
                os.close(fd)
        except OSError as e:
            raise OSError(e.errno, e.strerror, where) from None


def ends_here(todo):
    """Whether the names left to walk are all "." (or none)."""
    return all(c == "." for c in todo)


def default_acl_writers(real, st):
    """Why what is made in folder real would be writable by another user through its default
    ACL, or None."""
    entries = acl_entries(real, "system.posix_acl_default")
    if not entries:
        return None
    why = writers(real, st, entries)
    return None if why is None else "its default ACL gives what is made in it: " + why


def link_problem(top, path):
    """Why the link at path (inside the tree top, the user's or root's) may lead where another
    user chooses, or None: it is resolved by the walk, which judges every folder and link on
    the way (no trust), and must lead to an entry inside top, which is judged too."""
    try:
        real, st = Walk(missing=True).walk(path, "own")
    except NotOwn as e:
        return "it leads to %s: %s" % (os.readlink(path), e)
    if not is_below(real, [top]):
        return "it leads to %s, out of %s" % (real, top)
    if st is None:
        return None  # nothing yet, where only the user or root may make it
    why = entry_problem(real, st)
    return "it leads to %s: %s" % (real, why) if why else None


def check_tree(top, build):
    """Raises NotOwn naming the first entry inside the folder top (a real path, already
    checked) that another user may change. In a clone (not build), the top-level folders whose
    names begin with "build" are left to their own check; in a build folder, an entry of the
    user's that others may write is first made the user's alone (repaired). Each folder's
    entries are judged before any folder below it is read, so a folder is read only once the
    folders above it are shown to be no other user's to change; the links are judged last,
    where they lead, once every folder and file is."""
    todo, links = [top], []
    while todo:
        here = todo.pop()
        try:
            with os.scandir(here) as it:
                entries = sorted(it, key=lambda e: e.name)
        except OSError as e:
            why = (e.strerror or str(e)).lower()
            raise NotOwn("inside it, %s: it cannot be read (%s)" % (here, why))
        below = []
        for entry in entries:
            # The build folders (git-ignored) keep their own check.
            if (not build and here is top and entry.name.startswith("build")
                    and entry.is_dir(follow_symlinks=False)):
                continue
            try:
                st = entry.stat(follow_symlinks=False)
                why = entry_problem(entry.path, st)
                if why and build and st.st_uid == ME and not stat.S_ISLNK(st.st_mode):
                    st = repaired(entry.path, st)
                    why = entry_problem(entry.path, st)
            except FileNotFoundError:
                continue  # gone meanwhile: nothing of it is used
            except NotOwn as e:
                why = str(e)
            except OSError as e:
                why = "it cannot be read (%s)" % (e.strerror or str(e)).lower()
            if why:
                raise NotOwn("inside it, %s: %s" % (entry.path, why))
            if stat.S_ISDIR(st.st_mode):
                below.append(entry.path)
            elif stat.S_ISLNK(st.st_mode):
                links.append(entry.path)
        todo.extend(reversed(below))
    for path in links:
        why = link_problem(top, path)
        if why:
            raise NotOwn("inside it, %s: %s" % (path, why))


def check(kind, path):
    """The real path of PATH once it is the user's own for kind; NotOwn says why not."""
    last_rule, make = KINDS[kind]
    if kind == "input":
        real, st = Walk(judge=False).walk(path, last_rule)
        if not stat.S_ISREG(st.st_mode):
            raise NotOwn("it is not a regular file")
        return real
    trusted = trusted_folders() if kind == "project" else ()
    real, st = Walk(make=make, trusted=trusted).walk(path, last_rule)
    if kind == "program":
        if not stat.S_ISREG(st.st_mode):
            raise NotOwn("it is not a regular file")
        why = owner_problem(st) or writers(real, st)
        if why:
            raise NotOwn(why)
        return real
    if not stat.S_ISDIR(st.st_mode):
        raise NotOwn("it is not a folder")
    # A team's clone named trusted is the team's choice: what lies inside is not judged.
    if is_below(real, trusted):
        return real
    why = None if last_rule == "shared" else default_acl_writers(real, st)
    if why:
        raise NotOwn(why)
    if kind in ("project", "build"):
        check_tree(real, kind == "build")
    return real


def main():
    # Paths are bytes: any of them is said as it is, whatever the locale.
    sys.stdout.reconfigure(errors="surrogateescape")
    if len(sys.argv) != 3 or sys.argv[1] not in KINDS:
        sys.stderr.write("usage: own_path.py %s PATH\n" % "|".join(KINDS))
        return 2
    try:
        real = check(sys.argv[1], sys.argv[2])
    except NotOwn as e:
        print(e)
        return 1
    except OSError as e:
        print("%s: %s" % (e.filename or sys.argv[2], e.strerror or e))
        return 1
    sys.stdout.write(real + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
