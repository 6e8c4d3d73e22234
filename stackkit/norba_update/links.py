"""Where the links of a folder lead once a command has changed it: the folder as the command leaves it
(LinkView), the walk that follows links through it, and the reading of every link below it on disk.

The walk follows a link as the kernel does, name by name from the folder that holds it and through
the links it meets, except that a name holding no link (a folder, a file or nothing at all) is walked
through as a folder: a link found to stay inside still does when a folder is later made where nothing
was. A step above the base counts as leaving it, even when a later step would come back.

Costs have bounds, and input past them is refused, not crawled through (LIMITS): every link's way is
followed once per command and reused wherever the link is met again, so the walk is linear in the
names of the targets it reads; only links whose way may pass a changed name are followed at all
(`check_links_on_disk`); the folders are read with one descriptor open, whatever their depth: down
by openat() without following links, back up through "..", checking by device and inode that it is
the folder it came from (a folder moved meanwhile makes the command refuse). The stack's own folders
only root can change; in a folder a user may write to (www/projects), a link swapped in while it is
read can mislead the check only about that user's own links, which the user may change at any time."""

import os
import stat

from .common import MAX_LINK_HOPS, ROOT, Stop
from .fsat import DIR_FLAGS, Folders, open_root

MAX_WALK_STEPS = 1000000  # names followed, all links of one command together
MAX_STACK_LINKS = 100000  # links read below the base
MAX_LINK_TEXT = 16 << 20  # bytes of their targets
MAX_DEPTH = 4096  # folders nested below the base
LIMITS = ("at most %d links holding %d MiB of targets, in folders at most %d deep, and %d names to follow"
          % (MAX_STACK_LINKS, MAX_LINK_TEXT >> 20, MAX_DEPTH, MAX_WALK_STEPS))


def over_limit(what):
    return Stop(3, "The links to check %s, past what the update engine checks (%s); nothing was changed."
                % (what, LIMITS))


class Node:
    """One name of the view. `target` is the link's target, None for anything else. `placed`: the
    command puts (or removes) something here; `changed`: what the name holds is not what it held, for
    the walk (a link put, replaced or removed, a folder created where nothing was, a folder replaced
    whole). `seen` and `memo` belong to the walk: the epoch it last passed the name in, and where the
    link led. `disk` is what the name holds on disk, once read: (something is there, the link's target or
    None)."""

    __slots__ = ("name", "parent", "children", "target", "placed", "changed", "replaced", "seen", "memo", "disk")

    def __init__(self, name, parent):
        self.name = name
        self.parent = parent
        self.children = None
        self.target = None
        self.placed = False
        self.changed = False
        self.replaced = False  # the folder's content on disk does not count: the command replaces it whole
        self.seen = -1
        self.memo = None
        self.disk = None

    def child(self, name):
        if self.children is None:
            self.children = {}
        node = self.children.get(name)
        if node is None:
            node = self.children[name] = Node(name, self)
        return node

    def parts(self):
        names = []
        node = self
        while node.parent is not None:
            names.append(node.name)
            node = node.parent
        names.reverse()
        return names

    def path(self):
        return "/".join(self.parts())


class Cut(Exception):
    """Links met within links more deeply than the kernel follows them: the link that was asked about
    does not end inside."""


class LinkView:
    """The folder `base` as a command leaves it: what the command places or removes over what is on
    disk below `base_fd` (None when nothing on disk counts, as for a core package's own folder)."""

    def __init__(self, base, base_fd):
        self.base_parts = [p for p in base.split("/") if p]
        self.base_fd = base_fd
        # Entries follow one another in a folder: each is read from its folder, kept open.
        self.folders = Folders(base_fd, unchanging=True) if base_fd is not None else None
        self.root = Node("", None)
        self.loaded = base_fd is None
        self.disk_links = []  # (node, its target on disk)
        self.text = 0
        self.changes = []
        self.epoch = 0
        self.steps = 0
        self.depth = 0
        self.last_folder = None  # (parts, node) of the folder the last entry placed was put in

    # --- what the command does ------------------------------------------------------------------------
    def place(self, parts, member):
        """Puts an archive entry into the view: its folders, and a link, file or folder at `parts`."""
        if self.last_folder is not None and parts[:-1] == self.last_folder[0]:
            node = self.last_folder[1]  # placed, with the folders above it, for the entry before
        else:
            node = self.root
            for name in parts[:-1]:
                node = self.place_folder(node.child(name))
            self.last_folder = (parts[:-1], node)
        node = node.child(parts[-1])
        if member.isdir():
            self.place_folder(node)
        else:
            self.put(node, member.linkname if member.issym() else None)

    def remove(self, parts):
        """Takes the file or link at `parts` out of the view."""
        node = self.root
        for name in parts:
            node = node.child(name)
        self.put(node, None)

    def replace_folder(self, parts, entries):
        """Replaces the folder `parts` whole with the archive entries `entries` (paths below it), or
        removes it when `entries` is None; before any link is followed, so that the links on disk
        below it are never read."""
        node = self.root
        for name in parts[:-1]:
            node = self.place_folder(node.child(name))
        node = node.child(parts[-1])
        self.invalidate(node)
        self.last_folder = None
        node.children = None
        node.target = None
        node.placed = node.replaced = True
        self.mark_changed(node)
        for sub, member in entries or ():
            self.place(parts + sub, member)

    def place_folder(self, node):
        if node.placed:
            return node
        exists, target = self.disk_entry(node)
        if target is not None:
            self.put(node, None)  # a link made a folder: the apply refuses it, the walk takes it as said
        node.placed = True
        if not exists:
            self.mark_changed(node)  # a folder where nothing was: links may now pass it
        return node

    def put(self, node, target):
        _, before = self.disk_entry(node)
        if node.target != target:
            self.invalidate(node)
        node.target = target
        node.placed = True
        if target != before or node.replaced:
            self.mark_changed(node)

    def mark_changed(self, node):
        if not node.changed:
            self.invalidate(node)
            node.changed = True
            self.changes.append(node)

    def invalidate(self, node):
        """Forgets where every link led when a walk has passed `node`, which is about to change."""
        if node.seen == self.epoch:
            self.epoch += 1

    def disk_entry(self, node):
        """(something is there, the link's target or None) for `node` on disk."""
        above = node.parent.disk if node.parent is not None else None
        if above is not None and not above[0]:
            return False, None  # nothing there, as nothing is where its folder would be
        if self.base_fd is None or any(n.replaced for n in self.ancestors(node)):
            return False, None
        if node.disk is None:  # kept on the node, not by its path: a path may be as long as 64 names
            node.disk = self.read_entry(node.parts())
        return node.disk

    @staticmethod
    def ancestors(node):
        while node is not None:
            yield node
            node = node.parent

    def read_entry(self, parts):
        try:
            folder = self.folders.open(parts[:-1])
        except FileNotFoundError:
            return False, None
        except OSError:
            return True, None  # passes through a file or a link: the apply refuses it
        try:
            st = os.stat(parts[-1], dir_fd=folder, follow_symlinks=False)
            if stat.S_ISLNK(st.st_mode):
                return True, os.readlink(parts[-1], dir_fd=folder)
            return True, None
        except FileNotFoundError:
            return False, None

    # --- following links -------------------------------------------------------------------------------
    def leads_inside(self, parts):
        """Whether the link the view holds at `parts` ends inside the base."""
        node = self.root
        for name in parts:
            node = node.child(name)
        return self.follow(node)[0]

    def follow(self, node):
        """Where the link `node` leads: (ends inside, whether its way passed a changed name)."""
        self.load()
        try:
            inside, _, _, touched = self.resolve(node)
        except Cut:
            return False, True
        return inside, touched

    def resolve(self, node):
        """(ends inside, the node it leads to, links passed, whether a changed name was passed) for the
        link `node`, each link's way followed once per epoch."""
        memo = node.memo
        if memo is not None and memo[0] == self.epoch:
            if memo[1] is None:  # met again while its own way is followed: a loop
                return False, None, MAX_LINK_HOPS + 1, False
            return memo[1]
        if self.depth > MAX_LINK_HOPS:
            raise Cut()
        node.memo = (self.epoch, None)
        self.depth += 1
        try:
            result = self.walk(node.parent, node.target)
        except Cut:
            node.memo = None
            raise
        finally:
            self.depth -= 1
        node.memo = (self.epoch, result)
        return result

    def walk(self, at, target):
        hops = 0
        touched = False
        if not target or "\0" in target:
            return False, None, hops, touched
        names = target.split("/")
        if target.startswith("/"):
            names = [n for n in names if n not in ("", ".")]
            if names[: len(self.base_parts)] != self.base_parts:
                return False, None, hops, touched
            names = names[len(self.base_parts):]
            at = self.root
        for name in names:
            if name == "" or name == ".":
                continue
            self.steps += 1
            if self.steps > MAX_WALK_STEPS:
                raise over_limit("take more than %d names to follow" % MAX_WALK_STEPS)
            if name == "..":
                if at.parent is None:
                    return False, None, hops, touched
                at = at.parent
                continue
            at = at.child(name)
            at.seen = self.epoch
            touched = touched or at.changed
            if at.target is not None:
                inside, reached, sub_hops, sub_touched = self.resolve(at)
                hops += 1 + sub_hops
                touched = touched or sub_touched
                if not inside or hops > MAX_LINK_HOPS:
                    return False, None, hops, touched
                at = reached
        return True, at, hops, touched

    # --- the checks --------------------------------------------------------------------------------------
    def check_links(self, entries, removals=()):
        """Checks every link of the archive again as the folder will be once all of it is in place: a link
        placed later, or a removal, may change where an earlier one leads."""
        for parts in removals:
            self.remove(parts)
        for parts, member in entries:
            if member.issym() and not self.leads_inside(parts):
                raise Stop(3, "The archive's link %s points outside the stack; nothing was changed." % "/".join(parts))

    def check_links_on_disk(self, sentence):
        """Refuses the command (`sentence` naming the link) when a link already in the folder would lead
        out of it once the command is done, by a way that passes a changed name. Nothing is read when
        nothing changes; otherwise every link below the base is read, and followed only when its target,
        or that of a link it may lead to, names a changed name: a way can only enter a name that some
        target it follows names."""
        if not any(node.changed for node in self.changes):
            return
        self.load()
        by_name = {}
        for node, target in self.disk_links:
            for name in set(target.split("/")):
                if name not in ("", ".", ".."):
                    by_name.setdefault(name, []).append(node)
        wanted = [node.name for node in self.changes if node.changed]
        suspects = set()
        while wanted:
            for node in by_name.pop(wanted.pop(), ()):
                if node not in suspects:
                    suspects.add(node)
                    wanted.append(node.name)
        for path, node in sorted((node.path(), node) for node in suspects if not node.placed):
            inside, touched = self.follow(node)
            if touched and not inside:
                raise Stop(3, sentence % path)

    # --- the links on disk -------------------------------------------------------------------------------
    def load(self):
        """Reads every link below the base into the view (once): depth first, one folder open at a time,
        going back up through ".." and checking that it is the folder it came from."""
        if self.loaded:
            return
        self.loaded = True
        where = self.root
        fd = os.dup(self.base_fd)
        try:
            levels = [(self.root, self.list_folder(fd, self.root), self.identity(fd))]
            while levels:
                node, folders, _ = levels[-1]
                if not folders:
                    levels.pop()
                    if levels:
                        parent = os.open("..", DIR_FLAGS, dir_fd=fd)
                        os.close(fd)
                        fd = parent
                        where = levels[-1][0]
                        if self.identity(fd) != levels[-1][2]:
                            raise OSError(0, "it changed while it was read")
                        if not node.children and not node.placed and node.parent is not None:
                            del node.parent.children[node.name]  # holds no link: not kept
                    continue
                where = node.child(folders.pop())
                if where.replaced or where.target is not None:
                    continue
                if len(levels) >= MAX_DEPTH:
                    raise over_limit("lie in folders nested more than %d deep" % MAX_DEPTH)
                try:
                    child = os.open(where.name, DIR_FLAGS, dir_fd=fd)
                except FileNotFoundError:
                    continue  # removed since it was listed
                os.close(fd)
                fd = child
                levels.append((where, self.list_folder(fd, where), self.identity(fd)))
        except OSError as e:
            raise Stop(3, "The stack's folder %s cannot be read to check the links in it (%s); nothing was changed."
                       % (where.path() or ".", e.strerror or e))
        finally:
            os.close(fd)

    @staticmethod
    def identity(fd):
        st = os.fstat(fd)
        return st.st_dev, st.st_ino

    def list_folder(self, fd, node):
        """Puts the links of the open folder `fd` into `node`; answers the names of its folders."""
        folders = []
        with os.scandir(fd) as entries:
            for entry in entries:
                if entry.is_symlink():
                    try:
                        target = os.readlink(entry.name, dir_fd=fd)
                    except FileNotFoundError:
                        continue  # removed since it was listed
                    link = node.child(entry.name)
                    if not link.placed:
                        link.target = target
                    self.disk_links.append((link, target))
                    self.text += len(target)
                    if len(self.disk_links) > MAX_STACK_LINKS:
                        raise over_limit("are more than %d" % MAX_STACK_LINKS)
                    if self.text > MAX_LINK_TEXT:
                        raise over_limit("hold more than %d MiB of targets" % (MAX_LINK_TEXT >> 20))
                elif entry.is_dir(follow_symlinks=False):
                    folders.append(entry.name)
        return folders


def check_core_folder(short, entries):
    """Refuses to put the core package `entries` in place of the folder php/SHORT, or to remove that folder
    when `entries` is None, when a link of the stack would then lead out of it through the folder."""
    root_fd = open_root()
    try:
        view = LinkView(ROOT, root_fd)
        if entries is None:
            view.replace_folder(["php", short], None)
            sentence = "once PHP %s is removed" % short
        else:
            # The engine writes the record itself, as a file.
            view.replace_folder(["php", short], [(p, m) for p, m in entries if p != [".norba-core"]])
            sentence = "once this package is installed"
        sentence = "The stack's link %s would point outside the stack " + sentence + "; nothing was changed."
        view.check_links_on_disk(sentence)
    finally:
        os.close(root_fd)
