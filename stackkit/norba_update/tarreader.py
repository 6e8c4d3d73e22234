"""The tar format, read header by header within bounds, as GNU tar reads it: each header moves the
reading on by at least one block, no size may be negative or run past the archive's end, and the
extended headers (PAX records, GNU long names) and the number of entries have limits. What does not
fit is refused (exit 3), so that no archive makes the engine spin, or read without end, before its
entries are checked.

Read: plain, ustar (with its name prefix), GNU (long names and link targets, base-256 numbers) and
PAX headers (path, linkpath, size, mtime; a global header's records apply to every later entry until
the next global header replaces them; of the other records only those of a sparse file count, and
they make it refused). Every header is read once, in one pass: a PAX header's records are parsed in
one walk, a global header's when it is met, not again for each entry it applies to.

An archive is refused wherever GNU tar 1.34 would read it otherwise, or only with a complaint, or
where a reader could take either of two readings: a numeric field GNU tar cannot read, two extended
headers of one kind before one entry (GNU tar keeps the last, silently) or a global one among an
entry's own, a name, link target, size or time given by two headers (a long name and a PAX path), a
PAX record GNU tar parses differently, a file whose name ends in "/" with data (GNU tar makes it a
folder and reads its data as headers), extended headers with no entry after them, and one zero block
not followed by a second."""

import errno
import functools
import os
import re
import zlib

from .common import Stop

BLOCK = 512
ZERO_BLOCK = bytes(BLOCK)
MAX_MEMBERS = 100000  # entries of one archive
MAX_PAX_HEADER = 1 << 20  # bytes of one PAX extended header
MAX_LONG_NAME = 65536  # bytes of one GNU long name or long link target
REGULAR = (b"0", b"\0", b"7")
HARD_LINK, SYMLINK, FOLDER, SPARSE = b"1", b"2", b"5", b"S"
PAX, PAX_SOLARIS, PAX_GLOBAL, LONG_NAME, LONG_LINK = b"x", b"X", b"g", b"L", b"K"
USTAR = b"ustar\0"  # GNU tar takes the name prefix of every header with this magic, whatever its version
EXTENSIONS = {PAX: "PAX", PAX_SOLARIS: "PAX", PAX_GLOBAL: "global PAX", LONG_NAME: "long name",
              LONG_LINK: "long link target"}
NO_DATA = (HARD_LINK, SYMLINK, b"3", b"4", FOLDER, b"6")  # kinds whose size must be 0
USED_RECORDS = (b"path", b"linkpath", b"size", b"mtime")
SPARSE_RECORD = b"GNU.sparse."
# "LENGTH key=": one blank after the length and a key that begins with none, as GNU tar would read
# it with the same key; a NUL before the "=" makes GNU tar stop reading the header's records.
RECORD_RE = re.compile(rb"([0-9]{1,20}) ([^=\0 \t][^=\0]*)=")
DIGITS_RE = re.compile(rb"[0-9]+")
SECONDS_RE = re.compile(rb"([0-9]+)(\.[0-9]+)?")
FIELD_RE = re.compile(rb"\0?[ \t\n\v\f\r]*([0-7]*)")  # what GNU tar skips, then octal digits
ENDS = b"\0 \t\n\v\f\r"  # what may follow the digits
HIGH_BYTES = bytes(range(128, 256))
# The ranges of the header's numeric fields as GNU tar converts them (its C types).
MODE_RANGE = (-(1 << 63), (1 << 64) - 1)
ID_RANGE = (0, (1 << 32) - 1)
SIZE_RANGE = (0, (1 << 63) - 1)
TIME_RANGE = (-(1 << 63), (1 << 63) - 1)
CHECKSUM_RANGE = (0, (1 << 31) - 1)


class Member:
    """One entry of the archive, as its headers describe it. `linkname` is kept for links only;
    `source` is, for a hard link, the earlier file entry whose data it copies (set by whoever checks
    the entries)."""

    __slots__ = ("name", "linkname", "type", "size", "mode", "mtime", "offset_data", "sparse", "source")

    def isreg(self):
        return self.type in REGULAR

    def isdir(self):
        return self.type == FOLDER

    def issym(self):
        return self.type == SYMLINK

    def islnk(self):
        return self.type == HARD_LINK

    def issparse(self):
        return self.type == SPARSE or self.sparse


def unreadable(what):
    return Stop(3, "The archive cannot be read as a tar file (%s); nothing was changed." % what)


def shown(name):
    """A name of the archive as a message may show it."""
    return name.replace("\0", "\\0")


def text(raw):
    return raw.decode("utf-8", "surrogateescape")


def field_text(raw):
    end = raw.find(0)
    return text(raw if end < 0 else raw[:end])


@functools.lru_cache(maxsize=4096)  # most fields repeat from header to header (modes, owners, times)
def number(raw, limits, octal_only=False):
    """A numeric header field as GNU tar reads it without complaint: after one leading NUL and any
    blanks, octal digits up to a NUL, a blank or the field's end, or base-256 (a first byte of 0x80 or
    0xff, not for the checksum); nothing but a NUL is 0. None for anything else (all blanks, other
    characters, the old base-64 form) and for a value outside `limits`, the range of its type."""
    field = FIELD_RE.match(raw)
    start, digits = field.start(1), field.group(1)
    if digits:
        if field.end() < len(raw) and raw[field.end()] not in ENDS:
            return None
        value = int(digits, 8)
    elif start == len(raw):
        return None
    elif raw[start] in (0x80, 0xFF) and not octal_only and start <= len(raw) - 2:
        digits = len(raw) - start - 1
        value = int.from_bytes(raw[start + 1:], "big")
        if raw[start] == 0xFF:
            value -= 1 << (8 * digits)
        if not -(1 << 63) <= value < 1 << 64:
            return None
    elif raw[start] == 0:
        value = 0
    else:
        return None
    return value if limits[0] <= value <= limits[1] else None


def checksum_matches(header):
    """Whether the header's checksum is the sum of its bytes, its checksum field counted as blanks,
    taken unsigned or (as some old tars wrote it) signed."""
    stored = number(header[148:156], CHECKSUM_RANGE, octal_only=True)
    if stored is None:
        return False
    # The sum of each half's bytes (at most 256 * 255, below adler32's modulus) is adler32's low half
    # less 1: summed in C, not byte by byte, for the two headers of every entry with a long name.
    unsigned = (zlib.adler32(header[:256]) & 0xFFFF) + (zlib.adler32(header[256:]) & 0xFFFF) - 2 \
        - sum(header[148:156]) + 8 * 32
    if stored == unsigned:
        return True
    high = len(header) - len(header.translate(None, HIGH_BYTES)) - \
        (8 - len(header[148:156].translate(None, HIGH_BYTES)))
    return stored == unsigned - 256 * high


def pax_records(data):
    """The records of a PAX extended header that the engine reads, as {key: raw value}, in one walk
    over them; the others are checked for their form only. Refused: a record GNU tar would read
    another way or not at all, one of the read keys given twice, anything but NUL bytes after the last
    record, and any record of GNU tar's own ("GNU.") but those of a sparse file, which are kept so that
    the entry is refused as one."""
    records = {}
    pos, size = 0, len(data)
    while pos < size:
        if data[pos] == 0:
            if data.count(0, pos) != size - pos:
                raise unreadable("an extended header with more after a NUL byte")
            break
        match = RECORD_RE.match(data, pos)
        end = pos + int(match.group(1)) if match else 0
        if not match or end > size or end <= match.end() or data[end - 1] != 0x0A:
            raise unreadable("an extended header record of a wrong form")
        key = match.group(2)
        if key in USED_RECORDS:
            if key in records:
                raise unreadable("an extended header giving %s twice" % text(key))
            records[key] = data[match.end():end - 1]
        elif key.startswith(SPARSE_RECORD):
            records[SPARSE_RECORD] = b""
        elif key.startswith(b"GNU."):
            raise unreadable("an extended header record %s the engine does not read" % shown(text(key)))
        pos = end
    return records


class Extended:
    """The values of one PAX header (an entry's own or a global one), converted once."""

    __slots__ = ("path", "linkpath", "size", "mtime", "sparse")

    def __init__(self, records):
        self.path = text(records[b"path"]) if b"path" in records else None
        self.linkpath = text(records[b"linkpath"]) if b"linkpath" in records else None
        self.sparse = SPARSE_RECORD in records
        self.size = self.mtime = None
        if b"size" in records:
            digits = records[b"size"].lstrip(b"0") or b"0"
            # More digits than any size the archive holds are not converted (Python refuses very long ones);
            # nor is anything GNU tar would not read as a size (no sign, blank or other character).
            self.size = int(digits) if DIGITS_RE.fullmatch(records[b"size"]) and len(digits) <= 20 else -1
        if b"mtime" in records:
            # Whole seconds: the fraction is dropped, never rounded (as GNU tar, with its nanoseconds).
            seconds = SECONDS_RE.fullmatch(records[b"mtime"])
            digits = seconds.group(1).lstrip(b"0") or b"0" if seconds else b""
            self.mtime = int(digits) if seconds and len(digits) <= 20 else -1


NO_RECORDS = Extended({})


class Archive:
    """A tar file read block by block; `members()` yields its entries in order."""

    def __init__(self, path):
        self.path = path
        self.fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        self.size = os.fstat(self.fd).st_size

    def discard(self):
        """Empties the archive's file once nothing more is read from it: its data, held in memory until
        the kernel writes it out, is then never written to disk by a sync of its file system."""
        os.truncate(self.path, 0)
        self.size = 0

    def read_at(self, offset, count):
        data = os.pread(self.fd, count, offset)
        if len(data) != count:
            raise unreadable("it ends inside an entry")
        return data

    def members(self):
        offset = 0
        count = 0
        global_records = NO_RECORDS
        while True:
            own = {}  # the extended headers before this entry, by kind: their data
            while True:  # the extended headers before one entry, then the entry's own
                if offset == self.size and not own:
                    if not count:
                        raise unreadable("it is empty")
                    return  # no end blocks: the archive simply ends after an entry
                header = self.read_at(offset, BLOCK)
                if header == ZERO_BLOCK:
                    if own:
                        raise unreadable("extended headers followed by no entry")
                    if os.pread(self.fd, BLOCK, offset + BLOCK) != ZERO_BLOCK:
                        raise unreadable("one zero block where the archive's end has two")
                    return
                if not checksum_matches(header):
                    raise unreadable("a header's checksum does not match")
                kind = header[156:157]
                if kind not in EXTENSIONS:
                    break
                what = EXTENSIONS[kind]
                if what in own:  # GNU tar keeps the last of the two, silently
                    raise unreadable("two %s headers before one entry" % what)
                if kind == PAX_GLOBAL and own:  # applies to the entry or not, depending on the reader
                    raise unreadable("a global PAX header among an entry's own extended headers")
                size = self.checked_size(number(header[124:136], SIZE_RANGE), offset, header)
                limit = MAX_LONG_NAME if kind in (LONG_NAME, LONG_LINK) else MAX_PAX_HEADER
                if size > limit:
                    raise unreadable("an extended header of more than %d bytes" % limit)
                data = self.read_at(offset + BLOCK, size)
                if kind in (LONG_NAME, LONG_LINK):
                    own[what] = field_text(data)
                elif kind == PAX_GLOBAL:
                    global_records = Extended(pax_records(data))
                    own[what] = True
                else:
                    own[what] = Extended(pax_records(data))
                offset += BLOCK + -(-size // BLOCK) * BLOCK
            member = self.member(header, kind, offset + BLOCK, own.get("PAX", NO_RECORDS), global_records,
                                 own.get("long name"), own.get("long link target"))
            self.checked_size(member.size, offset, member.name)
            if member.size and (kind in NO_DATA or member.type == FOLDER):
                raise Stop(3, "The archive's entry %s has data its kind cannot have; nothing was changed."
                           % shown(member.name))
            offset += BLOCK + -(-member.size // BLOCK) * BLOCK  # at least one block on
            count += 1
            if count > MAX_MEMBERS:
                raise Stop(3, "The archive holds more than %d entries; nothing was changed." % MAX_MEMBERS)
            yield member

    def checked_size(self, size, offset, name):
        """`size`, the size of the data after the header at `offset`, when it is one the archive holds;
        `name` is the entry's name, or the extended header that holds the size."""
        if size is None or not 0 <= size <= self.size - offset - BLOCK:
            raise Stop(3, "The archive's entry %s has a size that does not fit the archive; nothing was changed."
                       % shown(name if isinstance(name, str) else field_text(name[0:100])))
        return size

    @staticmethod
    def given_once(what, value, *extended):
        """The one value of a name, link target, size or time that the extended headers give, else the
        header's own: GNU tar would take the PAX one over the others, another reader maybe not."""
        given = [v for v in extended if v is not None]
        if len(given) > 1:
            raise unreadable("a %s given by two extended headers" % what)
        return given[0] if given else value

    def member(self, header, kind, data_offset, own, global_records, long_name, long_link):
        m = Member()
        name = field_text(header[0:100])
        if header[257:263] == USTAR and header[345:346] != b"\0":
            name = field_text(header[345:500]) + "/" + name
        m.name = self.given_once("name", name, long_name, own.path, global_records.path)
        link = self.given_once("link target", field_text(header[157:257]), long_link, own.linkpath,
                               global_records.linkpath)
        m.linkname = link if kind in (SYMLINK, HARD_LINK) else None
        mode, size, mtime = (number(header[100:108], MODE_RANGE), number(header[124:136], SIZE_RANGE),
                             number(header[136:148], TIME_RANGE))
        if mode is None or mtime is None or None in (number(header[108:116], ID_RANGE),
                                                      number(header[116:124], ID_RANGE)):
            raise Stop(3, "The archive's entry %s has a header field GNU tar cannot read; nothing was changed."
                       % shown(m.name))
        m.mode = mode & 0o7777
        # A size GNU tar cannot read makes the header's size, which it complains about, unusable too;
        # an unreadable time (-1) is refused as one the engine cannot set.
        size = self.given_once("size", size, own.size, global_records.size)
        m.size = size if size is not None and size >= 0 else None
        mtime = self.given_once("time", mtime, own.mtime, global_records.mtime)
        m.mtime = mtime if mtime >= 0 else None
        m.offset_data = data_offset
        m.source = None
        m.sparse = own.sparse or global_records.sparse
        m.type = kind
        if kind in REGULAR and m.name.endswith("/"):
            # GNU tar makes a folder of a file named so, and reads its data, if any, as headers.
            m.type = FOLDER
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
        if not count:
            return b""
        data = os.pread(self.archive.fd, count, self.offset)
        if len(data) != count:
            raise OSError(errno.EIO, "The archive ends inside an entry's data")
        self.offset += count
        self.left -= count
        return data
