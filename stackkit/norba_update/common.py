"""Constants, the one-line output, the test pause, small files, the lock and the work folders every
command of the update engine shares."""

import errno
import fcntl
import json
import os
import re
import shutil
import stat
import sys
import time


# The stack root: the folder above bin/, which holds the engine and this package.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
ENGINE = os.path.join(ROOT, "bin", "norba-update")
NORBA = os.path.join(ROOT, "etc", "norba")
JOURNAL_NAME = "update-in-progress"
JOURNAL = os.path.join(NORBA, JOURNAL_NAME)
STATUS = os.path.join(NORBA, "update-status")
KEY = os.path.join(NORBA, "update-key.pem")
VERSION_FILE = os.path.join(NORBA, "version")
CONTROL = os.path.join(ROOT, "norba")
PHP = os.path.join(ROOT, "php")
DONE_PREFIX = ".update-done-"
WORK_PREFIX = ".update-work-"
MAX_ARCHIVE = 2 << 30
MAX_CORE_ARCHIVE = 512 << 20
MAX_SIGNATURE = 1024
MAX_LINK_HOPS = 40  # the kernel's own limit on the links one path may pass through
NAME_MAX = 255  # bytes in one name of a path
PATH_NAMES_MAX = 64  # names in one path of an archive: each is a folder opened and synced, per entry
TARGET_MAX = 4095  # bytes in a link's target: a path's limit less its final NUL
MTIME_END = 8 ** 11  # the first time a plain tar header cannot hold
TEMP_MARK = ".norba-new-"
ARCHIVE_SUFFIX = ".update.tar"
SERVERS = (("mysql", "MySQL", "sbin/mysqld"), ("apache", "Apache", "bin/httpd"))
# Engine state an archive may never write.
PROTECTED = ("etc/norba/version", "etc/norba/update-status", "etc/norba/update.lock", "etc/norba/pause-at",
             "etc/norba/paused")
PROTECTED_PREFIXES = ("etc/norba/update-in-progress", "etc/norba/.update-")
VERSION_RE = re.compile(r"\A[0-9]{1,9}(\.[0-9]{1,9})*\Z")
SHORT_RE = re.compile(r"\A(0|[1-9][0-9]?)\.(0|[1-9][0-9]?)\Z")
FULL_RE = re.compile(r"\A(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})\.(0|[1-9][0-9]{0,8})(\.(0|[1-9][0-9]{0,8}))?\Z")
HEX64_RE = re.compile(r"\A[0-9a-f]{64}\Z")
TOOL_ENV = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL": "C"}


class TreeName:
    """One name of a tree of names, stored once however many paths pass through it; the names below
    it are made when first asked for, of its own kind."""

    __slots__ = ("name", "parent", "children")

    def __init__(self, name, parent):
        self.name = name
        self.parent = parent
        self.children = None

    def child(self, name):
        if self.children is None:
            self.children = {}
        node = self.children.get(name)
        if node is None:
            node = self.children[name] = type(self)(name, self)
        return node


class Stop(Exception):
    """Ends the command with an exit status and one FAILED sentence."""

    def __init__(self, status, sentence):
        super().__init__(sentence)
        self.status = status
        self.sentence = sentence


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def version_key(text):
    return [int(part) for part in text.split(".")]


def is_version(text):
    return bool(VERSION_RE.match(text)) and len(text) <= 32


# --- test pause ------------------------------------------------------------------------------
# A test stops a run at a named step by writing the step into etc/norba/pause-at (root's folder):
# the engine then creates etc/norba/paused and waits until it is removed. "STEP eio" instead makes
# the step fail with an I/O error, "STEP fault" with an error of the engine's own (an exception no
# step expects), so that a test reaches what follows such failures; the file may name several steps,
# one a line.
PAUSE_AT = os.path.join(NORBA, "pause-at")  # looked for at each step, once per entry an apply writes


def pause(step):
    at = PAUSE_AT
    try:
        st = os.lstat(at)
        if not stat.S_ISREG(st.st_mode) or st.st_uid != 0:
            return
        with open(at, "rb") as f:
            asked = {line.strip() for line in f.read(1024).decode("utf-8", "replace").split("\n")}
    except OSError:
        return
    if step + " eio" in asked:
        raise OSError(errno.EIO, "Input/output error (injected at %s)" % step)
    if step + " fault" in asked:
        raise RuntimeError("fault injected at %s" % step)
    if step not in asked:
        return
    try:
        paused = os.path.join(NORBA, "paused")
        open(paused, "wb").close()
        while os.path.lexists(paused):
            time.sleep(0.05)
    except OSError:
        return


# --- small files -------------------------------------------------------------------------------
def write_file_atomic(path, data, mode=0o644):
    folder, name = os.path.split(path)
    temp = os.path.join(folder, ".%s.new-%d" % (name, os.getpid()))
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, mode)
    try:
        os.write(fd, data)
        os.fchmod(fd, mode)
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temp, path)


def write_phase(word):
    try:
        write_file_atomic(STATUS, (word + "\n").encode())
    except OSError:
        pass  # the phase is only shown to the user; the update does not depend on it


def read_small(path, limit=64):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode) or st.st_size > limit:
            return None
        return os.read(fd, limit + 1)
    finally:
        os.close(fd)


def read_version(path):
    data = read_small(path)
    if data is None:
        return None
    try:
        lines = [l for l in data.decode("utf-8").split("\n") if l.strip()]
    except UnicodeDecodeError:
        return None
    if len(lines) != 1:
        return None
    text = lines[0].strip()
    return text if is_version(text) else None


def fsync_dir(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
    except OSError:
        pass


def remove_tree(path, code_prefix):
    """Removes a folder of ours; a failure leaves a note, never an error."""
    try:
        shutil.rmtree(path)
    except FileNotFoundError:
        pass
    except OSError:
        say("%s leftover %s" % (code_prefix, path))


# --- one run at a time -----------------------------------------------------------------------------
def take_lock():
    fd = os.open(os.path.join(NORBA, "update.lock"), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        raise Stop(3, "Another run of the update engine is in progress.")
    return fd


def clear_work_folders():
    """Removes what a run cut short left of its private work (never the journal itself), and the
    temporary a cut-short write of the phase file leaves beside it."""
    for name in os.listdir(NORBA):
        if name.startswith(WORK_PREFIX) or name.startswith(".update-journal-"):
            remove_tree(os.path.join(NORBA, name), "NORBA_UPDATE_NOTE")
        elif re.fullmatch(r"\.update-status\.new-[0-9]+", name):
            try:
                os.unlink(os.path.join(NORBA, name))
            except OSError:
                say("NORBA_UPDATE_NOTE leftover %s" % os.path.join(NORBA, name))


def write_json(path, value):
    write_file_atomic(path, json.dumps(value).encode(), 0o600)


def read_json(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))
