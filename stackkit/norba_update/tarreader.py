"""The tar format, read header by header within bounds: each header moves the reading on by at least
one block, no size may be negative or run past the archive's end, and the extended headers (PAX
records, GNU long names) and the number of entries have limits. What does not fit is refused (exit
3), so that no archive makes the engine spin, or read without end, before its entries are checked.

Read: plain, ustar (with its name prefix), GNU (long names and link targets, base-256 numbers) and
PAX headers (path, linkpath, size, mtime; global records apply to every later entry; of the other
records only those marking a sparse file are kept in `pax_headers`, the rest are not used)."""

import errno
import os
import re

from .common import Stop

BLOCK = 512
MAX_MEMBERS = 100000  # entries of one archive
MAX_PAX_HEADER = 1 << 20  # bytes of one PAX extended header
MAX_LONG_NAME = 65536  # bytes of one GNU long name or long link target
MAX_EXTENSIONS = 8  # extended headers before one entry
REGULAR = (b"0", b"\0", b"7")
HARD_LINK, SYMLINK, FOLDER, SPARSE = b"1", b"2", b"5", b"S"
PAX, PAX_SOLARIS, PAX_GLOBAL, LONG_NAME, LONG_LINK = b"x", b"X", b"g", b"L", b"K"
USTAR_MAGIC = b"ustar\x0000"
EXTENSIONS = (PAX, PAX_SOLARIS, PAX_GLOBAL, LONG_NAME, LONG_LINK)
NO_DATA = (HARD_LINK, SYMLINK, b"3", b"4", FOLDER, b"6")  # kinds whose size must be 0
USED_RECORDS = ("path", "linkpath", "size", "mtime")
SPARSE_RECORD = "GNU.sparse."
DIGITS_RE = re.compile(rb"\A[0-9]+\Z")
SECONDS_RE = re.compile(r"\A-?[0-9]+(\.[0-9]+)?\Z")


class Member:
    """One entry of the archive, as its headers describe it. `source` is, for a hard link, the earlier
    file entry whose data it copies (set by whoever checks the entries)."""

    __slots__ = ("name", "linkname", "type", "size", "mode", "mtime", "offset_data", "pax_headers", "source")

    def isreg(self):
        return self.type in REGULAR

    def isdir(self):
        return self.type == FOLDER

    def issym(self):
        return self.type == SYMLINK

    def islnk(self):
        return self.type == HARD_LINK

    def issparse(self):
        return self.type == SPARSE or any(key.startswith(SPARSE_RECORD) for key in self.pax_headers)


def unreadable(what):
    return Stop(3, "The archive cannot be read as a tar file (%s); nothing was changed." % what)


def shown(name):
    """A name of the archive as a message may show it."""
    return name.replace("\0", "\\0")


def text(raw):
    return raw.decode("utf-8", "surrogateescape")


def field_text(raw):
    return text(raw.split(b"\0", 1)[0])


def number(raw):
    """A numeric header field: octal digits, or base-256 (GNU) with a sign; None when it is neither."""
    if raw[:1] in (b"\x80", b"\xff"):
        value = int.from_bytes(raw[1:], "big")
        return value - (1 << (8 * (len(raw) - 1))) if raw[:1] == b"\xff" else value
    digits = raw.split(b"\0", 1)[0].strip(b" ")
    if not digits:
        return 0
    if not re.fullmatch(rb"[0-7]+", digits):
        return None
    return int(digits, 8)


def pax_records(data):
    """The "LENGTH key=value\\n" records of a PAX extended header, as {key: value}."""
    records = {}
    pos = 0
    while pos < len(data):
        if not data[pos:].strip(b"\0"):
            break  # padding after the last record
        space = data.find(b" ", pos, pos + 21)
        digits = data[pos:space] if space > pos else b""
        if not DIGITS_RE.match(digits):
            raise unreadable("an extended header record without its length")
        end = pos + int(digits)
        if end > len(data) or end <= space + 2 or data[end - 1:end] != b"\n":
            raise unreadable("an extended header record of a wrong length")
        key, sep, value = data[space + 1:end - 1].partition(b"=")
        if not sep or not key:
            raise unreadable("an extended header record without a key")
        key = text(key)
        if key in USED_RECORDS or key.startswith(SPARSE_RECORD):
            records[key] = value  # only these are read: others, however many, cost nothing per entry
        pos = end
    return records


class Archive:
    """A tar file read block by block; `members()` yields its entries in order."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        self.size = os.fstat(self.fd).st_size

    def read_at(self, offset, count):
        data = os.pread(self.fd, count, offset)
        if len(data) != count:
            raise unreadable("it ends inside an entry")
        return data

    def members(self):
        offset = 0
        count = 0
        global_records = {}
        while True:
            records = dict(global_records)
            long_name = long_link = None
            extensions = 0
            while True:  # the extended headers before one entry, then the entry's own
                if offset == self.size and not extensions:
                    if not count:
                        raise unreadable("it is empty")
                    return  # no end blocks: the archive simply ends after an entry
                header = self.read_at(offset, BLOCK)
                if header == bytes(BLOCK):
                    return
                stored = number(header[148:156])
                summed = sum(header[:148]) + 8 * 32 + sum(header[156:])
                signed = summed - 256 * sum(1 for b in header[:148] + header[156:] if b > 127)
                if stored is None or stored not in (summed, signed):
                    raise unreadable("a header's checksum does not match")
                kind = header[156:157]
                if kind not in EXTENSIONS:
                    break
                size = self.checked_size(number(header[124:136]), offset, field_text(header[0:100]))
                extensions += 1
                if extensions > MAX_EXTENSIONS:
                    raise unreadable("more than %d extended headers before one entry" % MAX_EXTENSIONS)
                limit = MAX_LONG_NAME if kind in (LONG_NAME, LONG_LINK) else MAX_PAX_HEADER
                if size > limit:
                    raise unreadable("an extended header of more than %d bytes" % limit)
                data = self.read_at(offset + BLOCK, size)
                if kind == LONG_NAME:
                    long_name = field_text(data)
                elif kind == LONG_LINK:
                    long_link = field_text(data)
                elif kind == PAX_GLOBAL:
                    global_records.update(pax_records(data))
                    records.update(global_records)
                else:
                    records.update(pax_records(data))
                offset += BLOCK + -(-size // BLOCK) * BLOCK
            member = self.member(header, kind, offset + BLOCK, records, long_name, long_link)
            self.checked_size(member.size, offset, member.name)
            if member.size and kind in NO_DATA:
                raise Stop(3, "The archive's entry %s has data its kind cannot have; nothing was changed."
                           % shown(member.name))
            offset += BLOCK + -(-member.size // BLOCK) * BLOCK  # at least one block on
            count += 1
            if count > MAX_MEMBERS:
                raise Stop(3, "The archive holds more than %d entries; nothing was changed." % MAX_MEMBERS)
            yield member

    def checked_size(self, size, offset, name):
        """`size`, the size of the data after the header at `offset`, when it is one the archive holds."""
        if size is None or not 0 <= size <= self.size - offset - BLOCK:
            raise Stop(3, "The archive's entry %s has a size that does not fit the archive; nothing was changed."
                       % shown(name))
        return size

    def member(self, header, kind, data_offset, records, long_name, long_link):
        m = Member()
        name = field_text(header[0:100])
        if header[257:265] == USTAR_MAGIC and header[345:346] != b"\0":
            name = field_text(header[345:500]) + "/" + name
        m.name = long_name if long_name is not None else name
        m.linkname = long_link if long_link is not None else field_text(header[157:257])
        m.mode = (number(header[100:108]) or 0) & 0o7777
        m.mtime = number(header[136:148])
        m.size = number(header[124:136])
        m.offset_data = data_offset
        m.source = None
        m.pax_headers = {key: text(value) for key, value in records.items()}
        if "path" in m.pax_headers:
            m.name = m.pax_headers["path"]
        if "linkpath" in m.pax_headers:
            m.linkname = m.pax_headers["linkpath"]
        if "size" in m.pax_headers:
            digits = records["size"].lstrip(b"0") or b"0"
            # More digits than any size the archive holds are not converted (Python refuses very long ones).
            m.size = int(digits) if DIGITS_RE.match(digits) and len(digits) <= 20 else None
        if "mtime" in m.pax_headers:
            m.mtime = float(m.pax_headers["mtime"]) if SECONDS_RE.match(m.pax_headers["mtime"]) else None
        m.type = FOLDER if kind == b"\0" and m.name.endswith("/") else kind
        return m

    def extractfile(self, member):
        """The data of a file entry, or of the file a hard link entry copies."""
        member = member.source or member
        return MemberData(self, member.offset_data, member.size)


class MemberData:
    """The bytes of one file entry, read in pieces."""

    def __init__(self, archive, offset, size):
        self.archive, self.offset, self.left = archive, offset, size

    def read(self, count=-1):
        count = self.left if count < 0 else min(count, self.left)
        data = os.pread(self.archive.fd, count, self.offset)
        if len(data) != count:
            raise OSError(errno.EIO, "The archive ends inside an entry's data")
        self.offset += count
        self.left -= count
        return data
