"""The stack's files reached relative to an open folder, never following a link: folders, entries
written by a rename over their name, and the temporaries such writes leave."""

import os
import re

from .common import ROOT, TEMP_MARK, pause, say


DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
# The permission bits of an archive's file the engine keeps.
PLACED_MODE = 0o755


def open_folder(base_fd, parts, created=None):
    """Opens the folder `parts` below `base_fd` without following any link; creates missing folders
    only when `created` is a list (their paths are appended to it)."""
    fd = os.dup(base_fd)
    for i, part in enumerate(parts):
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


def sync_folders(base_fd, folders):
    """Makes the names written in the folders `folders` (tuples of names below `base_fd`) last on disk; a
    folder that is gone has nothing to keep."""
    for parts in sorted(folders):
        try:
            fd = open_folder(base_fd, list(parts))
        except OSError:
            continue
        try:
            os.fsync(fd)
        except OSError:
            pass  # as for the engine's own small files: what the fsync protects is not worth a failure
        finally:
            os.close(fd)


def lstat_at(base_fd, parts):
    """The entry's status (a final link not followed), or None when nothing is there."""
    try:
        folder = open_folder(base_fd, parts[:-1])
    except FileNotFoundError:
        return None
    try:
        return os.stat(parts[-1], dir_fd=folder, follow_symlinks=False)
    except FileNotFoundError:
        return None
    finally:
        os.close(folder)


def remove_file_at(base_fd, parts):
    """Removes a file or link; nothing there, or its folder already gone, is not an error."""
    try:
        folder = open_folder(base_fd, parts[:-1])
    except FileNotFoundError:
        return
    try:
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
                step=None):
    """Puts one file or link in place by a rename over its name, so it is always old or new whole; when
    anything fails, the temporary goes too. `step` names the test pause once the temporary is begun."""
    temp = temp_prefix(name) + str(os.getpid())
    try:
        os.unlink(temp, dir_fd=folder_fd)
    except FileNotFoundError:
        pass
    try:
        if kind == "link":
            os.symlink(link, temp, dir_fd=folder_fd)
            if step:
                pause(step)
            os.chown(temp, uid, gid, dir_fd=folder_fd, follow_symlinks=False)
        else:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                         dir_fd=folder_fd)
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
                os.fsync(fd)
            finally:
                os.close(fd)
        if kind == "link" and mtime is not None:
            os.utime(temp, ns=(mtime, mtime), dir_fd=folder_fd, follow_symlinks=False)
        os.rename(temp, name, src_dir_fd=folder_fd, dst_dir_fd=folder_fd)
    except BaseException:
        try:
            os.unlink(temp, dir_fd=folder_fd)
        except OSError:
            pass
        raise


def remove_temporaries(root_fd, changes):
    """Removes the temporaries that writes cut short left beside the files and links of `changes` (one
    that failed removes its own; a killed run cannot). A temporary that stays is noted."""
    prefixes = {}
    for change in changes:
        if change["kind"] in ("added", "replaced"):
            parts = change["path"].split("/")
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


def open_and_close(root_fd, parts, create=False):
    os.close(open_folder(root_fd, parts, created=[] if create else None))


def put_member(base_fd, tar, parts, member):
    """Puts one checked archive entry in place below `base_fd`, creating the folders it needs. A
    replaced file or link keeps its owner; a new one belongs to root. A file takes the archive's
    permissions, less write access for group and others: root placed it, so root alone may change it."""
    if member.isdir():
        open_and_close(base_fd, parts, create=True)
        return
    folder = open_folder(base_fd, parts[:-1], created=[])
    try:
        try:
            st = os.stat(parts[-1], dir_fd=folder, follow_symlinks=False)
            uid, gid = st.st_uid, st.st_gid
        except FileNotFoundError:
            uid, gid = 0, 0
        # A hard link becomes a copy of its file with that file's mode and time, as GNU tar's link shares them.
        source = member.source or member
        mtime = source.mtime * 1000000000
        if member.issym():
            write_entry(folder, parts[-1], "link", link=member.linkname, uid=uid, gid=gid, mtime=mtime,
                        step="write-" + "/".join(parts))
        else:
            write_entry(folder, parts[-1], "file", data_source=tar.extractfile(member),
                        mode=source.mode & PLACED_MODE, uid=uid, gid=gid, mtime=mtime, step="write-" + "/".join(parts))
    finally:
        os.close(folder)
