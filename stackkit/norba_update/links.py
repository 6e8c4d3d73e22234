"""Where links lead: the folder as an archive leaves it (LinkView), and the links read on disk."""

import os

from .common import MAX_LINK_HOPS, Stop
from .fsat import DIR_FLAGS, open_folder


class LinkView:
    """The folder `base` as an archive leaves it, for following its links: the archive's entries placed
    so far and its removals over what is on disk below `base_fd` (None when nothing on disk counts, as
    for a core package, which replaces its folder whole)."""

    def __init__(self, base, base_fd):
        self.base_parts = [p for p in base.split("/") if p]
        self.base_fd = base_fd
        self.placed = {}  # path: the target of a link, None for a file or a folder
        self.removed = set()
        self.disk = {}  # what was read on disk, as on_disk answers it
        self.disk_complete = False  # `disk` holds every link below the base, and nothing else

    def place(self, parts, member):
        self.placed["/".join(parts)] = member.linkname if member.issym() else None

    def on_disk(self, path):
        """The target of the link at `path` on disk, or None for anything else (followed as a folder)."""
        if self.base_fd is None:
            return None
        if self.disk_complete:
            return self.disk.get(path)
        if path not in self.disk:
            self.disk[path] = link_at(self.base_fd, path.split("/"))
        return self.disk[path]

    def lookup(self, path):
        """The target of the link at `path` as the archive leaves the folder, or None when no link is
        there: a file, a folder and nothing are all passed through as a folder."""
        if path in self.removed:
            return None
        if path in self.placed:
            return self.placed[path]
        return self.on_disk(path)

    def follow(self, parts, target, changed=frozenset()):
        """Follows the link at `parts` pointing to `target` as the kernel would, link by link; answers
        whether it ends inside the base, and whether its way passed a path of `changed`. A name that is not
        there is passed through as a folder; a step above the base counts as leaving it, even when a
        later step would come back."""
        at = parts[:-1]
        pending = []
        hops = 0
        touched = False
        while True:
            if target is not None:
                if not target or "\0" in target:
                    return False, touched
                names = [p for p in target.split("/") if p not in ("", ".")]
                if target.startswith("/"):
                    if names[: len(self.base_parts)] != self.base_parts:
                        return False, touched
                    names = names[len(self.base_parts):]
                    at = []
                pending = names + pending
                target = None
            if not pending:
                return True, touched
            name = pending.pop(0)
            if name == "..":
                if not at:
                    return False, touched
                at = at[:-1]
                continue
            path = "/".join(at + [name])
            touched = touched or path in changed
            target = self.lookup(path)
            if target is not None:
                hops += 1
                if hops > MAX_LINK_HOPS:
                    return False, touched
            else:
                at = at + [name]

    def stays_inside(self, parts, target):
        return self.follow(parts, target)[0]

    def check_links(self, entries, removals=()):
        """Checks every link of the archive again as the folder will be once all of it is in place: a link
        placed later, or a removal, may change where an earlier one leads."""
        self.removed = {"/".join(parts) for parts in removals}
        for parts, member in entries:
            if member.issym() and not self.stays_inside(parts, member.linkname):
                raise Stop(3, "The archive's link %s points outside the stack; nothing was changed." % "/".join(parts))

    def check_links_on_disk(self, sentence):
        """Refuses the archive (`sentence` naming the link) when a link already in the folder would lead
        out of it once the archive is applied. Only a link whose way passes a path where the archive
        puts, replaces or removes a link can lead elsewhere than before, so nothing more is read when
        the archive changes no link; otherwise every link below the base is read and followed."""
        changed = {path for path in set(self.placed) | self.removed if self.lookup(path) != self.on_disk(path)}
        if not changed:
            return
        self.read_all_links()
        for path, target in sorted(self.disk.items()):
            if path in self.placed or path in self.removed:
                continue  # gone or replaced: the archive's own links are checked as such
            inside, touched = self.follow(path.split("/"), target, changed)
            if touched and not inside:
                raise Stop(3, sentence % path)

    def read_all_links(self):
        """Reads every link below the base at once: from then on a path not among them holds none."""
        if not self.disk_complete:
            self.disk = links_below(self.base_fd)
            self.disk_complete = True


def link_at(base_fd, parts):
    """The target of the link at `parts` below `base_fd`, or None when something else or nothing is
    there (a link or a file on the way included)."""
    try:
        folder = open_folder(base_fd, parts[:-1])
    except OSError:
        return None
    try:
        return os.readlink(parts[-1], dir_fd=folder)
    except OSError:
        return None
    finally:
        os.close(folder)


def links_below(base_fd):
    """Every symbolic link below the folder `base_fd`, as {path: target}, found without following any."""
    found = {}

    def listing(fd, parts):
        folders = []
        with os.scandir(fd) as entries:
            for entry in entries:
                if entry.is_symlink():
                    try:
                        found["/".join(parts + [entry.name])] = os.readlink(entry.name, dir_fd=fd)
                    except FileNotFoundError:
                        continue  # removed since it was listed
                elif entry.is_dir(follow_symlinks=False):
                    folders.append(entry.name)
        return folders

    # Depth first with one open folder per level, so that a wide tree holds few descriptors.
    stack = []
    where = []
    try:
        stack.append(([], os.dup(base_fd), []))
        stack[-1][2].extend(listing(stack[-1][1], []))
        while stack:
            parts, fd, folders = stack[-1]
            if not folders:
                stack.pop()
                os.close(fd)
                continue
            where = parts + [folders.pop()]
            try:
                child = os.open(where[-1], DIR_FLAGS, dir_fd=fd)
            except FileNotFoundError:
                continue  # removed since it was listed
            stack.append((where, child, []))
            stack[-1][2].extend(listing(child, where))
    except OSError as e:
        raise Stop(3, "The stack's folder %s cannot be read to check the links in it (%s); nothing was changed."
                   % ("/".join(where) or ".", e.strerror or e))
    finally:
        for _, fd, _ in stack:
            os.close(fd)
    return found
