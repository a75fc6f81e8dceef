#!/usr/bin/env python3
"""Makes a ZIP archive with the tools that write them in the wild, for the foreign-archive scenarios.

Usage: wild_archives.py CASE OUTPUT

Info-ZIP's zip archives a tree made here; python's zipfile writes the entries as Java's jar and
every ZipOutputStream writer do (MS-DOS host, names flagged UTF-8, folders known only by their
trailing "/"). The cases whose records disagree are written by zipfile, then one field of one
local header is changed, as a damaged or hand-edited archive has it.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")
MSDOS = 0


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


def patch_local_sizes(output, name, compressed, uncompressed):
    """Makes the local header of `name` declare other sizes than the directory does."""
    with zipfile.ZipFile(output) as archive:
        offset = archive.getinfo(name).header_offset
    with open(output, "r+b") as f:
        f.seek(offset)
        fields = list(LOCAL_HEADER.unpack(f.read(LOCAL_HEADER.size)))
        fields[7], fields[8] = compressed, uncompressed
        f.seek(offset)
        f.write(LOCAL_HEADER.pack(*fields))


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


def interleaved_folders(output):
    # Entries of one folder do not always follow each other, and a folder may be known only
    # from the names below it.
    with zipfile.ZipFile(output, "w") as archive:
        for name, content in [("a/one.txt", b"1\n"), ("b/two.txt", b"2\n"), ("a/three.txt", b"3\n"),
                              ("c/", b""), ("c/deep/four.txt", b"4\n"), ("top.txt", b"top\n"),
                              ("b/five.txt", b"5\n")]:
            archive.writestr(jar_entry(name), content)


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
    "interleaved_folders": interleaved_folders,
}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        sys.exit("usage: wild_archives.py {" + "|".join(CASES) + "} OUTPUT")
    CASES[sys.argv[1]](sys.argv[2])
