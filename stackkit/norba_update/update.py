"""The stack update's own commands: apply and rollback."""

import io
import os
import shutil
import tempfile

from .common import (ARCHIVE_SUFFIX, DONE_PREFIX, ENGINE, JOURNAL, MAX_ARCHIVE, NORBA, ROOT, Stop, VERSION_FILE,
    WORK_PREFIX, clear_work_folders, is_version, pause, read_json, read_version, remove_tree, say, take_lock,
    write_file_atomic, write_json, write_phase)
from .fsat import Durable, Folders, open_folder, open_root, put_member, remove_file_at, write_entry
from .archive import read_entries, read_manifest, verify
from .servers import running_servers, start_servers, stop_servers
from .journal import (back_up, close_journal, create_journal, describe, journal_exists, journal_file, put_back,
    roll_back_after_failure)
from .core import recover_php_folders
from .plan import plan_update


def apply_entries(root_fd, tar, entries, removals, version_to):
    """Writes the update's entries, removes its removals and writes the new version, each step a test
    pause; returns once all of it is on disk (made durable together, after the last write)."""
    durable = Durable()
    try:
        with Folders(root_fd, durable=durable) as folders:
            step = 0
            for parts, member in entries:
                if parts == [".norba-update"]:
                    continue
                step += 1
                pause("apply-%d" % step)
                put_member(folders, tar, parts, member, durable)
        tar.discard()
        for step, parts in enumerate(removals, 1):
            pause("remove-%d" % step)
            remove_file_at(root_fd, parts, durable)
        # Written as the files are, so that a rollback clears what a cut-short write of it leaves.
        pause("version")
        folder = open_folder(root_fd, ["etc", "norba"])
        try:
            write_entry(folder, "version", "file", data_source=io.BytesIO((version_to + "\n").encode()),
                        step="write-etc/norba/version", durable=durable)
        finally:
            os.close(folder)
        durable.sync()
    finally:
        durable.close()


def asked_version(archive):
    """The version an apply is asked for: the driver names each download VERSION.update.tar."""
    name = os.path.basename(archive)
    version = name[: -len(ARCHIVE_SUFFIX)] if name.endswith(ARCHIVE_SUFFIX) else ""
    if not is_version(version):
        raise Stop(3, "The archive %s is not named VERSION%s, so the version it must bring is unknown; nothing "
                   "was changed." % (archive, ARCHIVE_SUFFIX))
    return version


def command_apply(args):
    if len(args) != 2:
        raise Stop(3, "usage: norba-update apply ARCHIVE SIGNATURE")
    asked = asked_version(args[0])
    lock = take_lock()
    clear_work_folders()
    recover_php_folders()
    if journal_exists():
        raise Stop(3, "An earlier update was interrupted; restore it first (sudo %s rollback)." % ENGINE)
    for name in os.listdir(NORBA):
        if name.startswith(DONE_PREFIX):
            remove_tree(os.path.join(NORBA, name), "NORBA_UPDATE_NOTE")
    installed = read_version(VERSION_FILE)
    if installed is None:
        raise Stop(3, "The installed stack version cannot be read from %s." % VERSION_FILE)
    write_phase("verify")
    pause("verify")
    work = tempfile.mkdtemp(prefix=WORK_PREFIX, dir=NORBA)
    root_fd = open_root()
    links = None
    try:
        _, (tar, entries, links) = verify(args[0], args[1], work, MAX_ARCHIVE,
                                          meanwhile=lambda copy: read_entries(copy, ROOT, MAX_ARCHIVE, root_fd))
        manifest = read_manifest(tar, entries)
        if manifest["from"] != installed:
            raise Stop(3, "This update is for version %s, but version %s is installed; nothing was changed."
                       % (manifest["from"], installed))
        if manifest["to"] != asked:
            raise Stop(3, "This update brings version %s, but version %s was asked for; nothing was changed."
                       % (manifest["to"], asked))
        removals = manifest["remove"]
        # Played through first: the link checks take the names as the apply leaves them.
        targets, folders = plan_update(root_fd, entries, removals)
        targets.append(["etc", "norba", "version"])
        links.check_links(entries, removals)
        links.check_links_on_disk("The stack's link %s would point outside the stack after this update; nothing was "
                                  "changed.")
        links.close()

        write_phase("backup")
        create_journal(installed, manifest["to"])
        try:
            pause("backup")
            running = running_servers()
            write_json(journal_file("running.json"), running)
            back_up(root_fd, targets, folders)
        except Exception as e:  # only the journal was written: nothing of the stack changed yet
            reason = "The update could not back up the files it replaces (%s); nothing was changed" % describe(e)
            close_journal(reason)
            write_phase("done")
            raise Stop(3, reason + ".")

        write_phase("apply")
        in_place = "The update to %s is in place" % manifest["to"]
        reason = None
        problem = stop_servers(running)
        if problem:
            reason = "The update failed: %s" % problem
        else:
            # Whatever stops the apply, the backup puts the stack back as it was.
            try:
                apply_entries(root_fd, tar, entries, removals, manifest["to"])
                write_file_atomic(journal_file("applied"), b"")
            except OSError as e:
                reason = "The update failed while writing its files (%s)" % e
            except Exception as e:
                reason = "The update failed while writing its files (%s: %s)" % (type(e).__name__, e)
        if reason is None:
            try:
                write_phase("restart")
                pause("restart")
                not_started = start_servers(running)
            except Exception as e:  # every file is in place: a rollback finishes the update
                raise Stop(2, "%s, but the servers could not be started again (%s). Run: sudo %s rollback"
                           % (in_place, describe(e), ENGINE))
            if not_started:
                reason = "The update failed: %s did not start with it" % " and ".join(not_started)
        if reason is not None:
            roll_back_after_failure(root_fd, running, reason)
        write_phase("done")
        pause("done")
        close_journal(in_place)
        say("NORBA_UPDATE_OK %s" % manifest["to"])
        return 0
    finally:
        if links is not None:
            links.close()
        os.close(root_fd)
        shutil.rmtree(work, ignore_errors=True)
        os.close(lock)


# --- rollback --------------------------------------------------------------------------------------------
def command_rollback(args):
    if args:
        raise Stop(3, "usage: norba-update rollback")
    lock = take_lock()
    clear_work_folders()
    try:
        recover_php_folders()
        if not journal_exists():
            stale = None
            for name in sorted(os.listdir(NORBA)):
                if name.startswith(DONE_PREFIX):
                    stale = read_version(os.path.join(NORBA, name, "to")) or stale
                    remove_tree(os.path.join(NORBA, name), "NORBA_UPDATE_NOTE")
            say("NORBA_UPDATE_OK " + ("removed a stale backup for %s" % stale if stale else "nothing to roll back"))
            return 0
        if not os.path.isdir(JOURNAL) or os.path.islink(JOURNAL):
            raise Stop(3, "%s is not the engine's journal folder; it was left as it is." % JOURNAL)
        version_from = read_version(os.path.join(JOURNAL, "from"))
        version_to = read_version(os.path.join(JOURNAL, "to"))
        write_phase("rollback")
        pause("rollback")
        root_fd = open_root()
        try:
            if not os.path.exists(journal_file("complete")):
                # Cut short while backing up: nothing of the stack had been changed yet.
                close_journal("The interrupted update had changed nothing")
                write_phase("done")
                say("NORBA_UPDATE_OK rolled back to %s" % (read_version(VERSION_FILE) or version_from))
                return 0
            try:
                running = [k for k in read_json(journal_file("running.json")) if k in ("apache", "mysql")]
            except (OSError, ValueError):
                running = []
            if os.path.exists(journal_file("applied")) and version_to:
                # Every file of the update was in place: finishing it is the shorter way back to a
                # working stack, as long as its servers start.
                if not start_servers(running):
                    close_journal("The update to %s is in place" % version_to)
                    write_phase("done")
                    say("NORBA_UPDATE_OK %s" % version_to)
                    return 0
            stop_servers(running_servers())
            failed = put_back(root_fd)
            if failed:
                raise Stop(2, "The restore could not put back %s. Run: sudo %s rollback" % (", ".join(failed), ENGINE))
            not_started = start_servers(running)
            close_journal("The files were put back")
            write_phase("done")
            back_at = read_version(VERSION_FILE) or version_from
            if not_started:
                raise Stop(2, "The files were put back, but %s did not start again." % " and ".join(not_started))
            say("NORBA_UPDATE_OK rolled back to %s" % back_at)
            return 0
        finally:
            os.close(root_fd)
    finally:
        os.close(lock)
