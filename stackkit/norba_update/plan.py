"""The plan of a command that writes an archive's entries: each entry and removal played in order on
the names it meets, as the writing will find them, so that an archive whose writing could not be
carried out to its end is refused before anything changes, instead of failing halfway."""

import os
import stat

from .common import KEY, PROTECTED, PROTECTED_PREFIXES, ROOT, Stop, TreeName
from .fsat import Folders

FOLDER, FILE, LINK = "folder", "file", "link"  # and None: nothing there
UNREAD = object()  # a name's kind before it is first met
KEY_PARTS = os.path.relpath(KEY, ROOT).split("/")
MANIFEST = [".norba-update"]


def is_protected(parts):
    # Every name the engine keeps for itself lies in etc/norba: only a path there is joined to be compared.
    if parts[:2] != ["etc", "norba"]:
        return False
    path = "/".join(parts)
    return path in PROTECTED or any(path == p or path.startswith(p) for p in PROTECTED_PREFIXES)


class Name(TreeName):
    """One name the plan has met, each stored once in a tree however many entries lie below it, so that
    an entry costs its own name, not its whole path. `kind`: FOLDER, FILE, LINK or None (nothing there),
    UNREAD until first met; `made_by`: the parts of the entry that made it what it holds (None: as on
    disk); `target`: it is among the plan's targets."""

    __slots__ = ("kind", "made_by", "target")

    def __init__(self, name, parent):
        super().__init__(name, parent)
        self.kind = UNREAD
        self.made_by = None
        self.target = False


def joined(parts, count=None):
    """A path for a message: the plan keeps names, and joins them only to say what it refuses."""
    return "/".join(parts if count is None else parts[:count])


class Plan:
    """What each name holds while the entries are written: read from disk below `base_fd` when first met
    (None: nothing is there, as in a core package's new folder), then what the entries make it. A folder
    stays a folder (nothing is written over one, no removal takes one away); a file or link may be
    written over, or removed."""

    def __init__(self, base_fd, key=None):
        self.stack = Folders(base_fd, unchanging=True) if base_fd is not None else None
        self.key = key  # the parts of the stack's update key, which must stay a regular file
        self.root = Name("", None)
        self.folders = []  # the folders the writing creates (lists of names), in order
        self.targets = []  # the files and links it writes or removes (lists of names), each once, in order
        # (parts, node) of the folder the last entry was written in, every name of it a folder: an archive
        # lists a folder's entries together, and a folder stays one, so the next entry there walks no name.
        self.last = None

    def close(self):
        if self.stack is not None:
            self.stack.close()

    def kind(self, node, parts, count):
        """What the name `node`, parts[:count], holds now."""
        if node.kind is UNREAD:
            if self.stack is None or node.parent.made_by is not None:
                node.kind = None  # in a folder the writing creates
            else:
                try:
                    st = self.stack.lstat(parts[:count])
                except OSError:
                    raise Stop(3, "%s passes through a link or cannot be read in the stack; nothing was changed."
                               % joined(parts, count))
                node.kind = (None if st is None else FOLDER if stat.S_ISDIR(st.st_mode)
                             else LINK if stat.S_ISLNK(st.st_mode) else FILE)
        return node.kind

    def folders_to(self, parts, count, entry):
        """The node of parts[:count], every name of it made a folder, as opening or creating the folders
        of the entry `entry` (its parts) needs them."""
        last = self.last
        if last is not None and len(last[0]) == count and parts[:count] == last[0]:
            return last[1]
        node = self.root
        for i in range(1, count + 1):
            node = node.child(parts[i - 1])
            kind = self.kind(node, parts, i)
            if kind == FOLDER:
                continue
            if kind is None:
                node.kind = FOLDER
                node.made_by = entry
                self.folders.append(parts[:i])
            elif node.made_by is not None:
                raise Stop(3, "The archive's entry %s lies beneath %s, which its entry %s makes a %s; nothing was "
                           "changed." % (joined(entry), joined(parts, i), joined(node.made_by), kind))
            else:
                raise Stop(3, "%s is not a folder in the stack; nothing was changed." % joined(parts, i))
        self.last = (parts[:count], node)
        return node

    def write(self, parts, member, backed_up=True):
        """Plays the entry `member` at `parts`: its folders, then a folder, or a file or link written by a
        rename over its name, which cannot replace a folder."""
        if parts == self.key and not (member.isreg() or member.islnk()):
            raise Stop(3, "The archive would make the stack's update key %s something other than a regular file; "
                       "nothing was changed." % joined(parts))
        if member.isdir():
            self.folders_to(parts, len(parts), parts)
            return
        node = self.folders_to(parts, len(parts) - 1, parts).child(parts[-1])
        if self.kind(node, parts, len(parts)) == FOLDER:
            if node.made_by is not None:
                raise Stop(3, "The archive's entry %s makes %s a folder, and its entry %s a %s; nothing was changed."
                           % (joined(node.made_by), joined(parts), joined(parts), LINK if member.issym() else FILE))
            raise Stop(3, "The archive would replace the folder %s; nothing was changed." % joined(parts))
        node.kind = LINK if member.issym() else FILE
        node.made_by = parts
        if backed_up:
            self.target(node, parts)

    def remove(self, parts):
        """Plays the removal of the file or link `parts`; nothing there (or no folder for it) is none."""
        if parts == self.key:
            raise Stop(3, "The archive would remove the stack's update key %s; nothing was changed." % joined(parts))
        node = self.root
        for i in range(1, len(parts)):
            node = node.child(parts[i - 1])
            kind = self.kind(node, parts, i)
            if kind is None:
                return
            if kind != FOLDER:
                if node.made_by is not None:
                    raise Stop(3, "The archive would remove %s, beneath %s, which its entry %s makes a %s; nothing "
                               "was changed." % (joined(parts), joined(parts, i), joined(node.made_by), kind))
                raise Stop(3, "The archive would remove %s, but %s is not a folder in the stack; nothing was changed."
                           % (joined(parts), joined(parts, i)))
        node = node.child(parts[-1])
        kind = self.kind(node, parts, len(parts))
        if kind == FOLDER:
            raise Stop(3, "The archive would remove the folder %s; nothing was changed." % joined(parts))
        if node.made_by is not None:
            raise Stop(3, "The archive would remove %s, which it also writes; nothing was changed." % joined(parts))
        if kind is not None:
            node.kind = None
            self.target(node, parts)

    def target(self, node, parts):
        if not node.target:
            node.target = True
            self.targets.append(parts)


def plan_update(root_fd, entries, removals):
    """The files a stack update writes or removes and the folders it creates (lists of names), in the
    order of the apply; refuses an update the apply could not carry out, or that would change the
    engine's own files."""
    # Whoever could make the key a link, or take it away, would choose or cut the updates that follow.
    plan = Plan(root_fd, KEY_PARTS)
    try:
        for parts, member in entries:
            if parts == MANIFEST:
                # Never written, whatever the stack holds there; a name of the archive's own all the same.
                manifest = plan.root.child(MANIFEST[0])
                if manifest.kind is UNREAD:
                    manifest.kind = None
                plan.write(parts, member, backed_up=False)
                continue
            if is_protected(parts):
                raise Stop(3, "The archive would change %s, which belongs to the update engine; nothing was changed."
                           % joined(parts))
            plan.write(parts, member)
        for parts in removals:
            if not parts[0] or is_protected(parts):
                raise Stop(3, "The archive would remove %s; nothing was changed." % (joined(parts) or "the stack"))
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
    if plan.kind(plan.root.child(".norba-core"), [".norba-core"], 1) == FOLDER:
        raise Stop(3, "The core package makes .norba-core, the engine's record, a folder; nothing was changed.")
