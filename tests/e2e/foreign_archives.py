#!/usr/bin/env python3
"""Writes a ZIP archive the way another tool writes it, for the foreign-archive scenarios.

Usage: foreign_archives.py CASE OUTPUT

Every record is written here byte by byte (the standard zipfile module cannot set the fields
these tools set): the host and version of the maker, the flags, the extra fields, data
descriptors, Unix modes, and the compression of each entry.
"""
import lzma
import struct
import sys
import zlib

UNIX, MSDOS = 3, 0
STORED, DEFLATED, LZMA, ZSTD, XZ = 0, 8, 14, 93, 95
FLAG_DATA_DESCRIPTOR, FLAG_LZMA_END_MARKER, FLAG_UTF8 = 0x0008, 0x0002, 0x0800
LINK_MODE, FILE_MODE, FOLDER_MODE = 0o120777, 0o100644, 0o40755
DOS_TIME, DOS_DATE = 0x6000, 0x5B8F  # 2025-12-15 12:00


def deflate(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def lzma_entry(data):
    # As 7-Zip writes it: LZMA SDK version, size of the properties, properties, raw stream.
    lzma1 = {"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}
    properties = lzma._encode_filter_properties(lzma1)
    stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[lzma1])
    return bytes([9, 20]) + struct.pack("<H", len(properties)) + properties + stream


def zstd_frame(data):
    # One frame with one raw block, as zstd writes data that does not compress.
    assert len(data) < 256
    block_header = (1 | (len(data) << 3)).to_bytes(3, "little")  # last block, raw
    return b"\x28\xb5\x2f\xfd" + bytes([0x20, len(data)]) + block_header + data


COMPRESS = {STORED: lambda d: d, DEFLATED: deflate, LZMA: lzma_entry, ZSTD: zstd_frame,
            XZ: lambda d: lzma.compress(d, format=lzma.FORMAT_XZ)}
VERSION_NEEDED = {STORED: 10, DEFLATED: 20, LZMA: 63, ZSTD: 63, XZ: 63}


class Entry:
    def __init__(self, name, data=b"", method=DEFLATED, mode=None, flags=0, host=UNIX,
                 version=30, local_extra=b"", central_extra=None, descriptor=False):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        self.data = data
        self.method = method
        self.mode = mode
        self.flags = flags | (FLAG_DATA_DESCRIPTOR if descriptor else 0)
        if method == LZMA:
            self.flags |= FLAG_LZMA_END_MARKER
        self.host = host
        self.version = version
        self.local_extra = local_extra
        self.central_extra = central_extra if central_extra is not None else local_extra
        self.descriptor = descriptor


def ntfs_times():
    # 7-Zip's NTFS extra field: modification, access and creation time.
    stamp = struct.pack("<Q", 134100000000000000)
    return struct.pack("<HHIHH", 0x000A, 32, 0, 1, 24) + stamp * 3


def unix_time_extra(local):
    if local:
        return struct.pack("<HHBII", 0x5455, 9, 3, 1765800000, 1765800000)
    return struct.pack("<HHBI", 0x5455, 5, 3, 1765800000)


def unix_owner_extra(local):
    return struct.pack("<HHBBIBI", 0x7875, 11, 1, 4, 0, 4, 0) if local else struct.pack("<HH", 0x7875, 0)


def write_archive(entries, path):
    out = bytearray()
    central = bytearray()
    for e in entries:
        packed = COMPRESS[e.method](e.data)
        crc = zlib.crc32(e.data)
        offset = len(out)
        needed = VERSION_NEEDED[e.method]
        if e.descriptor:
            local_sizes = (0, 0, 0)
        else:
            local_sizes = (crc, len(packed), len(e.data))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, needed, e.flags, e.method, DOS_TIME, DOS_DATE,
                           *local_sizes, len(e.name), len(e.local_extra))
        out += e.name + e.local_extra + packed
        if e.descriptor:
            out += struct.pack("<IIII", 0x08074B50, crc, len(packed), len(e.data))
        if e.mode is not None:
            attributes = e.mode << 16 | (0x10 if e.mode & 0o40000 else 0)
        else:
            attributes = 0x10 if e.name.endswith(b"/") else 0
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.host << 8 | e.version, needed, e.flags,
                               e.method, DOS_TIME, DOS_DATE, crc, len(packed), len(e.data), len(e.name),
                               len(e.central_extra), 0, 0, 0, attributes, offset)
        central += e.name + e.central_extra
    start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0)
    with open(path, "wb") as f:
        f.write(out)


def seven_zip_link(method):
    # 7-Zip keeps the link's target as the entry's content and compresses it like any file.
    extra = ntfs_times()
    return [
        Entry("data/", mode=FOLDER_MODE, method=STORED, version=63, local_extra=extra),
        Entry("data/target.txt", b"seven zip target\n", method=method, mode=FILE_MODE, version=63,
              local_extra=extra),
        Entry("data/link", b"target.txt", method=method, mode=LINK_MODE, version=63, local_extra=extra),
    ]


def info_zip(link_target):
    def extras(entry_local):
        return unix_time_extra(entry_local) + unix_owner_extra(entry_local)

    def entry(name, data, method, mode):
        return Entry(name, data, method=method, mode=mode, version=30, local_extra=extras(True),
                     central_extra=extras(False))

    return [
        entry("tree/", b"", STORED, FOLDER_MODE),
        entry("tree/run.sh", b"#!/bin/sh\necho info-zip\n", DEFLATED, 0o100755),
        entry("tree/link", link_target, STORED, LINK_MODE),
    ]


def java_archive():
    # As the jar tool writes: the first entry carries the 0xCAFE marker, names are flagged
    # UTF-8, every size follows its data in a descriptor, and the host is MS-DOS.
    def entry(name, data, extra=b""):
        return Entry(name, data, host=MSDOS, version=20, flags=FLAG_UTF8, descriptor=True,
                     local_extra=extra, central_extra=extra)

    return [
        entry("META-INF/", b"", struct.pack("<HH", 0xCAFE, 0)),
        entry("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\nCreated-By: 17 (Java)\r\n\r\n"),
        entry("org/orvane/Main.class", b"\xca\xfe\xba\xbe java class bytes"),
    ]


def utf8_names(flags):
    return [
        Entry("表だよ/一覧表.txt", b"table\n", host=MSDOS, version=20, flags=flags),
        Entry("你好.txt", b"hello\n", host=MSDOS, version=20, flags=flags),
    ]


# Names in legacy code pages, as Windows tools write them.

def windows_zipper():
    # Windows' built-in zipper: names in the OEM code page (CP437 here), unflagged, MS-DOS host,
    # the archive attribute on files and the folder attribute on folders.
    def entry(name, data=b""):
        return Entry(name.encode("cp437"), data, method=STORED if name.endswith("/") else DEFLATED, host=MSDOS,
                     version=20)

    return [entry("Résumé.txt", b"curriculum vitae\n"), entry("Café/"), entry("Café/Menü.txt", b"menu\n")]


def unicode_path(stored, name, crc_of=None, version=1):
    # Info-ZIP's Unicode Path extra field: its version, the CRC-32 of the stored name, the UTF-8 name.
    data = bytes([version]) + struct.pack("<I", zlib.crc32(stored if crc_of is None else crc_of)) + name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(data)) + data


def info_zip_windows(names, version=1):
    # Info-ZIP's zip on a Windows in code page 936 (GBK): each name stored in the code page, and
    # in UTF-8 in a Unicode Path field of both headers, after the time stamps. `names` maps the
    # stored name to the name and the bytes whose CRC the field holds.
    def entry(stored, name, crc_of, data):
        def extras(local):
            return unix_time_extra(local) + unicode_path(stored, name, crc_of, version)

        return Entry(stored, data, method=STORED if stored.endswith(b"/") else DEFLATED, host=MSDOS, version=30,
                     local_extra=extras(True), central_extra=extras(False))

    return [entry(stored, name, crc_of, data) for stored, (name, crc_of, data) in names.items()]


GBK_FOLDER, GBK_FILE = "中文/".encode("gbk"), "中文/文件.txt".encode("gbk")
LEGACY_NAME_CASES = {
    "windows_zipper_cp437": windows_zipper,
    "info_zip_unicode_path": lambda: info_zip_windows({
        GBK_FOLDER: ("中文/", None, b""),
        GBK_FILE: ("中文/文件.txt", None, b"chinese\n"),
    }),
    # A field of version 0, which unzip reads as it reads version 1 (7-Zip and the archive library
    # too; python's zipfile reads no field at all).
    "info_zip_unicode_path_version_0": lambda: info_zip_windows({
        GBK_FOLDER: ("中文/", None, b""),
        GBK_FILE: ("中文/文件.txt", None, b"chinese\n"),
    }, version=0),
    # The entry was renamed by a tool that kept the field: its CRC is that of the old name, so
    # the stored name stands, read as CP437 (it is not UTF-8).
    "unicode_path_of_renamed_entry": lambda: info_zip_windows({
        "文件.txt".encode("gbk"): ("旧.txt", "旧.txt".encode("gbk"), b"renamed\n"),
    }),
}

CASES = {
    "seven_zip_deflated_link": lambda: seven_zip_link(DEFLATED),
    "seven_zip_lzma_link": lambda: seven_zip_link(LZMA),
    # Links compressed with methods that the archive library reads for files only.
    "xz_link": lambda: seven_zip_link(XZ),
    "zstd_link": lambda: seven_zip_link(ZSTD),
    "info_zip": lambda: info_zip(b"run.sh"),
    "java_archive": java_archive,
    "utf8_flagged": lambda: utf8_names(FLAG_UTF8),
    "utf8_unflagged": lambda: utf8_names(0),
    "zstd_entry": lambda: [Entry("zstd/data.txt", b"zstandard content\n", method=ZSTD, host=UNIX,
                                 mode=FILE_MODE, version=63)],
    "link_target_not_utf8": lambda: info_zip(b"run\xff\xfe.sh"),
    **LEGACY_NAME_CASES,
}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        sys.exit("usage: foreign_archives.py {" + "|".join(CASES) + "} OUTPUT")
    write_archive(CASES[sys.argv[1]](), sys.argv[2])
