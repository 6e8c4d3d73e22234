"""The journal of a stack update: the backup of everything the update replaces, putting it back,
and the rollback that follows a failed apply."""

import os
import stat
import time

from .common import (DONE_PREFIX, ENGINE, JOURNAL, NORBA, ROOT, Stop, fsync_dir, pause, read_json, remove_tree, say,
    write_file_atomic, write_json, write_phase)
from .fsat import DIR_FLAGS, Durable, Folders, open_folder, remove_temporaries, write_entry
from .servers import running_servers, start_servers, stop_servers


def journal_exists():
    return os.path.lexists(JOURNAL)


def create_journal(version_from, version_to):
    new = os.path.join(NORBA, ".update-journal-%d" % os.getpid())
    remove_tree(new, "NORBA_UPDATE_NOTE")
    os.mkdir(new, 0o755)
    write_file_atomic(os.path.join(new, "from"), (version_from + "\n").encode())
    write_file_atomic(os.path.join(new, "to"), (version_to + "\n").encode())
    os.mkdir(os.path.join(new, "backup"), 0o700)
    fsync_dir(new)
    os.rename(new, JOURNAL)
    fsync_dir(NORBA)


def remove_journal():
    """Ends the journal at once (a rename), then removes its backup."""
    pause("close-journal")
    done = os.path.join(NORBA, "%s%d-%d" % (DONE_PREFIX, os.getpid(), time.time_ns()))
    os.rename(JOURNAL, done)
    fsync_dir(NORBA)
    remove_tree(done, "NORBA_UPDATE_NOTE")


def close_journal(state):
    """Removes the journal once the stack is in the state `state` describes ("The update to 9.27.0 is in
    place", "The files were put back"); a journal that stays is reported as it is: the stack is in that
    state, and a rollback finishes what is left."""
    try:
        remove_journal()
    except Exception as e:  # whatever it is, the stack is as `state` says
        raise Stop(2, "%s, but the update's journal could not be removed (%s). Run: sudo %s rollback"
                   % (state, describe(e), ENGINE))


def describe(error):
    return error.strerror if isinstance(error, OSError) and error.strerror else "%s: %s" % (type(error).__name__, error)


def journal_file(name):
    return os.path.join(JOURNAL, "backup", name)


class FolderTable:
    """The folders of the journal's changes, each as its parent's place in the list and its own name: the
    list of changes names a change's folder by its place, so that it grows with the names the update
    brings, not with the length of every path (up to 64 names of 255 bytes)."""

    def __init__(self):
        self.places = {(): -1}
        self.folders = []  # [place of the parent or -1, name]

    def place(self, folder):
        key = tuple(folder)
        place = self.places.get(key)
        if place is None:
            parent = self.place(key[:-1])
            place = self.places[key] = len(self.folders)
            self.folders.append([parent, key[-1]])
        return place

    def entry(self, kind, parts, **more):
        return dict(kind=kind, folder=self.place(parts[:-1]), name=parts[-1], **more)


def back_up(root_fd, targets, new_folders):
    """Copies everything the update replaces into the journal; writes the list of changes once the
    copies are on disk, and then marks the backup complete, each durable before the next."""
    backup_fd = os.open(os.path.join(JOURNAL, "backup"), DIR_FLAGS)
    table = FolderTable()
    changes = [table.entry("added-dir", parts) for parts in new_folders]
    durable = Durable()
    try:
        files_fd = open_folder(backup_fd, ["files"], created=[])
        try:
            with Folders(root_fd, unchanging=True) as stack, Folders(files_fd, durable=durable) as saved:
                for parts in targets:
                    st = stack.lstat(parts)
                    if st is None:
                        changes.append(table.entry("added", parts))
                        continue
                    change = table.entry("replaced", parts, mode=stat.S_IMODE(st.st_mode), uid=st.st_uid,
                                         gid=st.st_gid, mtime=st.st_mtime_ns)
                    folder = stack.open(parts[:-1])
                    target = saved.open(parts[:-1], created=[])
                    if stat.S_ISLNK(st.st_mode):
                        change["type"] = "link"
                        write_entry(target, parts[-1], "link", link=os.readlink(parts[-1], dir_fd=folder),
                                    mode=0o777, durable=durable, new=True)
                    else:
                        change["type"] = "file"
                        fd = os.open(parts[-1], os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                                     dir_fd=folder)
                        with os.fdopen(fd, "rb") as source:
                            write_entry(target, parts[-1], "file", data_source=source, mode=0o600, durable=durable,
                                        new=True)
                    changes.append(change)
            durable.sync()
        finally:
            os.close(files_fd)
    finally:
        os.close(backup_fd)
        durable.close()
    write_json(journal_file("changes.json"), {"folders": table.folders, "changes": changes})
    fsync_dir(os.path.join(JOURNAL, "backup"))
    write_file_atomic(journal_file("complete"), b"")
    fsync_dir(os.path.join(JOURNAL, "backup"))


def journal_changes():
    """The journal's changes in the order they were made, each with its parts: [(change, parts)]."""
    data = read_json(journal_file("changes.json"))
    if isinstance(data, list):  # an earlier engine's journal: each change names its whole path
        return [(change, change["path"].split("/")) for change in data]
    folders = []
    for parent, name in data["folders"]:
        if not -1 <= parent < len(folders):
            raise ValueError("the journal's folders are out of order")
        folders.append((parent, name))

    def parts_of(place):
        names = []
        while place >= 0:
            place, name = folders[place]
            names.append(name)
        names.reverse()
        return names

    return [(change, parts_of(change["folder"]) + [change["name"]]) for change in data["changes"]]


def put_back(root_fd):
    """Undoes every change of the journal, last change first; answers the paths it could not put back.

    Each change is undone whatever state an apply or an earlier put_back left it in, so that this runs
    again from the start after anything cut it short: a file or link is written again from its backup
    (or removed, when the update added it), a folder the update added is removed when it is there and
    empty, and a folder or entry that is not there was never made, or is already undone (a replaced
    entry whose folder is gone went with it). What it writes is made durable at the end, before the
    caller may remove the journal; the journal stays until the caller removes it."""
    changes = journal_changes()
    remove_temporaries(root_fd, changes)
    backup_fd = os.open(os.path.join(JOURNAL, "backup", "files"), DIR_FLAGS)
    failed = []
    durable = Durable()
    try:
        # Folders go last, after every file: none is made or removed while the files are put back.
        with Folders(root_fd, unchanging=True) as stack, Folders(backup_fd) as saved:
            for number, (change, parts) in enumerate(reversed(changes), 1):
                path = "/".join(parts)
                try:
                    pause("restore-%d" % number)
                    undo_change(root_fd, stack, saved, change, parts, path, durable)
                except OSError as e:
                    failed.append("%s (%s)" % (path, e.strerror))
        try:
            durable.sync()
        except OSError as e:
            failed.append("what it wrote back (%s)" % e.strerror)
    finally:
        os.close(backup_fd)
        durable.close()
    return failed


def undo_change(root_fd, stack, saved, change, parts, path, durable):
    """Undoes one change of the journal; `stack` and `saved` hold the folders of the stack and of the
    backup open."""
    if change["kind"] == "replaced":
        # Its folder was there before the update, which adds folders but never removes one: when it is
        # gone, someone removed it since, and the entry with it; there is nothing to put back.
        backup = saved.open(parts[:-1])
        try:
            folder = stack.open(parts[:-1])
        except FileNotFoundError:
            return
        if change["type"] == "link":
            write_entry(folder, parts[-1], "link", link=os.readlink(parts[-1], dir_fd=backup), uid=change["uid"],
                        gid=change["gid"], mtime=change["mtime"], step="write-" + path, durable=durable)
        else:
            fd = os.open(parts[-1], os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=backup)
            with os.fdopen(fd, "rb") as source:
                write_entry(folder, parts[-1], "file", data_source=source, mode=change["mode"], uid=change["uid"],
                            gid=change["gid"], mtime=change["mtime"], step="write-" + path, durable=durable)
        return
    try:
        # A folder the update added is opened from the top: the kept folders may hold it, and it goes.
        folder = open_folder(root_fd, parts[:-1]) if change["kind"] == "added-dir" else os.dup(stack.open(parts[:-1]))
    except (FileNotFoundError, NotADirectoryError):
        return  # its folder was never made (or is already removed): so was the entry
    try:
        durable.add(folder)
        if change["kind"] == "added-dir":
            os.rmdir(parts[-1], dir_fd=folder)
        else:
            os.unlink(parts[-1], dir_fd=folder)
    except FileNotFoundError:
        return
    except OSError:
        if change["kind"] != "added-dir":
            raise
        # It holds what the update did not write (or cannot be removed): it stays, and is named.
        say("NORBA_UPDATE_NOTE leftover %s" % os.path.join(ROOT, path))
    finally:
        os.close(folder)


def roll_back_after_failure(root_fd, running, reason):
    """Puts the stack back after a failed apply and ends the command."""
    write_phase("rollback")
    pause("rollback")
    stop_servers(running_servers())
    failed = put_back(root_fd)
    if failed:
        raise Stop(2, "%s; the update could not be fully undone (%s). Run: sudo %s rollback"
                   % (reason, ", ".join(failed), ENGINE))
    not_started = start_servers(running)
    close_journal("%s; its files were put back" % reason)
    write_phase("done")
    if not_started:
        raise Stop(2, "%s; its files were put back, but %s did not start again." % (reason, " and ".join(not_started)))
    raise Stop(1, "%s; everything was put back as it was." % reason)
