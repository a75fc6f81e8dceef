#!/usr/bin/env python3
"""Writes a package's archive with python's zipfile, as other ZIP tools write one.

Usage: layout_archives.py OUTPUT SOURCE [NAME=CONTENT ...]

Every file and folder below SOURCE becomes an entry (links as links), then each NAME=CONTENT
argument one more file entry ("link:NAME=TARGET" a link entry); "DEEP:N" in a NAME stands for N
folders "a" one inside the other.
"""
import os
import stat
import sys
import zipfile

UNIX = 3


def entry(name, mode):
    info = zipfile.ZipInfo(name, date_time=(2025, 12, 15, 12, 0, 0))
    info.create_system = UNIX
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    output, source = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(output, "w") as archive:
        for folder, folders, files in os.walk(source):
            folders.sort()
            for name in sorted(files) + [f for f in folders if os.path.islink(os.path.join(folder, f))]:
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, source)
                st = os.lstat(path)
                if stat.S_ISLNK(st.st_mode):
                    archive.writestr(entry(relative, st.st_mode), os.readlink(path))
                else:
                    with open(path, "rb") as f:
                        archive.writestr(entry(relative, st.st_mode), f.read())
        for argument in sys.argv[3:]:
            link = argument.startswith("link:")
            name, content = argument[len("link:") if link else 0:].split("=", 1)
            if "DEEP:" in name:
                before, after = name.split("DEEP:", 1)
                depth, rest = after.split("/", 1)
                name = before + "a/" * int(depth) + rest
            archive.writestr(entry(name, 0o120777 if link else 0o100644), content.encode())


main()
