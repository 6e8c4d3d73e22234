"""The archive: its private copy, digest and signature, the checks of every entry's header and path,
and the stack update's .norba-update manifest."""

import hashlib
import os
import stat
import subprocess

from .common import (KEY, MAX_SIGNATURE, MTIME_END, NAME_MAX, PATH_NAMES_MAX, ROOT, Stop, TARGET_MAX, TOOL_ENV,
    is_version, version_key)
from .links import LinkView
from .tarreader import Archive


def copy_private(source, folder, name, limit, hashed=False):
    """Copies a file of the caller's into our private folder; answers (path, its SHA-256 in hex, or None
    unless `hashed`). A copy that is not hashed is made by the kernel, never read into the engine."""
    try:
        fd = os.open(source, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise Stop(3, "Cannot open %s: %s." % (source, e.strerror))
    digest = hashlib.sha256() if hashed else None
    target = os.path.join(folder, name)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise Stop(3, "%s is not a regular file." % source)
        if st.st_size > limit:
            raise Stop(3, "%s is larger than the engine accepts." % source)
        out = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
        total = 0
        try:
            while True:
                if digest is None:
                    count = os.sendfile(out, fd, None, 1 << 24)
                else:
                    chunk = os.read(fd, 1 << 20)
                    digest.update(chunk)
                    os.write(out, chunk)
                    count = len(chunk)
                if not count:
                    break
                total += count
                if total > limit:
                    raise Stop(3, "%s is larger than the engine accepts." % source)
        finally:
            os.close(out)
    finally:
        os.close(fd)
    return target, digest.hexdigest() if digest else None


def only_root_can_change(st):
    return st.st_uid == 0 and not st.st_mode & 0o022


def check_key():
    # Whoever can replace the key, or rename a folder on the way to it, chooses which archives are
    # trusted: each folder from the stack root down must be root's alone, as must the key.
    folders = [ROOT]
    for name in os.path.relpath(os.path.dirname(KEY), ROOT).split("/"):
        folders.append(os.path.join(folders[-1], name))
    for folder in folders:
        try:
            st = os.lstat(folder)
        except OSError:
            raise Stop(3, "The folder %s of the stack's update key cannot be read." % folder)
        if not stat.S_ISDIR(st.st_mode) or not only_root_can_change(st):
            raise Stop(3, "The folder %s of the stack's update key is not a folder that only root can change."
                       % folder)
    try:
        st = os.lstat(KEY)
    except OSError:
        raise Stop(3, "The stack has no update key (%s)." % KEY)
    if not stat.S_ISREG(st.st_mode) or not only_root_can_change(st) or st.st_size > 4096:
        raise Stop(3, "The stack's update key %s is not a regular file that only root can change." % KEY)
    shown = subprocess.run(["openssl", "pkey", "-pubin", "-in", KEY, "-noout", "-text"], env=TOOL_ENV,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if shown.returncode != 0 or b"prime256v1" not in shown.stdout:
        raise Stop(3, "The stack's update key is not an EC P-256 public key.")


def verify(archive, signature, work, limit, expected_sha256=None, meanwhile=None):
    """Copies the archive and its signature into `work` and checks them; answers the checked copy and
    what `meanwhile(copy)` answered. `meanwhile` reads the copy while openssl checks its signature,
    which takes as long as reading it again: it may only read, never change anything or print, and
    whatever it raises counts only once the signature is known to verify."""
    check_key()
    copy, digest = copy_private(archive, work, "archive.tar", limit, hashed=expected_sha256 is not None)
    sig, _ = copy_private(signature, work, "archive.sig", MAX_SIGNATURE)
    if os.path.getsize(sig) == 0:
        raise Stop(3, "The signature file is empty.")
    if expected_sha256 is not None and digest != expected_sha256:
        raise Stop(3, "The archive's SHA-256 digest is not the one expected; nothing was changed.")
    checking = subprocess.Popen(["openssl", "dgst", "-sha256", "-verify", KEY, "-signature", sig, copy],
                                env=TOOL_ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        answer = problem = None
        if meanwhile is not None:
            try:
                answer = meanwhile(copy)
            except Exception as e:  # an unsigned archive is refused for its signature, whatever it holds
                problem = e
        said, _ = checking.communicate()
    finally:
        if checking.returncode is None:
            checking.kill()
            checking.wait()
    if checking.returncode != 0 or b"Verified OK" not in said:
        raise Stop(3, "The archive's signature does not verify with the stack's update key; nothing was changed.")
    if problem is not None:
        raise problem
    return copy, answer


def clean_name(raw, folder_allowed=True, last=None):
    """The entry's path as a list of components; refused when it could leave its folder or is no path
    the system could create. A trailing "/" names a folder: refused where `folder_allowed` is false (a
    hard link's target, which GNU tar could not link to). `last`, a list [the text of a folder and its
    "/", its components] kept from call to call, is the folder of the path before, checked then: a path
    in it is split no further than its own name (its path may be 64 names of 255 bytes)."""
    if "\0" in raw:
        raise Stop(3, "The archive holds a path with a NUL byte; nothing was changed.")
    if raw.startswith("/"):
        raise Stop(3, "The archive holds an absolute path (%s); nothing was changed." % raw)
    name = raw
    while name.startswith("./"):
        name = name[2:]
    if not folder_allowed and name.endswith("/"):
        raise Stop(3, "The archive holds the link target %s, which names a folder; nothing was changed." % raw)
    name = name.rstrip("/")
    if name in ("", "."):
        return []
    if last is not None and last[0] and name.startswith(last[0]) and name.find("/", len(last[0])) < 0:
        own = name[len(last[0]):]
        parts = last[1] + [own]
        names, longest = (own,), own
    else:
        parts = name.split("/")
        names, longest = parts, name
        if last is not None:
            last[0], last[1] = name[: len(name) - len(parts[-1])], parts[:-1]
    if "" in names or "." in names or ".." in names:
        raise Stop(3, "The archive holds the path %s, which could leave its folder; nothing was changed." % raw)
    if len(parts) > PATH_NAMES_MAX:
        # Checking and writing an entry opens each folder of its path from the top: a deeper path costs
        # the square of its depth, and a long-name header holds thousands of names.
        raise Stop(3, "The archive's path %s... holds more than %d names; nothing was changed."
                   % (name[:200], PATH_NAMES_MAX))
    if len(longest) > NAME_MAX // 4:  # a shorter path fits, whatever its characters
        lengths = map(len, names if longest.isascii() else os.fsencode(longest).split(b"/"))
        if max(lengths) > NAME_MAX:
            raise Stop(3, "The archive's path %s holds a name too long for a folder; nothing was changed." % raw)
    return parts


def time_fits(value):
    """Whether a header's modification time is one the apply sets as it is (whole seconds)."""
    return isinstance(value, int) and 0 <= value < MTIME_END


def check_header(member, path):
    """Refuses an entry whose header holds a value the apply could not use, so that such an archive is
    refused whole before anything changes instead of stopping halfway through. A folder's time is not
    set, but one that cannot be read is refused all the same. Owners and access times are never used,
    whatever they hold."""
    if member.mtime is None or (not member.isdir() and not time_fits(member.mtime)):
        raise Stop(3, "The archive's entry %s has a modification time the engine cannot set; nothing was changed."
                   % path)
    if member.issym() and "\0" in member.linkname:
        raise Stop(3, "The archive's link %s has a target with a NUL byte; nothing was changed." % path)
    if member.issym() and len(os.fsencode(member.linkname)) > TARGET_MAX:
        raise Stop(3, "The archive's link %s has a target too long for the system; nothing was changed." % path)


class Names:
    """The paths of the archive's entries as a tree of names, each name stored once however many
    entries lie below it: an entry costs its own name, not its whole path and the paths above it. A
    node is [name, the entry placed there or None, {name: node} below it or None]."""

    def __init__(self):
        self.root = [None, None, None]
        self.last = None  # (the parts of the last entry's folder, its node, their names the tree's own)

    def find(self, parts):
        node = self.root
        for name in parts:
            node = (node[2] or {}).get(name)
            if node is None:
                return None
        return node

    def add(self, parts, member):
        """Places `member` at `parts`; answers (`parts` with each name the tree's own, the path), or
        refuses an entry given twice or below a link or a file of the archive."""
        if self.last is not None and parts[:-1] == self.last[0]:
            # In the folder of the entry before, checked then: nothing was placed on its way since.
            folder, shared, through = self.last[1], list(self.last[2]), None
        else:
            folder, shared, through = self.root, [], None
            for name in parts[:-1]:
                folder = self.below(folder, name)
                shared.append(folder[0])
                if through is None and folder[1] is not None and not folder[1].isdir():
                    through = folder
            self.last = (parts[:-1], folder, list(shared))
        node = self.below(folder, parts[-1])
        shared.append(node[0])
        path = "/".join(shared)
        if node[1] is not None:
            raise Stop(3, "The archive holds %s twice; nothing was changed." % path)
        if through is not None:
            raise Stop(3, "The archive's entry %s passes through a link or a file; nothing was changed." % path)
        node[1] = member
        return shared, path

    @staticmethod
    def below(node, name):
        if node[2] is None:
            node[2] = {}
        child = node[2].get(name)
        if child is None:
            child = node[2][name] = [name, None, None]
        return child


def read_entries(copy, base, cap, base_fd):
    """Checks every entry of the archive; answers (the Archive, [(parts, member)] in archive order, the
    LinkView of `base` with every entry placed). `base_fd` is the folder on disk the archive changes,
    or None when it replaces `base` whole; `cap` bounds what the entries write in all."""
    try:
        tar = Archive(copy)
    except OSError as e:
        raise Stop(3, "The archive cannot be read as a tar file (%s); nothing was changed." % e.strerror)
    entries = []
    names = Names()
    view = LinkView(base, base_fd)
    total = 0
    folder = ["", []]  # the folder of the entry before, for clean_name
    for member in tar.members():
        parts = clean_name(member.name, last=folder)
        if not parts:
            if member.isdir():
                continue
            raise Stop(3, "The archive holds an entry without a name; nothing was changed.")
        parts, path = names.add(parts, member)
        member.name = None  # its parts hold it, each name shared with the entries beside it
        if member.issparse():
            # Its holes would be written out in full: a small archive could fill the disk.
            raise Stop(3, "The archive holds %s as a sparse file; nothing was changed." % path)
        check_header(member, path)
        view.place(parts, member)
        if member.issym():
            if not view.leads_inside(parts):
                raise Stop(3, "The archive's link %s points outside the stack; nothing was changed." % path)
        elif member.islnk():
            target = clean_name(member.linkname, folder_allowed=False)
            found = names.find(target) if target else None
            other = found[1] if found else None
            if other is None or other is member or not other.isreg():
                raise Stop(3, "The archive's hard link %s does not point to one of its files; nothing was changed."
                           % path)
            member.source = other
            member.linkname = None
            total += other.size  # written out as a copy of its file
        elif member.isreg():
            total += member.size
        elif not member.isdir():
            raise Stop(3, "The archive holds %s, which is neither a file, a folder nor a link; nothing was changed."
                       % path)
        if total > cap:
            raise Stop(3, "The archive's files add up to more than the engine accepts; nothing was changed.")
        entries.append((parts, member))
    return tar, entries, view


def read_manifest(tar, entries):
    manifest = None
    for parts, member in entries:
        if parts == [".norba-update"]:
            manifest = member
    if manifest is None or not manifest.isreg() or manifest.size > 65536:
        raise Stop(3, "The archive carries no valid .norba-update file; nothing was changed.")
    try:
        text = tar.extractfile(manifest).read().decode("utf-8")
    except (UnicodeDecodeError, OSError):
        raise Stop(3, "The archive's .norba-update file cannot be read; nothing was changed.")
    values = {"remove": []}
    for line in text.split("\n"):
        if not line.strip():
            continue
        key, sep, value = line.partition("=")
        if not sep or key not in ("from", "to", "remove") or (key != "remove" and key in values):
            raise Stop(3, "The archive's .norba-update file holds the unknown line %r; nothing was changed." % line)
        if key == "remove":
            values["remove"].append(clean_name(value) or [""])
        else:
            values[key] = value
    if not is_version(values.get("from", "")) or not is_version(values.get("to", "")):
        raise Stop(3, "The archive's .norba-update file names no valid from and to versions; nothing was changed.")
    if version_key(values["to"]) <= version_key(values["from"]):
        raise Stop(3, "The archive would not bring a newer version; nothing was changed.")
    return values
