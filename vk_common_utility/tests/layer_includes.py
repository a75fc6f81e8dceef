#!/usr/bin/env python3
"""Every module of the shared utility includes only its own layer and the layers that its layer
may use, however the include is written: in quotes or in angle brackets, from include/ or src/
("vk_common_utility/layout/x.h", "layout/x.h"), or relative to the including file
("../layout/x.h"). Each include is found where the compiler finds it, and the layer is the
folder of what it finds.

Which layer may use which is kept here, not read from the headers that a change would edit;
each layer's main header ("Uses files, text, signals.") and the README's table of the layers
must say the same. An include of the utility is written by its path from include/ or src/, so
that its layer shows in its text.

Usage: layer_includes.py [component folder] [README]"""
import os
import pathlib
import re
import sys

# From the top: what each layer may use besides itself.
LAYERS = {
    "process": {"files", "text", "signals"},
    "layout": {"files", "text", "signals"},
    "files": {"text", "signals"},
    "text": {"signals"},
    "signals": set(),
}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include\b[ \t]*(.*)$', re.M)
NAMED = re.compile(r'([<"])([^>"]+)[>"]')
README_ROW = re.compile(r"^\|\s*`([a-z]+)/`\s*\|[^|]*\|\s*([^|]*?)\s*\|\s*$", re.M)


def listed(names, none):
    return ", ".join(layer for layer in LAYERS if layer in names) or none


def layer_names(text):
    return {name for name in re.findall(r"[a-z]+", text) if name in LAYERS}


class Check:
    def __init__(self, top, readme):
        self.top = top
        self.readme = readme
        self.headers = top / "include" / "vk_common_utility"
        self.sources = top / "src"
        # Where the compiler looks after the including file's own folder: the component's
        # public and private include folders.
        self.search = [top / "include", top / "src"]
        self.faults = []

    def fault(self, text):
        self.faults.append(text)

    def layer_of(self, path):
        """The layer folder that `path` lies in, or None when it lies outside the utility."""
        for root in (self.headers, self.sources):
            try:
                relative = path.relative_to(root)
            except ValueError:
                continue
            return relative.parts[0] if len(relative.parts) > 1 else ""
        return None

    def found(self, including, bracket, name):
        """What the compiler takes for the include: the first file that exists, or None."""
        places = ([including.parent] if bracket == '"' else []) + self.search
        for place in places:
            candidate = pathlib.Path(os.path.normpath(place / name))
            if candidate.is_file():
                return candidate
        return None

    def written_from_a_root(self, target, name):
        for root in self.search:
            try:
                if target.relative_to(root).as_posix() == name:
                    return True
            except ValueError:
                continue
        return False

    def file(self, path):
        layer = self.layer_of(path)
        if not layer or layer not in LAYERS:
            self.fault(f"{path}: not in a layer's folder")
            return
        for directive in INCLUDE.findall(path.read_text(encoding="utf-8")):
            named = NAMED.match(directive.strip())
            if not named:
                self.fault(f"{path}: an include that names no file: #include {directive.strip()}")
                continue
            bracket, name = named.groups()
            target = self.found(path, bracket, name)
            if target is None:
                continue  # a header of another component, a library or the system
            folder = self.layer_of(target)
            if folder is None:
                continue  # another component's
            if folder not in LAYERS:
                self.fault(f"{path}: includes {name}, which is in no layer's folder")
                continue
            if folder != layer and folder not in LAYERS[layer]:
                self.fault(f"{path}: the {layer} layer includes {name}, of the {folder} layer")
            if not self.written_from_a_root(target, name):
                self.fault(f"{path}: includes {name}, not by its path from include/ or src/")

    def main_headers(self):
        for layer, uses in LAYERS.items():
            header = self.headers / layer / f"{layer}.h"
            if not header.is_file():
                self.fault(f"{header}: the layer has no main header")
                continue
            first = header.read_text(encoding="utf-8").split("\n", 1)[0]
            said = re.search(r"Uses ([^.]*)\.", first)
            if not said:
                self.fault(f"{header}: its first line does not say what the layer uses")
            elif layer_names(said.group(1)) != uses:
                self.fault(f"{header}: its first line says the layer uses {said.group(1)}; it uses "
                           f"{listed(uses, 'no other layer')}")

    def readme_table(self):
        if not self.readme.is_file():
            self.fault(f"{self.readme}: not found")
            return
        rows = {name: layer_names(uses) for name, uses in README_ROW.findall(self.readme.read_text(encoding="utf-8"))
                if name in LAYERS}
        for layer, uses in LAYERS.items():
            if layer not in rows:
                self.fault(f"{self.readme}: the table of the layers has no row for {layer}/")
            elif rows[layer] != uses:
                self.fault(f"{self.readme}: the row of {layer}/ says it may use {listed(rows[layer], 'nothing')}; "
                           f"it may use {listed(uses, 'nothing')}")

    def run(self):
        for root in (self.sources, self.headers):
            folders = {p.name for p in root.iterdir() if p.is_dir()}
            for extra in sorted(folders - set(LAYERS)):
                self.fault(f"{root / extra}: a folder that is no layer")
            for path in sorted(root.rglob("*")):
                if path.suffix in (".h", ".cpp") and path.is_file():
                    self.file(path)
        self.main_headers()
        self.readme_table()
        return self.faults


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1]).resolve()
    readme = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else top.parent / "README.md"
    faults = Check(top, readme).run()
    print("\n".join(faults) if faults else f"layers {', '.join(LAYERS)}: every include keeps to its layer")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
