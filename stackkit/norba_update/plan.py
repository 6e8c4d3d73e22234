"""The plan of a command that writes an archive's entries: each entry and removal played in order on
the names it meets, as the writing will find them, so that an archive whose writing could not be
carried out to its end is refused before anything changes, instead of failing halfway."""

import os
import stat

from .common import KEY, PROTECTED, PROTECTED_PREFIXES, ROOT, Stop
from .fsat import Folders

FOLDER, FILE, LINK = "folder", "file", "link"  # and None: nothing there
KEY_PATH = os.path.relpath(KEY, ROOT)


def is_protected(path):
    return path in PROTECTED or any(path == p or path.startswith(p) for p in PROTECTED_PREFIXES)


class Plan:
    """What each name holds while the entries are written: read from disk below `base_fd` when first met
    (None: nothing is there, as in a core package's new folder), then what the entries make it. A folder
    stays a folder (nothing is written over one, no removal takes one away); a file or link may be
    written over, or removed."""

    def __init__(self, base_fd, key=None):
        self.stack = Folders(base_fd, unchanging=True) if base_fd is not None else None
        self.key = key  # the path of the stack's update key, which must stay a regular file
        self.kinds = {}  # path: FOLDER, FILE, LINK or None
        self.made_by = {}  # path: the entry that made it what it holds (absent: as on disk)
        self.folders = []  # the folders the writing creates (lists of names), in order
        self.targets = []  # the files and links it writes or removes, each once, in order
        self.seen = set()

    def close(self):
        if self.stack is not None:
            self.stack.close()

    def kind(self, parts):
        path = "/".join(parts)
        if path not in self.kinds:
            if self.stack is None or self.made_by.get("/".join(parts[:-1])) is not None:
                found = None  # in a folder the writing creates
            else:
                try:
                    st = self.stack.lstat(parts)
                except OSError:
                    raise Stop(3, "%s passes through a link or cannot be read in the stack; nothing was changed."
                               % path)
                found = (None if st is None else FOLDER if stat.S_ISDIR(st.st_mode)
                         else LINK if stat.S_ISLNK(st.st_mode) else FILE)
            self.kinds[path] = found
        return self.kinds[path]

    def folders_to(self, parts, entry):
        """Every name of `parts` a folder, as opening or creating the folders of `entry` needs them."""
        for i in range(1, len(parts) + 1):
            prefix = parts[:i]
            kind = self.kind(prefix)
            if kind == FOLDER:
                continue
            path = "/".join(prefix)
            if kind is None:
                self.kinds[path] = FOLDER
                self.made_by[path] = entry
                self.folders.append(prefix)
            elif path in self.made_by:
                raise Stop(3, "The archive's entry %s lies beneath %s, which its entry %s makes a %s; nothing was "
                           "changed." % (entry, path, self.made_by[path], kind))
            else:
                raise Stop(3, "%s is not a folder in the stack; nothing was changed." % path)

    def write(self, parts, member, backed_up=True):
        """Plays the entry `member` at `parts`: its folders, then a folder, or a file or link written by a
        rename over its name, which cannot replace a folder."""
        path = "/".join(parts)
        if path == self.key and not (member.isreg() or member.islnk()):
            raise Stop(3, "The archive would make the stack's update key %s something other than a regular file; "
                       "nothing was changed." % path)
        if member.isdir():
            self.folders_to(parts, path)
            return
        self.folders_to(parts[:-1], path)
        if self.kind(parts) == FOLDER:
            if path in self.made_by:
                raise Stop(3, "The archive's entry %s makes %s a folder, and its entry %s a %s; nothing was changed."
                           % (self.made_by[path], path, path, LINK if member.issym() else FILE))
            raise Stop(3, "The archive would replace the folder %s; nothing was changed." % path)
        self.kinds[path] = LINK if member.issym() else FILE
        self.made_by[path] = path
        if backed_up:
            self.target(parts)

    def remove(self, parts):
        """Plays the removal of the file or link `parts`; nothing there (or no folder for it) is none."""
        path = "/".join(parts)
        if path == self.key:
            raise Stop(3, "The archive would remove the stack's update key %s; nothing was changed." % path)
        for i in range(1, len(parts)):
            kind = self.kind(parts[:i])
            if kind is None:
                return
            if kind != FOLDER:
                prefix = "/".join(parts[:i])
                if prefix in self.made_by:
                    raise Stop(3, "The archive would remove %s, beneath %s, which its entry %s makes a %s; nothing "
                               "was changed." % (path, prefix, self.made_by[prefix], kind))
                raise Stop(3, "The archive would remove %s, but %s is not a folder in the stack; nothing was changed."
                           % (path, prefix))
        kind = self.kind(parts)
        if kind == FOLDER:
            raise Stop(3, "The archive would remove the folder %s; nothing was changed." % path)
        if path in self.made_by:
            raise Stop(3, "The archive would remove %s, which it also writes; nothing was changed." % path)
        if kind is not None:
            self.kinds[path] = None
            self.target(parts)

    def target(self, parts):
        path = "/".join(parts)
        if path not in self.seen:
            self.seen.add(path)
            self.targets.append(parts)


def plan_update(root_fd, entries, removals):
    """The files a stack update writes or removes and the folders it creates, in the order of the apply;
    refuses an update the apply could not carry out, or that would change the engine's own files."""
    # Whoever could make the key a link, or take it away, would choose or cut the updates that follow.
    plan = Plan(root_fd, KEY_PATH)
    try:
        for parts, member in entries:
            path = "/".join(parts)
            if path == ".norba-update":
                # Never written, whatever the stack holds there; a name of the archive's own all the same.
                plan.kinds.setdefault(path, None)
                plan.write(parts, member, backed_up=False)
                continue
            if is_protected(path):
                raise Stop(3, "The archive would change %s, which belongs to the update engine; nothing was changed." % path)
            plan.write(parts, member)
        for parts in removals:
            path = "/".join(parts)
            if not parts[0] or is_protected(path):
                raise Stop(3, "The archive would remove %s; nothing was changed." % (path or "the stack"))
            plan.remove(parts)
    finally:
        plan.close()
    return plan.targets, plan.folders


def plan_package(entries):
    """Refuses a core package whose unpacking into a new folder could not be carried out."""
    plan = Plan(None)
    for parts, member in entries:
        if parts != [".norba-core"]:
            plan.write(parts, member)
    # The engine writes its record last, over whatever the entries left at its name.
    if plan.kind([".norba-core"]) == FOLDER:
        raise Stop(3, "The core package makes .norba-core, the engine's record, a folder; nothing was changed.")
