"""PHP core packages: install-core and remove-core."""

import os
import re
import shutil
import stat
import tempfile
import time

from .common import (FULL_RE, HEX64_RE, MAX_CORE_ARCHIVE, NORBA, PHP, SHORT_RE, Stop, WORK_PREFIX,
    clear_work_folders, fsync_dir, pause, read_small, remove_tree, say, take_lock, write_file_atomic)
from .fsat import DIR_FLAGS, Durable, Folders, put_member
from .links import check_core_folder
from .archive import read_entries, verify
from .journal import journal_exists
from .plan import plan_package


def machine_arch():
    return "arm64" if os.uname().machine in ("aarch64", "arm64") else "x86_64"


def short_of(identifier):
    if not identifier.startswith("php-") or not SHORT_RE.match(identifier[4:]):
        raise Stop(3, "%r is not a core-package identifier." % identifier)
    return identifier[4:]


def core_record(folder):
    data = read_small(os.path.join(folder, ".norba-core"), 4096)
    if data is None:
        return None
    try:
        lines = data.decode("utf-8").split("\n")
    except UnicodeDecodeError:
        return None
    if lines and lines[-1] == "":
        lines.pop()
    record = {}
    for line in lines:
        key, sep, value = line.partition("=")
        if not sep or not value or key in record:
            return None
        record[key] = value
    return record if set(record) == {"id", "version", "arch", "built"} else None


def processes_under(folder):
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % pid).startswith(folder + "/"):
                    found.append(pid)
            except OSError:
                continue
    return found


def prepare_php_folder():
    try:
        st = os.lstat(PHP)
    except FileNotFoundError:
        os.mkdir(PHP, 0o755)
        return
    if not stat.S_ISDIR(st.st_mode):
        raise Stop(3, "%s is not a folder." % PHP)


# What a core command leaves beside php/X.Y while it runs: the new build it unpacks (".X.Y.new-PID"),
# the build it replaces (".X.Y.old-PID", from the moment it is moved aside until the new one is in
# place) and the build it removes (".X.Y.removed-PID").
LEFTOVER_RE = re.compile(r"\.(.+)\.(new|old|removed)-[0-9]+\Z")


def recover_php_folders():
    """Ends what a core command cut short (a kill, a lost power) left in ROOT/php, before any command
    changes anything: a replaced build whose replacement never arrived goes back to its place, as the
    only copy of that PHP; then every leftover goes. Each step is one rename or a removal of what
    another copy makes needless, so that this may itself be cut short and run again."""
    try:
        if not stat.S_ISDIR(os.lstat(PHP).st_mode):
            return  # not the engine's folder: install-core refuses it, nothing else uses it
        names = sorted(os.listdir(PHP))
    except FileNotFoundError:
        return
    leftovers = [(m.group(1), m.group(2), name) for m, name in ((LEFTOVER_RE.match(n), n) for n in names) if m]
    for short, kind, name in leftovers:
        final = os.path.join(PHP, short)
        if kind == "old" and SHORT_RE.match(short) and not os.path.lexists(final):
            try:
                pause("core-restore")
                os.rename(os.path.join(PHP, name), final)
            except OSError as e:
                raise Stop(3, "PHP %s, moved aside by a core command that was cut short, could not be put back "
                           "(%s); nothing was changed." % (short, e.strerror))
            fsync_dir(PHP)
    for short, kind, name in leftovers:
        remove_tree(os.path.join(PHP, name), "NORBA_CORE_NOTE")
    if leftovers:
        fsync_dir(PHP)


def command_install_core(args):
    if len(args) != 5:
        raise Stop(3, "usage: norba-update install-core ARCHIVE SIGNATURE IDENTIFIER VERSION SHA256")
    archive, signature, identifier, version, digest = args
    short = short_of(identifier)
    if not FULL_RE.match(version) or ".".join(version.split(".")[:2]) != short:
        raise Stop(3, "%r is not a version of %s." % (version, identifier))
    if not HEX64_RE.match(digest):
        raise Stop(3, "%r is not a SHA-256 digest." % digest)
    lock = take_lock()
    clear_work_folders()
    recover_php_folders()
    if journal_exists():
        raise Stop(3, "An interrupted stack update must be restored first.")
    work = tempfile.mkdtemp(prefix=WORK_PREFIX, dir=NORBA)
    try:
        final = os.path.join(PHP, short)
        _, (tar, entries, links) = verify(archive, signature, work, MAX_CORE_ARCHIVE, digest,
                                          meanwhile=lambda copy: read_entries(copy, final, MAX_CORE_ARCHIVE, None))
        plan_package(entries)
        links.check_links(entries)
        check_core_folder(short, entries)
        names = {"/".join(p): m for p, m in entries if len(p) == 2}  # the two it looks for, not every path
        for needed in ("bin/php", "sbin/php-fpm"):
            if needed not in names or not (names[needed].isreg() or names[needed].islnk()):
                raise Stop(3, "The core package carries no %s; nothing was changed." % needed)
        prepare_php_folder()
        try:
            old = os.lstat(final)
            if not stat.S_ISDIR(old.st_mode):
                raise Stop(3, "%s is not a folder; nothing was changed." % final)
        except FileNotFoundError:
            old = None
        staging = os.path.join(PHP, ".%s.new-%d" % (short, os.getpid()))
        os.mkdir(staging, 0o755)
        try:
            staging_fd = os.open(staging, DIR_FLAGS)
            durable = Durable()
            try:
                durable.add(staging_fd)
                with Folders(staging_fd, durable=durable) as folders:
                    for parts, member in entries:
                        if parts != [".norba-core"]:
                            put_member(folders, tar, parts, member, durable)
                tar.discard()
                durable.sync()  # the new build whole on disk before it takes the old one's place
            finally:
                os.close(staging_fd)
                durable.close()
            built = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
            write_file_atomic(os.path.join(staging, ".norba-core"),
                              ("id=%s\nversion=%s\narch=%s\nbuilt=%s\n" % (identifier, version, machine_arch(), built))
                              .encode())
            for needed in ("bin/php", "sbin/php-fpm"):
                st = os.lstat(os.path.join(staging, needed))
                if not stat.S_ISREG(st.st_mode) or not st.st_mode & 0o100:
                    raise Stop(1, "The core package's %s is not a program; nothing was changed." % needed)
            fsync_dir(staging)  # the record, written after the sync
            pause("core-staged")
        except OSError as e:
            remove_tree(staging, "NORBA_CORE_NOTE")
            raise Stop(1, "The core package could not be unpacked (%s); nothing was changed." % e)
        except Stop:
            remove_tree(staging, "NORBA_CORE_NOTE")
            raise
        except Exception as e:
            remove_tree(staging, "NORBA_CORE_NOTE")
            raise Stop(1, "The core package could not be unpacked (%s: %s); nothing was changed."
                       % (type(e).__name__, e))
        if old is not None:
            record = core_record(final)
            if record is None or record.get("id") != identifier:
                say("NORBA_CORE_NOTE replaced-unreadable %s" % identifier)
            in_use = processes_under(final)
            aside = os.path.join(PHP, ".%s.old-%d" % (short, os.getpid()))
            # From here until the new build is in place, a cut-short run leaves the old one as
            # ".X.Y.old-PID", which the next run of the engine puts back (recover_php_folders).
            try:
                os.rename(final, aside)
            except OSError as e:
                remove_tree(staging, "NORBA_CORE_NOTE")
                raise Stop(1, "The installed PHP %s could not be moved aside (%s); nothing was changed."
                           % (short, e.strerror))
            pause("core-aside")
        try:
            os.rename(staging, final)
        except OSError as e:
            if old is not None:
                try:
                    os.rename(aside, final)
                except OSError as again:
                    raise Stop(2, "The new PHP %s could not be put in place (%s), nor the old one put back (%s); the "
                               "next run of the engine puts the old one back." % (short, e.strerror, again.strerror))
            remove_tree(staging, "NORBA_CORE_NOTE")
            raise Stop(1, "The new PHP %s could not be put in place (%s); %s."
                       % (short, e.strerror, "nothing was changed" if old is None else "the old one was kept"))
        fsync_dir(PHP)
        pause("core-placed")
        if old is not None:
            if in_use:
                say("NORBA_CORE_NOTE old-in-use %s" % final)
            remove_tree(aside, "NORBA_CORE_NOTE")
        fsync_dir(PHP)
        say("NORBA_CORE_OK %s %s" % (identifier, version))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)
        os.close(lock)


def command_remove_core(args):
    if len(args) != 1:
        raise Stop(3, "usage: norba-update remove-core IDENTIFIER")
    identifier = args[0]
    short = short_of(identifier)
    lock = take_lock()
    try:
        recover_php_folders()
        if journal_exists():
            raise Stop(3, "An interrupted stack update must be restored first.")
        final = os.path.join(PHP, short)
        try:
            st = os.lstat(final)
        except FileNotFoundError:
            say("NORBA_CORE_NOTE not-installed %s" % identifier)
            say("NORBA_CORE_REMOVED %s" % identifier)
            return 0
        if not stat.S_ISDIR(st.st_mode):
            raise Stop(3, "%s is not a folder the engine installed; it was left as it is." % final)
        record = core_record(final)
        if record is None or record.get("id") != identifier:
            raise Stop(3, "%s has no valid core-package record; it was left as it is." % final)
        if processes_under(final):
            raise Stop(3, "PHP %s still runs (its php-fpm pool); stop it first. Nothing was changed." % short)
        check_core_folder(short, None)
        prepare_php_folder()
        aside = os.path.join(PHP, ".%s.removed-%d" % (short, os.getpid()))
        pause("core-remove")
        # One rename removes it: a cut-short run leaves ".X.Y.removed-PID", which the next run removes.
        try:
            os.rename(final, aside)
        except OSError as e:
            raise Stop(1, "PHP %s could not be removed (%s); nothing was changed." % (short, e.strerror))
        fsync_dir(PHP)
        pause("core-removed")
        remove_tree(aside, "NORBA_CORE_NOTE")
        say("NORBA_CORE_REMOVED %s" % identifier)
        return 0
    finally:
        os.close(lock)
