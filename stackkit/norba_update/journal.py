"""The journal of a stack update: the backup of everything the update replaces, putting it back,
and the rollback that follows a failed apply."""

import os
import stat
import time

from .common import (DONE_PREFIX, ENGINE, JOURNAL, NORBA, ROOT, Stop, fsync_dir, pause, read_json, remove_tree, say,
    write_file_atomic, write_json, write_phase)
from .fsat import DIR_FLAGS, lstat_at, open_folder, remove_temporaries, sync_folders, write_entry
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


def back_up(root_fd, targets, new_folders):
    """Copies everything the update replaces into the journal; writes the list of changes last, once the
    copies are on disk, and then marks the backup complete."""
    backup_fd = os.open(os.path.join(JOURNAL, "backup"), DIR_FLAGS)
    changes = [{"kind": "added-dir", "path": p} for p in new_folders]
    try:
        files_fd = open_folder(backup_fd, ["files"], created=[])
        written = set()
        try:
            for parts in targets:
                st = lstat_at(root_fd, parts)
                path = "/".join(parts)
                if st is None:
                    changes.append({"kind": "added", "path": path})
                    continue
                change = {"kind": "replaced", "path": path, "mode": stat.S_IMODE(st.st_mode), "uid": st.st_uid,
                          "gid": st.st_gid, "mtime": st.st_mtime_ns}
                folder = open_folder(root_fd, parts[:-1])
                target = open_folder(files_fd, parts[:-1], created=[])
                try:
                    if stat.S_ISLNK(st.st_mode):
                        change["type"] = "link"
                        write_entry(target, parts[-1], "link", link=os.readlink(parts[-1], dir_fd=folder),
                                    mode=0o777)
                    else:
                        change["type"] = "file"
                        fd = os.open(parts[-1], os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                                     dir_fd=folder)
                        with os.fdopen(fd, "rb") as source:
                            write_entry(target, parts[-1], "file", data_source=source, mode=0o600)
                finally:
                    os.close(folder)
                    os.close(target)
                written.add(tuple(parts[:-1]))
                changes.append(change)
            sync_folders(files_fd, written)
        finally:
            os.close(files_fd)
    finally:
        os.close(backup_fd)
    write_json(journal_file("changes.json"), changes)
    fsync_dir(os.path.join(JOURNAL, "backup"))
    write_file_atomic(journal_file("complete"), b"")
    fsync_dir(os.path.join(JOURNAL, "backup"))


def put_back(root_fd):
    """Undoes every change of the journal, last change first; answers the paths it could not put back.

    Each change is undone whatever state an apply or an earlier put_back left it in, so that this runs
    again from the start after anything cut it short: a file or link is written again from its backup
    (or removed, when the update added it), a folder the update added is removed when it is there and
    empty, and a folder or entry that is not there was never made, or is already undone (a replaced
    entry whose folder is gone went with it). The journal stays until the caller removes it."""
    changes = read_json(journal_file("changes.json"))
    remove_temporaries(root_fd, changes)
    backup_fd = os.open(os.path.join(JOURNAL, "backup", "files"), DIR_FLAGS)
    failed = []
    touched = set()
    try:
        for number, change in enumerate(reversed(changes), 1):
            parts = change["path"].split("/")
            try:
                pause("restore-%d" % number)
                if undo_change(root_fd, backup_fd, change, parts):
                    touched.add(tuple(parts[:-1]))
            except OSError as e:
                failed.append("%s (%s)" % (change["path"], e.strerror))
        sync_folders(root_fd, touched)
    finally:
        os.close(backup_fd)
    return failed


def undo_change(root_fd, backup_fd, change, parts):
    """Undoes one change of the journal; answers whether the folder holding it changed."""
    if change["kind"] == "replaced":
        # Its folder was there before the update, which adds folders but never removes one: when it is
        # gone, someone removed it since, and the entry with it; there is nothing to put back.
        saved = open_folder(backup_fd, parts[:-1])
        try:
            try:
                folder = open_folder(root_fd, parts[:-1])
            except FileNotFoundError:
                return False
            try:
                if change["type"] == "link":
                    write_entry(folder, parts[-1], "link", link=os.readlink(parts[-1], dir_fd=saved),
                                uid=change["uid"], gid=change["gid"], mtime=change["mtime"],
                                step="write-" + change["path"])
                else:
                    fd = os.open(parts[-1], os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=saved)
                    with os.fdopen(fd, "rb") as source:
                        write_entry(folder, parts[-1], "file", data_source=source, mode=change["mode"],
                                    uid=change["uid"], gid=change["gid"], mtime=change["mtime"],
                                    step="write-" + change["path"])
            finally:
                os.close(folder)
        finally:
            os.close(saved)
        return True
    try:
        folder = open_folder(root_fd, parts[:-1])
    except (FileNotFoundError, NotADirectoryError):
        return False  # its folder was never made (or is already removed): so was the entry
    try:
        if change["kind"] == "added-dir":
            os.rmdir(parts[-1], dir_fd=folder)
        else:
            os.unlink(parts[-1], dir_fd=folder)
    except FileNotFoundError:
        return False
    except OSError:
        if change["kind"] != "added-dir":
            raise
        # It holds what the update did not write (or cannot be removed): it stays, and is named.
        say("NORBA_UPDATE_NOTE leftover %s" % os.path.join(ROOT, change["path"]))
        return False
    finally:
        os.close(folder)
    return True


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
