"""Where the links of a folder lead once a command has changed it: the folder as the command leaves it
(LinkView), the walk that follows links through it, and the search for the links on disk whose way a
command's changes may alter.

The walk follows a link as the kernel does, name by name from the folder that holds it and through
the links it meets, reading each name on disk when it first meets it, except that a name holding no
link (a folder, a file or nothing at all) is walked through as a folder: a link found to stay inside
still does when a folder is later made where nothing was. Below the stack root, a way that climbs
above the root goes on outside as the kernel goes (outside is never changed by a command) and comes
back in where it reaches the root's own folder again (same device and inode). A core package's folder
has nothing on disk: a way leaving it ends there. An archive's own links must not leave their base
at all, even to come back (`leads_inside`).

Costs have bounds, and input past them is refused, not crawled through (LIMITS); only what the check
follows counts: every link's way is followed once per command and reused wherever the link is met
again, so the walk is linear in the names of the targets it reads; the links of the stack are read
without limit in number, one at a time and never kept, except those that must be followed
(`check_links_on_disk` says which and why no other can be concerned). Folders are read with one
descriptor open, whatever their depth: down by openat() without following links, back up through "..",
checking by device and inode that it is the folder it came from (a folder moved meanwhile makes the
command refuse). The stack's own folders only root can change; in a folder a user may write to
(www/projects), a link swapped in while it is read can mislead the check only about that user's own
links, which the user may change at any time."""

import collections
import errno
import os
import re
import stat

from .common import MAX_LINK_HOPS, ROOT, Stop, TreeName
from .fsat import DIR_FLAGS, open_folder, open_root

MAX_WALK_STEPS = 1000000  # names followed, all links of one command together
MAX_FOLLOWED = 100000  # links of the stack whose way must be followed
MAX_LINK_TEXT = 16 << 20  # bytes of their targets
MAX_NAMES_KEPT = 1 << 18  # names of targets one pass of the search remembers
HELD_FOLDERS = 32  # folders kept open for the names read next
LEADING_CLIMB = re.compile(r"(?:\.\.?(?:/+|\Z)|/+)*")  # the ".." and "." a target starts with
LIMITS = ("at most %d links whose way may pass a changed name, holding %d MiB of targets, and %d names to follow"
          % (MAX_FOLLOWED, MAX_LINK_TEXT >> 20, MAX_WALK_STEPS))


def over_limit(what, folder):
    return Stop(3, "The links to check %s (met in the folder %s), past what the update engine checks (%s); nothing "
                "was changed." % (what, folder or ".", LIMITS))


def identity(st):
    return st.st_dev, st.st_ino


class Node(TreeName):
    """One name of the view. `placed`: the command puts (or removes) something here, and `target` is the
    link it puts (None for anything else); otherwise the name holds what is on disk (`disk`, read once).
    `changed`: what the name holds is not what it held, for the walk (a link put, replaced or removed, a
    folder created where nothing was, a folder replaced whole). `hidden`: below a folder the command
    replaces whole, where nothing on disk counts. `seen` and `memo` belong to the walk: the epoch it last
    passed the name in, and where the link led."""

    __slots__ = ("target", "placed", "changed", "replaced", "hidden", "disk", "seen", "memo")

    def __init__(self, name, parent):
        super().__init__(name, parent)
        self.target = None
        self.placed = False
        self.changed = False
        self.replaced = False  # the folder's content on disk does not count: the command replaces it whole
        self.hidden = parent is not None and (parent.hidden or parent.replaced)
        self.disk = None  # (something is there, the link's target or None), once read
        self.seen = -1
        self.memo = None

    def path(self):
        names = []
        node = self
        while node.parent is not None:
            names.append(node.name)
            node = node.parent
        return "/".join(reversed(names))


class Cut(Exception):
    """Links met within links more deeply than the kernel follows them: the link that was asked about
    leads nowhere. `touched`: whether the way had passed a changed name before it was cut."""

    def __init__(self):
        super().__init__()
        self.touched = False


def may_concern(target, names, depth, wanted):
    """Whether a link with `target` (split into `names`), in a folder `depth` names below the base, may
    pass a name of `wanted` or leave the base, whatever the links it meets. It may not when its target
    is relative, names nothing of `wanted`, and climbs ("..") only at its start and no higher than the
    base: it then stays in the base and passes only names outside `wanted`, and links that it names,
    whose names join `wanted` once they are found to pass a changed name or leave the base (see
    check_links_on_disk). A ".." after a name may follow a link that led anywhere, up to the base."""
    if target.startswith("/") or not wanted.isdisjoint(names):
        return True
    if ".." not in target:
        return False
    start = LEADING_CLIMB.match(target).group()
    return start.count("..") > depth or "/../" in "/" + target[len(start):] + "/"


class LinkView:
    """The folder `base` as a command leaves it: what the command places or removes over what is on
    disk below `base_fd` (None when nothing on disk counts, as for a core package's own folder)."""

    def __init__(self, base, base_fd):
        self.base = base
        self.base_parts = [p for p in base.split("/") if p]
        self.base_fd = base_fd
        self.base_id = identity(os.fstat(base_fd)) if base_fd is not None else None
        self.root = Node("", None)
        self.held = collections.OrderedDict()  # node: descriptor of a folder read lately, last used last
        self.outside = {}  # real path of a link outside the base: (epoch, where its way led)
        self.changes = []
        self.epoch = 0
        self.steps = 0
        self.depth = 0
        self.following = None  # the link whose way the check follows, named when a limit is met
        self.last_folder = None  # (parts, node) of the folder the entry placed last was put in

    def close(self):
        while self.held:
            os.close(self.held.popitem()[1])

    # --- what the command does ------------------------------------------------------------------------
    def place(self, parts, member):
        """Puts an archive entry into the view: its folders, and a link, file or folder at `parts`."""
        if self.last_folder is not None and parts[:-1] == self.last_folder[0]:
            # An archive lists a folder's entries together: the folders above were placed for the entry
            # before, and a placed folder's node stays, so an entry costs its own name, not its depth.
            node = self.last_folder[1]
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
        self.last_folder = None  # its nodes below are dropped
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
        if self.target_of(node) != target:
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

    # --- what is on disk -------------------------------------------------------------------------------
    def target_of(self, node):
        """The link's target the view holds at `node`, None when it holds no link."""
        return node.target if node.placed else self.disk_entry(node)[1]

    def disk_entry(self, node):
        """(something is there, the link's target or None) for `node` on disk."""
        if node.disk is None:
            if self.base_fd is None or node.hidden or node.replaced:
                node.disk = (False, None)
            elif node.parent is not None and node.parent.disk is not None and not node.parent.disk[0]:
                node.disk = (False, None)  # in a folder that is not there
            else:
                node.disk = self.read_entry(node)
        return node.disk

    def read_entry(self, node):
        if node.parent is None:
            return True, None
        try:
            folder = self.folder_fd(node.parent)
        except FileNotFoundError:
            return False, None
        except OSError:
            return True, None  # passes through a file or a link: the apply refuses it
        try:
            return True, os.readlink(node.name, dir_fd=folder)
        except OSError as e:
            if e.errno == errno.EINVAL:
                return True, None  # there, and not a link
            if e.errno in (errno.ENOENT, errno.ENOTDIR, errno.ENAMETOOLONG):
                return False, None  # no name of a folder can be that long
            raise

    def folder_fd(self, node):
        """An open descriptor of the folder `node` on disk, reached without following links: opened from
        the nearest folder held open, a few of which are kept for the names read next."""
        fd = self.held.get(node)
        if fd is not None:
            self.held.move_to_end(node)
            return fd
        down = []
        at = node
        while at.parent is not None and at not in self.held:
            down.append(at.name)
            at = at.parent
        fd = open_folder(self.held[at] if at in self.held else self.base_fd, list(reversed(down)))
        self.held[node] = fd
        if len(self.held) > HELD_FOLDERS:
            os.close(self.held.popitem(last=False)[1])
        return fd

    # --- following links -------------------------------------------------------------------------------
    def leads_inside(self, parts):
        """Whether the archive's link the view holds at `parts` ends inside the base without ever leaving
        it."""
        node = self.root
        for name in parts:
            node = node.child(name)
        inside, _, left = self.follow(node)
        return inside and not left

    def follow(self, node):
        """Where the link `node` leads: (ends inside, whether its way passed a changed name, whether it
        left the base on the way)."""
        self.following = node
        try:
            reached, _, touched, left = self.resolve(node)
        except Cut as cut:
            return False, cut.touched, True
        return isinstance(reached, Node), touched, left

    def resolve(self, node):
        """(the node or outside path it leads to, or None for nowhere; links passed; whether a changed name
        was passed; whether it left the base) for the link `node`, each link's way followed once per
        epoch."""
        memo = node.memo
        if memo is not None and memo[0] == self.epoch:
            if memo[1] is None:  # met again while its own way is followed: a loop
                return None, MAX_LINK_HOPS + 1, False, False
            return memo[1]
        node.memo = (self.epoch, None)
        try:
            result = self.nested(node.parent, self.target_of(node))
        except Cut:
            node.memo = None
            raise
        node.memo = (self.epoch, result)
        return result

    def resolve_outside(self, path, target):
        """As resolve, for the link at the real path `path` outside the base."""
        memo = self.outside.get(path)
        if memo is not None and memo[0] == self.epoch:
            if memo[1] is None:
                return None, MAX_LINK_HOPS + 1, False, False
            return memo[1]
        self.outside[path] = (self.epoch, None)
        try:
            result = self.nested(os.path.dirname(path), target)
        except Cut:
            del self.outside[path]
            raise
        self.outside[path] = (self.epoch, result)
        return result

    def nested(self, at, target):
        if self.depth > MAX_LINK_HOPS:
            raise Cut()
        self.depth += 1
        try:
            return self.walk(at, target)
        finally:
            self.depth -= 1

    def step(self, count=1):
        self.steps += count
        if self.steps > MAX_WALK_STEPS:
            where = self.following.parent.path() if self.following is not None else ""
            raise over_limit("take more than %d names to follow" % MAX_WALK_STEPS, where)

    def walk(self, at, target):
        """Follows `target` from the folder `at`, a node of the view or a real path outside the base."""
        hops = 0
        touched = False
        left = False
        if not target or "\0" in target:
            return None, hops, touched, left
        names = target.split("/")
        if target.startswith("/"):
            names = [n for n in names if n not in ("", ".")]
            if names[: len(self.base_parts)] == self.base_parts:
                names = names[len(self.base_parts):]
                at = self.root
            elif self.base_fd is None:
                return None, hops, touched, True
            else:
                at = "/"
                left = True
        try:
            for name in names:
                if name == "" or name == ".":
                    continue
                self.step()
                if isinstance(at, OutsideFile):
                    return None, hops, touched, left  # a name below a file outside: nowhere
                if name == "..":
                    if isinstance(at, str):
                        at = os.path.dirname(at)
                    elif at.parent is not None:
                        at = at.parent
                    elif self.base_fd is None:
                        return None, hops, touched, True
                    else:
                        at = os.path.dirname(self.base)
                        left = True
                    continue
                if isinstance(at, Node):
                    at = at.child(name)
                    at.seen = self.epoch
                    touched = touched or at.changed
                    if self.target_of(at) is None:
                        continue
                    reached, sub_hops, sub_touched, sub_left = self.resolve(at)
                else:
                    at, link = self.outside_entry(at, name)
                    if link is None:
                        if at is None:
                            return None, hops, touched, left
                        continue
                    reached, sub_hops, sub_touched, sub_left = self.resolve_outside(at, link)
                hops += 1 + sub_hops
                touched = touched or sub_touched
                left = left or sub_left
                if reached is None or hops > MAX_LINK_HOPS:
                    return None, hops, touched, left
                at = reached
        except Cut as cut:
            cut.touched = cut.touched or touched
            raise
        return at, hops, touched, left

    def outside_entry(self, folder, name):
        """(what `name` in the real folder `folder` outside the base leads the walk to, its link's target
        or None): the real path of a folder, the root node for the base's own folder, an OutsideFile, or
        None when nothing is there."""
        path = os.path.join(folder, name)
        try:
            st = os.lstat(path)
        except OSError:
            return None, None
        if stat.S_ISLNK(st.st_mode):
            try:
                return path, os.readlink(path)
            except OSError:
                return None, None
        if stat.S_ISDIR(st.st_mode):
            return (self.root if identity(st) == self.base_id else path), None
        return OutsideFile(path), None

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
        """Refuses the command (`sentence` naming the first such link by path) when a link already in the
        folder would lead out of it once the command is done, by a way that passes a changed name.

        A way passes a name only where a target it follows names it, its own or that of a link it meets
        (met by name too), or where it comes back in from outside; and it reaches what lies below a
        changed name only through that name. So every link of the stack is read, one pass after another,
        and followed only when its target may pass a changed name or leave the base (may_concern), the
        names of the links found to do so counting as changed from then on; until a pass adds no name
        that a link read before it may hold. A way passes at most 40 links (the kernel's limit), so a
        link concerned through a chain of links is reached at the latest in the 41st pass, even when the
        passes meet the chain from its far end. Nothing is kept of a link that is not followed, so that
        any number of them costs time, not memory. Every other link stays in the base and passes only
        unchanged names and links that do: where it leads does not change."""
        if not self.changes:
            return
        wanted = {node.name for node in self.changes if not self.below_a_change(node)}
        checked = set()
        text = 0
        first = None
        for _ in range(MAX_LINK_HOPS + 1):
            grown = False
            # The names the pass has read in targets, up to a bound: a name found to be wanted needs one
            # more pass only when a link read before may hold it.
            named, complete = set(), True
            for folder, name, target in self.links_on_disk():
                names = target.split("/")
                if complete:
                    named.update(names)
                    if len(named) > MAX_NAMES_KEPT:
                        named, complete = set(), False
                if ".." not in target and not target.startswith("/") and wanted.isdisjoint(names):
                    continue  # most links: may_concern's first answer, without its call
                if not may_concern(target, names, len(folder), wanted):
                    continue
                node = self.node_at(folder + [name])
                if node in checked:
                    continue
                checked.add(node)
                text += len(target)
                if len(checked) > MAX_FOLLOWED:
                    raise over_limit("are more than %d" % MAX_FOLLOWED, "/".join(folder))
                if text > MAX_LINK_TEXT:
                    raise over_limit("hold more than %d MiB of targets" % (MAX_LINK_TEXT >> 20), "/".join(folder))
                if self.target_of(node) is None:
                    continue  # removed by the command, or since it was read
                inside, touched, left = self.follow(node)
                if (touched or left) and name not in wanted:
                    wanted.add(name)
                    grown = grown or not complete or name in named
                if touched and not inside and not node.placed:  # the command's own links are the archive's
                    path = "/".join(folder + [name])
                    first = path if first is None or path < first else first
            if not grown:
                break
        if first is not None:
            raise Stop(3, sentence % first)

    @staticmethod
    def below_a_change(node):
        node = node.parent
        while node is not None:
            if node.changed:
                return True
            node = node.parent
        return False

    def node_at(self, parts):
        """The view's node for `parts`; each name it adds to the view counts as a name followed."""
        node = self.root
        added = 0
        for name in parts:
            if node.children is None or name not in node.children:
                added += 1
            node = node.child(name)
        self.following = node
        self.step(added)
        return node

    def links_on_disk(self):
        """Yields (the names of its folder below the base, its name, its target) for every link on disk
        below the base, but for those below a folder the command replaces whole: depth first, with one
        folder open at a time, going back up through ".." and checking that it is the folder it came from.
        The list of names is valid until the next link is yielded."""
        names = []
        fd = os.dup(self.base_fd)
        try:
            levels = []  # (the folder's node in the view or None, its folders still to read, its identity)
            node = self.root
            while True:
                folders = []
                with os.scandir(fd) as entries:
                    for entry in entries:
                        if entry.is_symlink():
                            try:
                                target = os.readlink(entry.name, dir_fd=fd)
                            except FileNotFoundError:
                                continue  # removed since it was listed
                            yield names, entry.name, target
                        elif entry.is_dir(follow_symlinks=False):
                            folders.append(entry.name)
                levels.append((node, folders, identity(os.fstat(fd))))
                while True:
                    parent, folders, _ = levels[-1]
                    if folders:
                        name = folders.pop()
                        node = parent.children.get(name) if parent is not None and parent.children else None
                        if node is not None and node.replaced:
                            continue
                        try:
                            child = os.open(name, DIR_FLAGS, dir_fd=fd)
                        except FileNotFoundError:
                            continue  # removed since it was listed
                        os.close(fd)
                        fd = child
                        names.append(name)
                        break
                    levels.pop()
                    if not levels:
                        return
                    up = os.open("..", DIR_FLAGS, dir_fd=fd)
                    os.close(fd)
                    fd = up
                    names.pop()
                    if identity(os.fstat(fd)) != levels[-1][2]:
                        raise OSError(0, "it changed while it was read")
        except OSError as e:
            raise Stop(3, "The stack's folder %s cannot be read to check the links in it (%s); nothing was changed."
                       % ("/".join(names) or ".", e.strerror or e))
        finally:
            os.close(fd)


class OutsideFile:
    """Something outside the base that is neither a folder nor a link: a way may end at it, not pass it."""

    __slots__ = ("path",)

    def __init__(self, path):
        self.path = path


def check_core_folder(short, entries):
    """Refuses to put the core package `entries` in place of the folder php/SHORT, or to remove that folder
    when `entries` is None, when a link of the stack would then lead out of it through the folder."""
    root_fd = open_root()
    view = LinkView(ROOT, root_fd)
    try:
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
        view.close()
        os.close(root_fd)
