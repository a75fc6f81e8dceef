#!/usr/bin/env python3
"""Makes a ZIP archive with the tools that write them in the wild, for the foreign-archive scenarios.

Usage: wild_archives.py CASE OUTPUT [BASE]

BASE: the number of bytes that will stand in front of the archive (the package's front end),
which the offsets of the cases that lay out their own end records count from, as the package
builder counts them; without it they count from the archive's own first byte, as they do when
a tool's archive is appended to a program.

Info-ZIP's zip archives a tree made here; python's zipfile writes the entries as Java's jar and
every ZipOutputStream writer do (MS-DOS host, names flagged UTF-8, folders known only by their
trailing "/"). The cases whose records disagree are written by zipfile, then one field of one
local header is changed, as a damaged or hand-edited archive has it.

libarchive's own writer (bsdtar's, with its option "zip:experimental") is reached through the
library itself; it adds to each local header an 'xl' field that repeats the entry's attributes.
"""
import ctypes
import ctypes.util
import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import warnings
import zipfile
import zlib

LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")
CENTRAL_HEADER = struct.Struct("<IHHHHHHIIIHHHHHII")
MSDOS = 0
UNIX = 3
MSDOS_FOLDER = 0x10
UNICODE_PATH = 0x7075
XL = 0x6C78


def zip_tree(output, links, folders):
    """Info-ZIP's `zip -r -y` of a tree whose links are stored as links."""
    with tempfile.TemporaryDirectory() as top:
        os.makedirs(os.path.join(top, "share"))
        os.makedirs(os.path.join(top, "lib64"))
        with open(os.path.join(top, "share", "tool.sh"), "w") as f:
            f.write("#!/bin/sh\necho tool\n")
        with open(os.path.join(top, "lib64", "libx.so.1"), "w") as f:
            f.write("library\n")
        for name, target in links:
            os.makedirs(os.path.join(top, os.path.dirname(name)), exist_ok=True)
            os.symlink(target, os.path.join(top, name))
        subprocess.run(["zip", "-q", "-r", "-y", os.path.abspath(output)] + folders, cwd=top, check=True)


def jar_entry(name):
    info = zipfile.ZipInfo(name, date_time=(2025, 12, 15, 12, 0, 0))
    info.create_system = MSDOS
    info.external_attr = 0
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def jar_folders(output):
    # zipfile flags a name that is not ASCII as UTF-8 by itself.
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(jar_entry("フォルダ/"), b"")
        archive.writestr(jar_entry("フォルダ/ファイル.txt"), "中身\n".encode())
        archive.writestr(jar_entry("after.txt"), b"after\n")


def stored_entry(name, unix_mode=0o100644):
    info = zipfile.ZipInfo(name, date_time=(2025, 12, 15, 12, 0, 0))
    info.create_system = 3
    info.external_attr = unix_mode << 16
    return info


# The fields of a local header by position in LOCAL_HEADER, and of a central header in CENTRAL_HEADER.
LOCAL_FLAGS, LOCAL_METHOD, LOCAL_CRC, LOCAL_COMPRESSED, LOCAL_UNCOMPRESSED = 2, 3, 6, 7, 8
LOCAL_NAME_SIZE, LOCAL_EXTRA_SIZE = 9, 10
CENTRAL_FLAGS, CENTRAL_METHOD, CENTRAL_CRC, CENTRAL_COMPRESSED, CENTRAL_UNCOMPRESSED = 3, 4, 7, 8, 9
CENTRAL_NAME_SIZE, CENTRAL_LOCAL_OFFSET = 10, 16
FLAG_ENCRYPTED, FLAG_UTF8 = 0x0001, 0x0800


def patch_local(output, name, change):
    """Changes the fields of the local header of `name`: `change` maps a field's position to a
    function of its value."""
    with zipfile.ZipFile(output) as archive:
        offset = archive.getinfo(name).header_offset
    patch_local_at(output, offset, change)


def patch_local_at(output, offset, change):
    """patch_local for the local header at `offset`, in an archive that zipfile may not read."""
    with open(output, "r+b") as f:
        f.seek(offset)
        fields = list(LOCAL_HEADER.unpack(f.read(LOCAL_HEADER.size)))
        for field, value in change.items():
            fields[field] = value(fields[field])
        f.seek(offset)
        f.write(LOCAL_HEADER.pack(*fields))


def patch_central(output, name, change):
    """Changes the fields of the central header of `name` as patch_local does those of its local
    header."""
    with open(output, "r+b") as f:
        data = bytearray(f.read())
        at = data.find(b"PK\x01\x02")
        while at >= 0:
            fields = list(CENTRAL_HEADER.unpack_from(data, at))
            start = at + CENTRAL_HEADER.size
            if data[start:start + fields[CENTRAL_NAME_SIZE]] == name.encode():
                for field, value in change.items():
                    fields[field] = value(fields[field])
                CENTRAL_HEADER.pack_into(data, at, *fields)
            at = data.find(b"PK\x01\x02", at + 4)
        f.seek(0)
        f.write(data)


def patch_local_sizes(output, name, compressed, uncompressed):
    """Makes the local header of `name` declare other sizes than the directory does."""
    patch_local(output, name, {LOCAL_COMPRESSED: lambda _: compressed, LOCAL_UNCOMPRESSED: lambda _: uncompressed})


def local_file_size_differs(output):
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("first.txt"), b"first\n")
        archive.writestr(stored_entry("package.xml"), b"<?xml version='1.0'?>\n<package>" + b"x" * 100 + b"</package>\n")
    patch_local_sizes(output, "package.xml", 11, 11)


def local_link_size_differs(output):
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("a.txt"), b"alpha\n")
        archive.writestr(stored_entry("link", 0o120777), b"a.txt")
        archive.writestr(stored_entry("z.txt"), b"zulu\n")
    patch_local_sizes(output, "link", 11, 11)


def local_name_adds_slash(output):
    # The local header is written when the entry is; the directory at the end, from the name
    # the entry has by then.
    with zipfile.ZipFile(output, "w") as archive:
        info = stored_entry("note/")
        archive.writestr(info, b"hello")
        info.filename = info.orig_filename = "note"


def local_name_adds_backslash(output):
    # As above, with the separator of archives written on Windows.
    with zipfile.ZipFile(output, "w") as archive:
        info = stored_entry("note\\")
        archive.writestr(info, b"hello")
        info.filename = info.orig_filename = "note"


def local_method_differs(output):
    # The directory says "stored", the local header "Deflate", over the same sizes and CRC: the
    # entry would be inflated where other readers copy its bytes.
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("first.txt"), b"first\n")
        info = stored_entry("package.xml")
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, b"<?xml version='1.0'?>\n<package>" + b"p" * 100 + b"</package>\n")
    patch_central(output, "package.xml", {CENTRAL_METHOD: lambda _: zipfile.ZIP_STORED})


def local_encryption_differs(output):
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("first.txt"), b"first\n")
        archive.writestr(stored_entry("package.xml"), b"<package/>\n")
    patch_local(output, "package.xml", {LOCAL_FLAGS: lambda flags: flags | FLAG_ENCRYPTED})


def lzma_with_empty_entry(output):
    # python's zipfile compresses even an empty entry: a stream of no content with its end mark.
    with zipfile.ZipFile(output, "w", zipfile.ZIP_LZMA) as archive:
        for name, content in [("empty.txt", b""), ("Version.txt", b"1.0\n"), ("l64/", b""), ("l64/empty.cfg", b"")]:
            archive.writestr(name, content)


def crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


def forge_crc(prefix, target):
    """Four bytes that give `prefix` followed by them the CRC-32 `target`: the CRC register is
    walked back from the target to learn which table entry each byte must pick, then forward
    from the prefix's register to choose the bytes that pick them."""
    table = crc_table()
    by_top_byte = {entry >> 24: index for index, entry in enumerate(table)}
    register, picks = target ^ 0xFFFFFFFF, []
    for _ in range(4):
        index = by_top_byte[register >> 24]
        picks.append(index)
        register = ((register ^ table[index]) << 8) & 0xFFFFFFFF
    register, forged = zlib.crc32(prefix) ^ 0xFFFFFFFF, bytearray()
    for index in reversed(picks):
        forged.append((register ^ index) & 0xFF)
        register = (register >> 8) ^ table[index]
    return bytes(forged)


def nul_name_with_unicode_path(output, forged=False):
    # The recorded name holds a NUL byte: unzip and python list "x". The Unicode Path field names
    # the entry "package.xml", with the CRC of the whole recorded name; `forged`: the recorded
    # name ends in four bytes that give it the CRC of "x", the name cut at the NUL byte, as well.
    # (zipfile cuts a name at a NUL byte only when it makes the record.)
    recorded = "x\0package.xml"
    for filler in range(1, 10000) if forged else []:
        prefix = b"x\0" + str(filler).encode()
        tail = forge_crc(prefix, zlib.crc32(b"x"))
        if all(0x20 <= b < 0x7F for b in tail):  # printable ASCII: zipfile writes it as it is
            recorded = (prefix + tail).decode()
            break
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("first.txt"), b"first\n")
        info = stored_entry("x")
        info.filename = info.orig_filename = recorded
        info.extra = unicode_path_field(recorded.encode(), "package.xml")
        archive.writestr(info, b"<package/>\n")


def backslash_name(output, info, content=b"back\n"):
    # zipfile on Linux keeps a "\" in a name: unzip and python write one file "d\b.txt".
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("first.txt"), b"first\n")
        archive.writestr(info, content)


def duplicate_names(output):
    # The second "Version.txt" is the one an extraction would keep; a reader finds the first.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with zipfile.ZipFile(output, "w") as archive:
            archive.writestr(stored_entry("Version.txt"), b"shown 1.0\n")
            archive.writestr(stored_entry("Version.txt"), b"extracted 2.0\n")


def link_entry(output, name, target):
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("first.txt"), b"first\n")
        archive.writestr(stored_entry(name, 0o120777), target.encode())


def folder_with_content(output, name, host, external_attr, extra=b""):
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("first.txt"), b"first\n")
        info = zipfile.ZipInfo(name, date_time=(2025, 12, 15, 12, 0, 0))
        info.create_system = host
        info.external_attr = external_attr
        info.extra = extra
        archive.writestr(info, b"hello")


def unicode_path_field(recorded, name, version=1):
    """Info-ZIP's Unicode Path extra field: `name` in UTF-8 for the recorded bytes."""
    utf8 = name.encode()
    return struct.pack("<HHBI", UNICODE_PATH, 5 + len(utf8), version, zlib.crc32(recorded)) + utf8


def unicode_path_fields(output, fields, version=1, first=True):
    """zipfile stores each entry of `fields` (recorded name -> its content, the names its Unicode
    Path fields of `version` give, each with the CRC of the recorded name, and whether the
    recorded name is flagged as UTF-8) with the fields in both of its headers, after the entry
    "first.txt" when `first`. zipfile flags a name outside ASCII by itself: it is unflagged again
    where the flag is not asked for."""
    with zipfile.ZipFile(output, "w") as archive:
        if first:
            archive.writestr(stored_entry("first.txt"), b"first\n")
        for recorded, (content, names, _) in fields.items():
            info = stored_entry(recorded)
            info.extra = b"".join(unicode_path_field(recorded.encode(), name, version) for name in names)
            archive.writestr(info, content)
    for recorded, (_, _, flagged) in fields.items():
        change = (lambda flags: flags | FLAG_UTF8) if flagged else (lambda flags: flags & ~FLAG_UTF8)
        patch_local(output, recorded, {LOCAL_FLAGS: change})
        patch_central(output, recorded, {CENTRAL_FLAGS: change})


def libarchive():
    la = ctypes.CDLL(ctypes.util.find_library("archive") or "libarchive.so.13")
    pointer, text, number = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int64
    for function, result, arguments in [
            ("archive_write_new", pointer, []), ("archive_write_set_format_zip", ctypes.c_int, [pointer]),
            ("archive_write_set_options", ctypes.c_int, [pointer, text]),
            ("archive_write_open_filename", ctypes.c_int, [pointer, text]),
            ("archive_write_header", ctypes.c_int, [pointer, pointer]),
            ("archive_write_data", ctypes.c_ssize_t, [pointer, text, ctypes.c_size_t]),
            ("archive_write_close", ctypes.c_int, [pointer]), ("archive_write_free", ctypes.c_int, [pointer]),
            ("archive_entry_new", pointer, []), ("archive_entry_free", None, [pointer]),
            ("archive_entry_set_pathname", None, [pointer, text]),
            ("archive_entry_set_mode", None, [pointer, ctypes.c_uint]),
            ("archive_entry_set_size", None, [pointer, number]),
            ("archive_entry_set_symlink", None, [pointer, text]),
            ("archive_entry_set_mtime", None, [pointer, ctypes.c_long, ctypes.c_long])]:
        getattr(la, function).restype = result
        getattr(la, function).argtypes = arguments
    return la


def libarchive_zip(output, entries):
    """libarchive's ZIP writer with its 'xl' fields, as `bsdtar --format zip --options
    zip:experimental` writes: `entries` lists (name, Unix mode, content; a link's target)."""
    la = libarchive()
    writer = la.archive_write_new()
    assert la.archive_write_set_format_zip(writer) == 0
    assert la.archive_write_set_options(writer, b"zip:experimental") == 0
    assert la.archive_write_open_filename(writer, output.encode()) == 0
    for name, mode, content in entries:
        entry = la.archive_entry_new()
        la.archive_entry_set_pathname(entry, name.encode())
        la.archive_entry_set_mode(entry, mode)
        la.archive_entry_set_mtime(entry, 1765800000, 0)
        if mode >> 12 == 0o12:
            la.archive_entry_set_symlink(entry, content)
        else:
            la.archive_entry_set_size(entry, len(content))
        assert la.archive_write_header(writer, entry) == 0
        if mode >> 12 == 0o10 and content:
            assert la.archive_write_data(writer, content, len(content)) == len(content)
        la.archive_entry_free(entry)
    assert la.archive_write_close(writer) == 0
    la.archive_write_free(writer)


def patch_local_xl_mode(output, name, mode):
    """Makes the 'xl' field of the local header of `name` (as libarchive writes it: bitmap 7,
    "version made by", internal and external attributes) give the Unix mode `mode`."""
    with zipfile.ZipFile(output) as archive:
        offset = archive.getinfo(name).header_offset
    with open(output, "r+b") as f:
        data = bytearray(f.read())
        fields = LOCAL_HEADER.unpack_from(data, offset)
        at = offset + LOCAL_HEADER.size + fields[LOCAL_NAME_SIZE]
        end = at + fields[LOCAL_EXTRA_SIZE]
        while at + 4 <= end:
            kind, size = struct.unpack_from("<HH", data, at)
            if kind == XL:
                assert data[at + 4] == 7, "an 'xl' field as libarchive writes it"
                attributes = at + 4 + 1 + 2 + 2
                struct.pack_into("<I", data, attributes, mode << 16)
                f.seek(0)
                f.write(data)
                return
            at += 4 + size
        raise RuntimeError("no 'xl' field in the local header of " + name)


def xl_field(made_by_system, mode):
    """The 'xl' field as libarchive writes it, giving the Unix mode `mode`."""
    return struct.pack("<HHBHHI", XL, 9, 7, made_by_system << 8 | 20, 0, mode << 16)


def libarchive_with_local_xl_mode(output, entries, name, mode):
    libarchive_zip(output, entries)
    patch_local_xl_mode(output, name, mode)


def xl_in_both_headers(output):
    # zipfile writes the extra fields it is given into both headers.
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("first.txt"), b"first\n")
        info = stored_entry("x")
        info.extra = xl_field(UNIX, 0o40755)
        archive.writestr(info, b"")


def seven_zip_link(output, method):
    """7-Zip's archive of a tree whose link (kept as a link) has a target long enough for 7-Zip
    to compress it with `method` rather than store it."""
    with tempfile.TemporaryDirectory() as top:
        target = "t" + "o" * 200 + "l.sh"
        with open(os.path.join(top, target), "w") as f:
            f.write("#!/bin/sh\necho tool\n")
        os.symlink(target, os.path.join(top, "tool"))
        subprocess.run(["7z", "a", "-tzip", "-snl", "-mm=" + method, os.path.abspath(output), "tool", target],
                       cwd=top, check=True, stdout=subprocess.DEVNULL)


def python_link(output, compression, target=b"a.txt", mode=0o120777):
    """zipfile compresses a link's target with `compression`, as it compresses files."""
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("a.txt"), b"alpha\n")
        info = stored_entry("link", mode)
        info.compress_type = compression
        archive.writestr(info, target)


def patch_crc(output, name, crc):
    """Makes the local and the central header of `name` declare `crc`."""
    patch_local(output, name, {LOCAL_CRC: lambda _: crc})
    patch_central(output, name, {CENTRAL_CRC: lambda _: crc})


def stored_empty_with_crc(output):
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("first.txt"), b"first\n")
        archive.writestr(stored_entry("empty.txt"), b"")
    patch_crc(output, "empty.txt", 0x1234ABCD)


def interleaved_folders(output):
    # Entries of one folder do not always follow each other, and a folder may be known only
    # from the names below it.
    with zipfile.ZipFile(output, "w") as archive:
        for name, content in [("a/one.txt", b"1\n"), ("b/two.txt", b"2\n"), ("a/three.txt", b"3\n"),
                              ("c/", b""), ("c/deep/four.txt", b"4\n"), ("top.txt", b"top\n"),
                              ("b/five.txt", b"5\n")]:
            archive.writestr(jar_entry(name), content)


def moved_duplicate(output, l64_first):
    # "l64/package.xml" stands at "package.xml" once "l64" is moved up.
    entries = [("package.xml", b"<top/>\n"), ("l64/package.xml", b"<from-l64/>\n")]
    with zipfile.ZipFile(output, "w") as archive:
        for name, content in reversed(entries) if l64_first else entries:
            archive.writestr(stored_entry(name), content)


ZIP64 = 0x0001
ZIP64_MARKER = 0xFFFFFFFF
TIMESTAMP = 0x5455


def extra_field(kind, data, declared=None):
    """One extra field: its kind, its declared size (its data's own unless given) and its data."""
    return struct.pack("<HH", kind, len(data) if declared is None else declared) + data


def zip64_field(values, declared=None):
    """A Zip64 extra field holding `values` in 8 bytes each, which may declare another size."""
    return extra_field(ZIP64, b"".join(struct.pack("<Q", value) for value in values), declared)


def zip64_entry(output, local=None, central=None):
    """zipfile stores "a.txt" after "first.txt", then the 32-bit fields of its headers named by
    `local` and `central` are given the Zip64 marker and the header the extra fields that follow
    them. Each is (marked fields, function of the content's size and the local header's offset
    that makes the extra fields): the local header's before its data, the central header's at the
    end. zipfile would refuse to read such an archive: it is changed as it is written."""
    content = b"hello, zip64\n"
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("first.txt"), b"first\n")
        info = stored_entry("a.txt")
        offset = archive.fp.tell()
        if local:
            info.extra = local[1](len(content), offset)
        archive.writestr(info, content)
        info.extra = central[1](len(content), offset) if central else b""
    marker = {field: (lambda _: ZIP64_MARKER) for field in (local[0] if local else ())}
    patch_local_at(output, offset, marker)
    if central:
        patch_central(output, "a.txt", {field: (lambda _: ZIP64_MARKER) for field in central[0]})


def python_forced_zip64(output):
    """zipfile's own Zip64 extra field in the local header of an entry opened with force_zip64."""
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("first.txt"), b"first\n")
        with archive.open(stored_entry("a.txt"), "w", force_zip64=True) as entry:
            entry.write(b"hello, zip64\n")


# The records that end an archive: the end record, the Zip64 end record and its locator.
END_RECORD = struct.Struct("<IHHHHIIH")
ZIP64_END_RECORD = struct.Struct("<IQHHIIQQQQ")
ZIP64_LOCATOR = struct.Struct("<IIQI")
ZIP64_RECORD_SIZE_FIELD = ZIP64_END_RECORD.size - 12  # the bytes after the size field
COUNT_MARKER, VALUE_MARKER = 0xFFFF, 0xFFFFFFFF


def end_record(entries, size, offset, comment=b""):
    return END_RECORD.pack(0x06054B50, 0, 0, entries, entries, size, offset, len(comment)) + comment


def zip64_end_record(entries, size, offset, size_field=ZIP64_RECORD_SIZE_FIELD, extensible=b""):
    """A Zip64 end record; its size field counts the bytes after it, `extensible` data among them."""
    return ZIP64_END_RECORD.pack(0x06064B50, size_field, 45, 45, 0, 0, entries, entries, size, offset) + extensible


def zip64_locator(offset, disk=0, disks=1):
    return ZIP64_LOCATOR.pack(0x07064B50, disk, offset, disks)


# An end record whose every field is found in the Zip64 end record.
MARKED_END_RECORD = end_record(COUNT_MARKER, VALUE_MARKER, VALUE_MARKER)


def central_directory(data):
    """The central directory of the archive `data` whose end record closes it, and where it starts."""
    fields = END_RECORD.unpack_from(data, len(data) - END_RECORD.size)
    size, offset = fields[5], fields[6]
    return bytearray(data[offset:offset + size]), offset


def move_local_offsets(directory, offset_of):
    """Sets each central header's local header offset to offset_of(name, offset)."""
    at = 0
    while at < len(directory):
        header = list(CENTRAL_HEADER.unpack_from(directory, at))
        start = at + CENTRAL_HEADER.size
        name = bytes(directory[start:start + header[CENTRAL_NAME_SIZE]])
        header[CENTRAL_LOCAL_OFFSET] = offset_of(name, header[CENTRAL_LOCAL_OFFSET])
        CENTRAL_HEADER.pack_into(directory, at, *header)
        at = start + header[CENTRAL_NAME_SIZE] + header[11] + header[12]


def stored_parts(entries, shift=0):
    """The local headers with their data of `entries` ((name, content) pairs) as zipfile stores
    them, and their central directory, whose local header offsets are moved by `shift`."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, content in entries:
            archive.writestr(stored_entry(name), content)
    data = buffer.getvalue()
    directory, offset = central_directory(data)
    move_local_offsets(directory, lambda name, at: at + shift)
    return data[:offset], bytes(directory)


# The package.xml of each of two central directories: what a reader takes tells which it read.
FIRST_PACKAGE = [("package.xml", b"<package>first</package>\n")]
SECOND_PACKAGE = [("package.xml", b"<package>second</package>\n")]


def two_directories(first_shift, base):
    """The entries of both directories one after the other, and each directory, whose offsets
    count from `base` bytes in front of the archive; the first's moved by `first_shift` more."""
    first_local, _ = stored_parts(FIRST_PACKAGE)
    _, first = stored_parts(FIRST_PACKAGE, base + first_shift)
    second_local, second = stored_parts(SECOND_PACKAGE, base + len(first_local))
    return first_local + second_local, first, second


def zip64_record_hiding_a_directory(output, base=0):
    """A Zip64 end record whose extensible data holds a second directory and, ending at the
    locator, a second Zip64 end record of 56 bytes whose size field says 43, which the locator
    names. python and unzip read the second directory (from the 56 bytes in front of the locator,
    or the record the locator names); a reader that takes a record by its own size field, where
    the locator's offset leads nowhere (it counts from the archive's start), reads the first: its
    offsets count from where the locator's offset then puts the archive's start."""
    _, second = stored_parts(SECOND_PACKAGE)
    shift = ZIP64_END_RECORD.size + len(second)  # from the first record to the second
    local, first, second = two_directories(shift, base)
    first_at = len(local)
    record_at = first_at + len(first)
    second_at = record_at + ZIP64_END_RECORD.size
    hidden_at = second_at + len(second)
    hidden = zip64_end_record(1, len(second), base + second_at, size_field=ZIP64_RECORD_SIZE_FIELD - 1)
    record = zip64_end_record(1, len(first), base + first_at + shift,
                              size_field=ZIP64_RECORD_SIZE_FIELD + len(second) + len(hidden),
                              extensible=second + hidden)
    with open(output, "wb") as f:
        f.write(local + first + record + zip64_locator(base + hidden_at) + MARKED_END_RECORD)


def two_zip64_end_records(output, base=0):
    """Two directories, each followed by its Zip64 end record; the locator names the first, the
    second stands right in front of it. unzip reads the first, python the second."""
    local, first, second = two_directories(0, base)
    first_at = len(local)
    record_at = first_at + len(first)
    second_at = record_at + ZIP64_END_RECORD.size
    tail = zip64_end_record(1, len(second), base + second_at)
    with open(output, "wb") as f:
        f.write(local + first + zip64_end_record(1, len(first), base + first_at) + second + tail +
                zip64_locator(base + record_at) + MARKED_END_RECORD)


def end_record_in_a_comment(output, base=0):
    """An end record whose comment holds a second directory and end record that close the file:
    python and unzip read the last end record, 7-Zip the first, whose comment runs exactly to the
    end of the file."""
    local, first, second = two_directories(0, base)
    first_at = len(local)
    second_at = first_at + len(first) + END_RECORD.size
    comment = second + end_record(1, len(second), base + second_at)
    with open(output, "wb") as f:
        f.write(local + first + end_record(1, len(first), base + first_at, comment))


def info_zip_zip64(output, base=0):
    """Info-ZIP's `zip -fz`: Zip64 end records as every reader reads them (its offsets count
    from the archive's start)."""
    with tempfile.TemporaryDirectory() as top:
        with open(os.path.join(top, "package.xml"), "wb") as f:
            f.write(FIRST_PACKAGE[0][1])
        subprocess.run(["zip", "-q", "-fz", os.path.abspath(output), "package.xml"], cwd=top, check=True)


def zipaligned(output, alignment=4096):
    """An archive as Android's `zipalign 4096` writes it (zipalign itself is not at hand, so its
    padding is made here): zipfile writes the entries, then each stored entry's local header gets
    as many zero bytes after its extra fields as bring its data to a multiple of `alignment`,
    and the central directory the moved offsets. Its extra fields keep their place in front of
    the padding; deflated entries are not padded."""
    with zipfile.ZipFile(output, "w") as archive:
        archive.writestr(stored_entry("Version.txt"), b"1.0\n")
        info = stored_entry("package.xml")
        info.extra = extra_field(TIMESTAMP, struct.pack("<BI", 1, 1765800000))
        archive.writestr(info, b"<package>aligned</package>\n")
        notes = stored_entry("notes.txt")
        notes.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(notes, b"deflated notes\n" * 20)
        archive.writestr(stored_entry("lib/"), b"")
        archive.writestr(stored_entry("lib/plugin.so"), b"\x7fELF plug-in\n")
        infos = archive.infolist()
    with open(output, "rb") as f:
        data = f.read()
    out = bytearray()
    offsets = {}
    for info in infos:
        offsets[info.filename] = len(out)
        fields = list(LOCAL_HEADER.unpack_from(data, info.header_offset))
        head = info.header_offset + LOCAL_HEADER.size
        name_and_extra = data[head:head + fields[LOCAL_NAME_SIZE] + fields[LOCAL_EXTRA_SIZE]]
        padding = 0
        if fields[LOCAL_METHOD] == zipfile.ZIP_STORED:
            padding = -(len(out) + LOCAL_HEADER.size + len(name_and_extra)) % alignment
        fields[LOCAL_EXTRA_SIZE] += padding
        out += LOCAL_HEADER.pack(*fields) + name_and_extra + bytes(padding)
        start = head + len(name_and_extra)
        out += data[start:start + info.compress_size]
    directory, _ = central_directory(data)
    move_local_offsets(directory, lambda name, at: offsets[name.decode()])
    with open(output, "wb") as f:
        f.write(out + directory + end_record(len(infos), len(directory), len(out)))


def zipfile_archive(entries):
    """The archive that zipfile writes of `entries` ((name, content) pairs), deflated, without a
    comment; its offsets count from its own first byte."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in entries:
            archive.writestr(name, content)
    return buffer.getvalue()


# Bytes that do not compress: an entry of them keeps an archive over 64 KiB.
INCOMPRESSIBLE = random.Random(62).randbytes(70 * 1024)
FIRST_ARCHIVE = FIRST_PACKAGE + [("Version.txt", b"1.0\n")]
SECOND_ARCHIVE = SECOND_PACKAGE + [("Version.txt", b"2.0\n")]


def zipfile_package(output, big=False):
    """One archive that zipfile wrote, as every reader reads it; `big`: over 64 KiB."""
    with open(output, "wb") as f:
        f.write(zipfile_archive(FIRST_ARCHIVE + ([("big.bin", INCOMPRESSIBLE)] if big else [])))


def archive_behind_archive(output, big=False):
    """Two archives that zipfile wrote, one behind the other: python and unzip read the second,
    whose end record closes the file; 7-Zip the first, which begins right behind the program in
    front of them. `big`: the second is over 64 KiB."""
    second = SECOND_ARCHIVE + ([("big.bin", INCOMPRESSIBLE)] if big else [])
    with open(output, "wb") as f:
        f.write(zipfile_archive(FIRST_ARCHIVE) + zipfile_archive(second))


def stray_local_entry():
    """The local header and data of an entry "package.xml", without a directory."""
    data = zipfile_archive([("package.xml", b"<package>stray</package>\n")])
    return data[:central_directory(data)[1]]


# What stands between the program and the archive: records that some reader takes for the
# archive's, or its start.
STRAY_RECORDS = {
    "local_header": stray_local_entry,
    "central_header": lambda: CENTRAL_HEADER.pack(0x02014B50, 20, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    "end_record": lambda: end_record(0, 0, 0),
    "zip64_records": lambda: zip64_end_record(0, 0, 0) + zip64_locator(0),
}


def stray_records(output, kind):
    """Stray records of `kind`, then an archive that zipfile wrote (its offsets count from its own
    first byte)."""
    with open(output, "wb") as f:
        f.write(STRAY_RECORDS[kind]() + zipfile_archive(FIRST_ARCHIVE))


def entries_counted_modulo(output, count):
    """zipfile's archive of `count` empty entries (more than 65,535) and a package.xml, with the end
    record alone, as writers without Zip64 records leave it: zipfile's Zip64 end record and locator
    are taken out, and the end record counts the entries modulo 65,536. Every reader counts the
    directory's headers."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("package.xml", b"<package>many</package>\n")
        for number in range(count - 1):
            archive.writestr(stored_entry(f"e/{number:05}"), b"")
    data = buffer.getvalue()
    records_at = data.rfind(struct.pack("<I", 0x06064B50))
    fields = list(END_RECORD.unpack_from(data, len(data) - END_RECORD.size))
    fields[3] = fields[4] = count % 0x10000
    with open(output, "wb") as f:
        f.write(data[:records_at] + END_RECORD.pack(*fields))


CASES = {
    "zip_links_within": lambda out: zip_tree(
        out, [("bin/tool", "../share/tool.sh"), ("lib/deep/libx.so", "../../lib64/libx.so.1")],
        ["share", "lib64", "bin", "lib"]),
    # The link that leaves comes last, in a folder of its own: what comes before it is known.
    "zip_link_leaves": lambda out: zip_tree(
        out, [("bin/tool", "../share/tool.sh"), ("zz/escape", "../../etc/passwd")], ["share", "bin", "zz"]),
    "jar_folders": jar_folders,
    "local_file_size_differs": local_file_size_differs,
    "local_link_size_differs": local_link_size_differs,
    "local_name_adds_slash": local_name_adds_slash,
    "local_name_adds_backslash": local_name_adds_backslash,
    "duplicate_names": duplicate_names,
    "local_method_differs": local_method_differs,
    "local_encryption_differs": local_encryption_differs,
    "lzma_with_empty_entry": lzma_with_empty_entry,
    "nul_name_with_unicode_path": nul_name_with_unicode_path,
    "nul_name_forged_to_its_cut_crc": lambda out: nul_name_with_unicode_path(out, True),
    "unix_backslash_file_name": lambda out: backslash_name(out, stored_entry("d\\b.txt")),
    # As written on Windows: the archive library takes the "\" for a folder separator.
    "msdos_backslash_file_name": lambda out: backslash_name(out, jar_entry("win\\dir\\b.txt")),
    "unix_backslash_folder_name": lambda out: backslash_name(out, stored_entry("x\\y/", 0o40755), b""),
    # Inside where it is extracted, outside once "l64" is moved up into the extraction folder.
    "zip_link_leaves_once_moved_up": lambda out: zip_tree(out, [("l64/upd", "../bin/upd")], ["share", "l64"]),
    # Created as "c", at the top, by a writer that drops the ".".
    "link_named_dot": lambda out: link_entry(out, "c/.", ".."),
    # A link in the place of a folder whose content the run moves up: the move would take what
    # it leads to, here a link that climbs from "sub" into /tmp.
    "zip_payload_link": lambda out: zip_tree(
        out, [("payload", "sub"), ("sub/upd", "../evil/upd.sh")], ["share", "sub", "payload"]),
    "zip_l64_payload_link": lambda out: zip_tree(
        out, [("l64/payload", "sub"), ("sub/upd", "../evil/upd.sh")], ["share", "sub", "l64"]),
    "moved_duplicate_top_first": lambda out: moved_duplicate(out, False),
    "moved_duplicate_l64_first": lambda out: moved_duplicate(out, True),
    "folder_name_with_content": lambda out: folder_with_content(out, "data/", MSDOS, 0),
    "msdos_folder_with_content": lambda out: folder_with_content(out, "data", MSDOS, MSDOS_FOLDER),
    "unix_folder_with_content": lambda out: folder_with_content(out, "data", UNIX, 0o40755 << 16),
    "unicode_path_folder_with_content": lambda out: folder_with_content(
        out, "data", MSDOS, 0, unicode_path_field(b"data", "data/")),
    # A name outside ASCII, flagged UTF-8 (as zipfile writes it), is one the archive library cannot
    # give in a process without a locale: only the attributes, or a Unicode Path field that the
    # library takes whatever its CRC, say that it is a folder.
    "unreadable_name_msdos_folder_with_content": lambda out: folder_with_content(
        out, "données", MSDOS, MSDOS_FOLDER),
    "unreadable_name_unicode_path_folder_with_content": lambda out: folder_with_content(
        out, "données", MSDOS, 0, unicode_path_field(b"donnees", "données/")),
    "stored_empty_with_crc": stored_empty_with_crc,
    "interleaved_folders": interleaved_folders,
    # Two Unicode Path fields: the package would take the first, unzip the last. The second
    # names what no name may be.
    "unicode_path_twice_backslash": lambda out: unicode_path_fields(
        out, {"x.txt": (b"x\n", ["x.txt", "x\\y"], False)}),
    "unicode_path_twice_nul": lambda out: unicode_path_fields(out, {"x.txt": (b"x\n", ["x.txt", "x\0y"], False)}),
    "unicode_path_twice_climbing": lambda out: unicode_path_fields(
        out, {"x.txt": (b"x\n", ["x.txt", "../d"], False)}),
    # Names flagged as UTF-8, and Unicode Path fields that swap them: unzip and python read the
    # good "package.xml", the fields would have the package read the other.
    "utf8_name_with_other_unicode_path": lambda out: unicode_path_fields(out, {
        "package.xml": (b"<package>good</package>\n", ["notes.xml"], True),
        "notes.xml": (b"<package>evil</package>\n", ["package.xml"], True),
    }),
    # The same field beside the same name flagged as UTF-8, as Info-ZIP writes it: one name.
    "utf8_name_with_same_unicode_path": lambda out: unicode_path_fields(
        out, {"données.txt": (b"data\n", ["données.txt"], True)}),
    # Links compressed as files are: by python's zipfile, and by 7-Zip where the target is long.
    "python_bzip2_link": lambda out: python_link(out, zipfile.ZIP_BZIP2),
    "python_lzma_link": lambda out: python_link(out, zipfile.ZIP_LZMA),
    "seven_zip_bzip2_link": lambda out: seven_zip_link(out, "BZip2"),
    "seven_zip_ppmd_link": lambda out: seven_zip_link(out, "PPMd"),
    "seven_zip_deflate64_link": lambda out: seven_zip_link(out, "Deflate64"),
    # Links whose targets no link may hold, and files whose mode says device, FIFO or socket:
    # sizes and CRCs as the content has them.
    "link_target_with_nul": lambda out: python_link(out, zipfile.ZIP_STORED, b"a.txt\0b"),
    "link_target_with_line_feed": lambda out: python_link(out, zipfile.ZIP_DEFLATED, b"sub\na.txt"),
    "link_target_empty": lambda out: python_link(out, zipfile.ZIP_STORED, b""),
    # ASCII names with Unicode Path fields that name other names. unzip and the archive library
    # take a field of version 1 (or 0) whose CRC is the recorded name's, python never: with version
    # 1, unzip reads the "package.xml" that was "z1" and python the recorded "package.xml"; with
    # version 0, the fields swap the two for unzip (`unzip -p PKG package.xml`) and for no one
    # else. The archive library takes a field of any version: "x" as the folder "x/".
    "ascii_names_with_unicode_paths_of_others": lambda out: unicode_path_fields(out, {
        "z1": (b"<package>other</package>\n", ["package.xml"], False),
        "package.xml": (b"<package>shown</package>\n", ["other.xml"], False),
    }),
    "ascii_names_swapped_by_unicode_paths_of_version_0": lambda out: unicode_path_fields(out, {
        "package.xml": (b"<package>run</package>\n", ["notes.xml"], False),
        "notes.xml": (b"<package>shown by unzip</package>\n", ["package.xml"], False),
    }, version=0),
    "ascii_name_with_later_unicode_path_of_a_folder": lambda out: unicode_path_fields(out, {
        "x": (b"", ["x/"], False),
        "x/y": (b"y\n", [], False),
    }, version=2, first=False),
    # The field gives the ASCII name itself: every reader names the entry alike.
    "ascii_name_with_same_unicode_path": lambda out: unicode_path_fields(
        out, {"notes.txt": (b"notes\n", ["notes.txt"], False)}),
    # A name outside ASCII, unflagged, whose field of version 2 names a folder: unzip and the package
    # pass the field over, the archive library takes the folder (its name in ASCII, which the
    # library gives in a process without a locale).
    "legacy_name_with_later_unicode_path_of_a_folder": lambda out: unicode_path_fields(
        out, {"dü": (b"", ["d/"], False)}, version=2),
    # The same field naming the folder "dü/", which the library cannot give without a locale: every
    # reader but python (whose name is CP437) writes the empty file "dü" that the record declares.
    "legacy_name_with_later_unicode_path_of_a_folder_outside_ascii": lambda out: unicode_path_fields(
        out, {"dü": (b"", ["dü/"], False)}, version=2),
    # libarchive's writer repeats each entry's mode in an 'xl' field of its local header: a link
    # there stays a link, a folder a folder.
    "libarchive_xl_tree": lambda out: libarchive_zip(out, [
        ("tree/", 0o40755, b""), ("tree/run.sh", 0o100755, b"#!/bin/sh\necho bsdtar\n"),
        ("tree/link", 0o120777, b"run.sh")]),
    "libarchive_xl_files": lambda out: libarchive_zip(out, [
        ("tree/", 0o40755, b""), ("tree/run.sh", 0o100755, b"#!/bin/sh\necho bsdtar\n"),
        ("empty.txt", 0o100644, b"")]),
    # An 'xl' field that says another kind than the central header, which only the archive
    # library reads: the empty file "x" as a folder (which "x/y" is then extracted into), or as one
    # alone, and a file as a device (the library gives a device no content).
    "xl_folder_over_an_empty_file": lambda out: libarchive_with_local_xl_mode(
        out, [("x", 0o100644, b""), ("x/y", 0o100644, b"y\n")], "x", 0o40755),
    "xl_folder_over_a_lone_empty_file": lambda out: libarchive_with_local_xl_mode(
        out, [("first.txt", 0o100644, b"first\n"), ("x", 0o100644, b"")], "x", 0o40755),
    "xl_device_over_a_file": lambda out: libarchive_with_local_xl_mode(
        out, [("first.txt", 0o100644, b"first\n"), ("x", 0o100644, b"content\n")], "x", 0o20644),
    "xl_folder_in_both_headers": xl_in_both_headers,
    # Zip64 extra fields that hold what the 32-bit fields before them mark: zipfile's own in a
    # local header, and the central header's sizes and offset of a large archive.
    "python_forced_zip64": python_forced_zip64,
    "zip64_central_whole": lambda out: zip64_entry(out, central=(
        (CENTRAL_UNCOMPRESSED, CENTRAL_COMPRESSED, CENTRAL_LOCAL_OFFSET),
        lambda size, offset: zip64_field([size, size, offset]))),
    # Zip64 fields that do not hold what their headers mark: unzip reads no field that runs past
    # the extra fields' end (nor one inside it), and of a whole field too short for the values
    # marked, those that it holds; the 32-bit marker stands for the rest.
    "zip64_central_size_cut": lambda out: zip64_entry(out, central=(
        (CENTRAL_UNCOMPRESSED,), lambda size, offset: zip64_field([size], declared=16))),
    "zip64_central_offset_cut": lambda out: zip64_entry(out, central=(
        (CENTRAL_LOCAL_OFFSET,), lambda size, offset: zip64_field([offset], declared=12))),
    "zip64_inside_a_cut_field": lambda out: zip64_entry(out, central=(
        (CENTRAL_UNCOMPRESSED,), lambda size, offset: extra_field(TIMESTAMP, b"\x03", 30) + zip64_field([size]))),
    "zip64_central_sizes_short": lambda out: zip64_entry(out, central=(
        (CENTRAL_UNCOMPRESSED, CENTRAL_COMPRESSED), lambda size, offset: zip64_field([size]))),
    "zip64_local_sizes_cut": lambda out: zip64_entry(out, local=(
        (LOCAL_UNCOMPRESSED, LOCAL_COMPRESSED), lambda size, offset: zip64_field([size, size], declared=20))),
    "zip64_local_sizes_short": lambda out: zip64_entry(out, local=(
        (LOCAL_UNCOMPRESSED, LOCAL_COMPRESSED), lambda size, offset: zip64_field([size]))),
    # A whole Zip64 field before a field that runs past the end is read, as unzip reads it; the
    # archive reader refuses the entry for the field that runs past.
    "zip64_before_a_cut_field": lambda out: zip64_entry(out, central=(
        (CENTRAL_UNCOMPRESSED,), lambda size, offset: zip64_field([size]) + extra_field(TIMESTAMP, b"\x03", 9))),
    # A local header whose extra fields end in one that runs past them, the central header's
    # whole: the archive reader refuses the entry when it comes to it.
    "local_extra_field_cut": lambda out: zip64_entry(out, local=(
        (), lambda size, offset: extra_field(TIMESTAMP, b"\x03", 9))),
    "character_device_file": lambda out: python_link(out, zipfile.ZIP_DEFLATED, b"device\n", 0o020644),
    "socket_file": lambda out: python_link(out, zipfile.ZIP_STORED, b"socket\n", 0o140644),
    "fifo_file": lambda out: python_link(out, zipfile.ZIP_BZIP2, b"fifo\n", 0o010644),
    # Records that end the archive which readers take otherwise (see each function), and Zip64
    # end records as Info-ZIP writes them, which every reader takes alike.
    "zip64_record_hiding_a_directory": zip64_record_hiding_a_directory,
    "two_zip64_end_records": two_zip64_end_records,
    "end_record_in_a_comment": end_record_in_a_comment,
    "info_zip_zip64": info_zip_zip64,
    # zipalign's padding of zero bytes, which readers take for no field at all.
    "zipaligned": zipaligned,
    # Where the archive begins: right behind the program, or behind another archive or stray
    # records that some reader takes for it.
    "zipfile_package": zipfile_package,
    "zipfile_package_over_64_kib": lambda out: zipfile_package(out, big=True),
    "archive_behind_archive": archive_behind_archive,
    "archive_over_64_kib_behind_archive": lambda out: archive_behind_archive(out, big=True),
    "stray_local_header": lambda out: stray_records(out, "local_header"),
    "stray_central_header": lambda out: stray_records(out, "central_header"),
    "stray_end_record": lambda out: stray_records(out, "end_record"),
    "stray_zip64_records": lambda out: stray_records(out, "zip64_records"),
    # More entries than 65,535 counted modulo 65,536 by an end record without Zip64 records.
    "entries_counted_modulo_65536": lambda out: entries_counted_modulo(out, 65537),
    "entries_counted_as_none": lambda out: entries_counted_modulo(out, 65536),
}

if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in CASES:
        sys.exit("usage: wild_archives.py {" + "|".join(CASES) + "} OUTPUT [BASE]")
    if len(sys.argv) == 4:
        CASES[sys.argv[1]](sys.argv[2], base=int(sys.argv[3]))
    else:
        CASES[sys.argv[1]](sys.argv[2])
