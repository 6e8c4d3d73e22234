"""The stack's files reached relative to an open folder, never following a link: folders, entries
written by a rename over their name, the temporaries such writes leave, and making many writes
durable at once."""

import ctypes
import errno
import os
import re

from .common import ROOT, TEMP_MARK, pause, say


DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
# The permission bits of an archive's file the engine keeps.
PLACED_MODE = 0o755


def open_folder(base_fd, parts, created=None, start=0):
    """Opens the folder `parts` below `base_fd` without following any link; creates missing folders
    only when `created` is a list (their paths are appended to it). With `start`, `base_fd` is the
    folder parts[:start] already."""
    fd = os.dup(base_fd)
    for i in range(start, len(parts)):
        part = parts[i]
        try:
            next_fd = os.open(part, DIR_FLAGS, dir_fd=fd)
        except FileNotFoundError:
            if created is None:
                os.close(fd)
                raise
            os.mkdir(part, 0o755, dir_fd=fd)
            created.append("/".join(parts[: i + 1]))
            next_fd = os.open(part, DIR_FLAGS, dir_fd=fd)
            pause("folder-" + created[-1])
        except OSError:
            os.close(fd)
            raise
        os.close(fd)
        fd = next_fd
    return fd


class Folders:
    """Folders below one open folder, each opened as open_folder opens it and kept open for the entries
    that follow: an archive lists a folder's entries together, so that an entry's folder is then one
    already open, or opened from its parent, instead of from the top through every name of a path up
    to 64 names deep. A descriptor it answers is open until the next call."""

    KEEP = 16

    def __init__(self, base_fd, unchanging=False, durable=None):
        """`unchanging`: the caller makes no folder below `base_fd` while this is open, so that a folder
        found missing is taken as missing from then on, and the entries in it cost nothing more.
        `durable` (a Durable) learns of each folder a folder is made in, and of each folder kept open."""
        self.base_fd = base_fd
        self.fds = {}  # tuple of names: descriptor, the least recently used first
        self.missing = set() if unchanging else None
        self.durable = durable
        self.made = set()  # tuples of names of the folders it made

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):  # for one held by an object (a LinkView) rather than a with statement
        try:
            self.close()
        except Exception:  # at the interpreter's exit: its descriptors close with the process
            pass

    def open(self, parts, created=None):
        """The folder `parts`, as open_folder(base, parts, created) opens it."""
        key = tuple(parts)
        fd = self.fds.pop(key, None)
        if fd is None:
            if self.missing is not None and key in self.missing:
                raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), "/".join(parts))
            try:
                if key:  # from its parent, kept open in turn: the next folder opens from the same parent
                    parent = self.open(parts[:-1], created)
                    made = len(created) if created is not None else 0
                    fd = open_folder(parent, parts, created, start=len(parts) - 1)
                    if created is not None and len(created) > made:
                        self.made.add(key)
                        if self.durable is not None:
                            self.durable.add(parent)
                else:
                    fd = os.dup(self.base_fd)
            except FileNotFoundError:
                if self.missing is not None:
                    self.missing.add(key)
                raise
            if self.durable is not None:
                self.durable.hold(fd)
            while len(self.fds) >= self.KEEP:
                self.close_one(self.fds.pop(next(iter(self.fds))))
        self.fds[key] = fd
        return fd

    def is_new(self, parts):
        """Whether it made the folder `parts`: nothing is in such a folder but what its caller put there,
        as root alone may write in it."""
        return bool(self.made) and tuple(parts) in self.made

    def lstat(self, parts):
        """The entry's status (a final link not followed), or None when nothing is there."""
        try:
            folder = self.open(parts[:-1])
        except FileNotFoundError:
            return None
        try:
            return os.stat(parts[-1], dir_fd=folder, follow_symlinks=False)
        except FileNotFoundError:
            return None

    def close_one(self, fd):
        if self.durable is not None:
            self.durable.release(fd)
        os.close(fd)

    def close(self):
        for fd in self.fds.values():
            self.close_one(fd)
        self.fds.clear()


class Durable:
    """Makes files and names written without an fsync each durable together, after all the writes: a
    few (up to FEW files and folders) by one fsync each, more by one syncfs(2) for each file system
    written on.

    One fsync per file costs a journal commit and a flush of the disk's cache for each file, so that
    20,000 small files take a minute, and on a busy machine each such commit also waits for what other
    processes wrote; syncfs writes out the files in one go and commits once. It also writes out what
    other processes (and the engine's own copy of the archive, while it is still read) have not yet
    written on that file system: bounded by the kernel's limit on unwritten data and paid once, not
    once per file, but more than a few fsyncs cost. Where syncfs cannot be called, sync(2) does the
    same for every file system."""

    FEW = 64

    def __init__(self):
        self.devices = {}  # device: a descriptor of a folder on it
        self.few = {}  # (device, inode) of a folder, or a number for a file: its descriptor; None once many
        # Descriptors of the folders a Folders keeps open: (device, inode), read once for all the files
        # written in the folder (a system call per file is a tenth of what writing a small one costs).
        self.held = {}

    def hold(self, folder_fd):
        st = os.fstat(folder_fd)
        self.held[folder_fd] = (st.st_dev, st.st_ino)

    def release(self, folder_fd):
        self.held.pop(folder_fd, None)

    def add(self, folder_fd, file_fd=None):
        """Counts in the folder `folder_fd`, whose names changed, and the file `file_fd` written in it."""
        folder = self.held.get(folder_fd)
        if folder is None:
            st = os.fstat(folder_fd)
            folder = (st.st_dev, st.st_ino)
        if folder[0] not in self.devices:
            self.devices[folder[0]] = os.dup(folder_fd)
        if self.few is None:
            return
        if folder not in self.few:
            self.few[folder] = os.dup(folder_fd)
        if file_fd is not None:
            self.few[len(self.few)] = os.dup(file_fd)
        if len(self.few) > self.FEW:
            for fd in self.few.values():
                os.close(fd)
            self.few = None

    def sync(self):
        """Returns once everything added is on disk; an error writing any of it (which the kernel
        reports to fsync and syncfs) is raised."""
        try:
            if self.few is not None:
                for fd in self.few.values():
                    os.fsync(fd)
            else:
                for fd in self.devices.values():
                    sync_file_system(fd)
        finally:
            self.close()

    def close(self):
        for fd in list(self.devices.values()) + list((self.few or {}).values()):
            os.close(fd)
        self.devices.clear()
        self.few = {}


def sync_file_system(fd):
    try:
        syncfs = ctypes.CDLL(None, use_errno=True).syncfs
    except (OSError, AttributeError):
        os.sync()
        return
    if syncfs(fd) != 0:
        number = ctypes.get_errno()
        if number == errno.ENOSYS:
            os.sync()
            return
        raise OSError(number, os.strerror(number))


def remove_file_at(base_fd, parts, durable=None):
    """Removes a file or link; nothing there, or its folder already gone, is not an error."""
    try:
        folder = open_folder(base_fd, parts[:-1])
    except FileNotFoundError:
        return
    try:
        if durable is not None:
            durable.add(folder)
        os.unlink(parts[-1], dir_fd=folder)
    except FileNotFoundError:
        pass
    finally:
        os.close(folder)


def temp_prefix(name):
    """The name of a new file or link for `name` until it is renamed over it, less the engine's process
    id: cut to 200 bytes, so that it fits a folder whatever the name's length."""
    return "." + os.fsdecode(os.fsencode(name)[:200]) + TEMP_MARK


def write_entry(folder_fd, name, kind, data_source=None, link=None, mode=0o644, uid=0, gid=0, mtime=None,
                step=None, durable=None, new=False):
    """Puts one file or link in place by a rename over its name, so it is always old or new whole; when
    anything fails, the temporary goes too. `step` names the test pause once the temporary is begun. A
    file is synced before it is renamed, unless `durable` (a Durable) is given: then the caller makes
    it durable with everything else it writes, before it counts on any of it. With `new` (nothing is
    at the name, and whoever undoes a cut-short write removes the name whole: a journal's added entry,
    a core package's side folder) it is written at its name directly, which must stay free."""
    temp = name if new else temp_prefix(name) + str(os.getpid())
    if not new:
        try:
            os.unlink(temp, dir_fd=folder_fd)
        except FileNotFoundError:
            pass
    made = False
    try:
        if kind == "link":
            os.symlink(link, temp, dir_fd=folder_fd)
            made = True
            if step:
                pause(step)
            os.chown(temp, uid, gid, dir_fd=folder_fd, follow_symlinks=False)
        else:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                         dir_fd=folder_fd)
            made = True
            try:
                while True:
                    chunk = data_source.read(1 << 20)
                    if not chunk:
                        break
                    view = memoryview(chunk)
                    while view:
                        view = view[os.write(fd, view):]
                    if step:
                        pause(step)
                        step = None
                os.fchown(fd, uid, gid)
                os.fchmod(fd, mode & 0o7777)
                if mtime is not None:
                    os.utime(fd, ns=(mtime, mtime))
                if durable is None:
                    os.fsync(fd)
                else:
                    durable.add(folder_fd, fd)
            finally:
                os.close(fd)
        if kind == "link" and mtime is not None:
            os.utime(temp, ns=(mtime, mtime), dir_fd=folder_fd, follow_symlinks=False)
        if kind == "link" and durable is not None:
            durable.add(folder_fd)
        if not new:
            os.rename(temp, name, src_dir_fd=folder_fd, dst_dir_fd=folder_fd)
    except BaseException:
        if made or not new:
            try:
                os.unlink(temp, dir_fd=folder_fd)
            except OSError:
                pass
        raise


def remove_temporaries(root_fd, changes):
    """Removes the temporaries that writes cut short left beside the files and links of `changes`
    ((change, its parts) pairs; one write that failed removes its own, a killed run cannot). A
    temporary that stays is noted."""
    prefixes = {}
    for change, parts in changes:
        if change["kind"] in ("added", "replaced"):
            prefixes.setdefault(tuple(parts[:-1]), set()).add(temp_prefix(parts[-1]))
    for folder_parts, wanted in prefixes.items():
        try:
            folder = open_folder(root_fd, list(folder_parts))
        except OSError:
            continue  # the folder is gone, and whatever was in it
        try:
            for name in os.listdir(folder):
                head, mark, pid = name.rpartition(TEMP_MARK)
                if mark and head + mark in wanted and re.fullmatch("[0-9]+", pid):
                    try:
                        os.unlink(name, dir_fd=folder)
                    except OSError:
                        say("NORBA_UPDATE_NOTE leftover %s" % os.path.join(ROOT, *folder_parts, name))
        except OSError:
            pass  # an unreadable folder: the restore that follows reports its files
        finally:
            os.close(folder)


def open_root():
    return os.open(ROOT, DIR_FLAGS)


def put_member(folders, tar, parts, member, durable):
    """Puts one checked archive entry in place below the base of `folders` (a Folders made with
    `durable`), creating the folders it needs; `durable` (a Durable) learns what it wrote. A replaced file or link keeps
    its owner; a new one belongs to root. A file takes the archive's permissions, less write access for
    group and others: root placed it, so root alone may change it."""
    if member.isdir():
        folders.open(parts, created=[])  # `folders` tells `durable` where it made folders
        return
    folder = folders.open(parts[:-1], created=[])
    st = None
    if not folders.is_new(parts[:-1]):  # where it made the folder, no entry has a name twice: not looked for
        try:
            st = os.stat(parts[-1], dir_fd=folder, follow_symlinks=False)
        except FileNotFoundError:
            pass
    uid, gid = (st.st_uid, st.st_gid) if st is not None else (0, 0)
    # A hard link becomes a copy of its file with that file's mode and time, as GNU tar's link shares them.
    source = member.source or member
    mtime = source.mtime * 1000000000
    step = "write-" + "/".join(parts)
    if member.issym():
        write_entry(folder, parts[-1], "link", link=member.linkname, uid=uid, gid=gid, mtime=mtime, step=step,
                    durable=durable, new=st is None)
    else:
        write_entry(folder, parts[-1], "file", data_source=tar.extractfile(member), mode=source.mode & PLACED_MODE,
                    uid=uid, gid=gid, mtime=mtime, step=step, durable=durable, new=st is None)
