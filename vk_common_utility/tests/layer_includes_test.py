#!/usr/bin/env python3
"""The layer check finds every way of breaking a layer: a copy of the utility (and of the README)
is changed one way at a time, and the check must refuse each change, naming the file; the
copy as it is passes.

Usage: layer_includes_test.py [component folder] [README]"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

here = pathlib.Path(__file__).resolve()
top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else here.parents[1]).resolve()
readme = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else top.parent / "README.md"
check = here.parent / "layer_includes.py"

PRIVATE_LAYOUT_HEADER = "src/layout/moves_inside.h"


def add_line(path, line):
    path.write_text(path.read_text(encoding="utf-8") + line + "\n", encoding="utf-8")


def replace(path, old, new):
    text = path.read_text(encoding="utf-8")
    assert old in text, f"{path}: {old!r} not found"
    path.write_text(text.replace(old, new, 1), encoding="utf-8")


def readme_row_uses(path, layer, uses):
    text = path.read_text(encoding="utf-8")
    row = re.compile(r"^(\| `" + layer + r"/` \|.*\| )[^|]*( \|)$", re.M)
    assert row.search(text), f"{path}: no row for {layer}/"
    path.write_text(row.sub(lambda m: m.group(1) + uses + m.group(2), text, count=1), encoding="utf-8")


def private_layout_header(copy):
    (copy / PRIVATE_LAYOUT_HEADER).write_text("#pragma once\n", encoding="utf-8")


# name, the file that the check must name, and the change.
CASES = [
    ("quotes_from_include", "src/files/held_folder.cpp",
     lambda c: add_line(c / "src/files/held_folder.cpp", '#include "vk_common_utility/layout/layout.h"')),
    ("angle_brackets_from_include", "include/vk_common_utility/text/console.h",
     lambda c: add_line(c / "include/vk_common_utility/text/console.h", "#include <vk_common_utility/process/process.h>")),
    ("spaced_directive", "src/signals/sleep.cpp",
     lambda c: add_line(c / "src/signals/sleep.cpp", '  #  include   "vk_common_utility/text/text.h"')),
    ("relative_to_a_header", "include/vk_common_utility/files/files.h",
     lambda c: add_line(c / "include/vk_common_utility/files/files.h", '#include "../layout/package_layout.h"')),
    ("relative_to_a_header_in_angle_brackets", "include/vk_common_utility/files/files.h",
     lambda c: add_line(c / "include/vk_common_utility/files/files.h",
                        "#include <vk_common_utility/files/../layout/package_layout.h>")),
    ("from_src_in_quotes", "src/files/rename.cpp",
     lambda c: (private_layout_header(c), add_line(c / "src/files/rename.cpp", '#include "layout/moves_inside.h"'))),
    ("relative_within_src", "src/signals/sleep.cpp",
     lambda c: (private_layout_header(c), add_line(c / "src/signals/sleep.cpp", '#include "../layout/moves_inside.h"'))),
    ("from_src_in_angle_brackets", "src/text/text.cpp",
     lambda c: (private_layout_header(c), add_line(c / "src/text/text.cpp", "#include <layout/moves_inside.h>"))),
    ("process_uses_layout", "src/process/sha256.cpp",
     lambda c: add_line(c / "src/process/sha256.cpp", '#include "vk_common_utility/layout/layout.h"')),
    # The cycle that a check reading the allowed layers from the main headers let pass.
    ("files_layout_cycle_with_its_header_edited", "src/files/held_folder.cpp",
     lambda c: (replace(c / "include/vk_common_utility/files/files.h", "Uses text, signals only.",
                        "Uses layout, text, signals."),
                add_line(c / "src/files/held_folder.cpp", '#include "vk_common_utility/layout/layout.h"'))),
    ("main_header_says_more", "include/vk_common_utility/text/text.h",
     lambda c: replace(c / "include/vk_common_utility/text/text.h", "Uses signals only.", "Uses files, signals.")),
    ("readme_says_more", "README.md",
     lambda c: readme_row_uses(c / "README.md", "text", "files, signals")),
    ("same_layer_without_its_folder", "src/files/remove_tree.cpp",
     lambda c: add_line(c / "src/files/remove_tree.cpp", '#include "mount_id.h"')),
    ("a_folder_that_is_no_layer", "src/extras",
     lambda c: ((c / "src/extras").mkdir(), (c / "src/extras/x.cpp").write_text("", encoding="utf-8"))),
]


def copy_of_the_utility(scratch):
    copy = scratch / "vk_common_utility"
    shutil.copytree(top / "include", copy / "include")
    shutil.copytree(top / "src", copy / "src")
    shutil.copy(readme, copy / "README.md")
    return copy


def run_check(copy):
    done = subprocess.run([sys.executable, str(check), str(copy), str(copy / "README.md")], capture_output=True,
                          text=True, check=False)
    return done.returncode, done.stdout + done.stderr


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="layer_includes_") as scratch:
        code, output = run_check(copy_of_the_utility(pathlib.Path(scratch) / "clean"))
        if code != 0:
            failures.append(f"the unchanged copy is refused:\n{output}")
        for name, named, change in CASES:
            copy = copy_of_the_utility(pathlib.Path(scratch) / name)
            change(copy)
            code, output = run_check(copy)
            if code != 1 or str(copy / named) not in output:
                failures.append(f"{name}: exit {code}, {named} not named:\n{output}")
    print("\n".join(failures) if failures else f"{len(CASES)} breaks of a layer, each refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
