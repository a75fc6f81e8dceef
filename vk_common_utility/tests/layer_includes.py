#!/usr/bin/env python3
"""Every module of the shared utility includes only its own layer and the layers that its layer's
main header says it uses ("Uses files, text, signals."), and every include names its folder."""
import pathlib
import re
import sys

top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
headers = top / "include" / "vk_common_utility"
layers = sorted(p.name for p in headers.iterdir() if p.is_dir())
include = re.compile(r'^\s*#\s*include\s+"(?:vk_common_utility/)?([^"]+)"', re.M)
faults = []


def main_header(layer):
    return headers / layer / f"{layer}.h"


def uses(layer):
    first = main_header(layer).read_text(encoding="utf-8").split("\n", 1)[0]
    said = re.search(r"Uses ([^.]*)\.", first)
    if not said:
        faults.append(f"{main_header(layer)}: its first line does not say what the layer uses")
        return set()
    return {name for name in re.findall(r"[a-z]+", said.group(1)) if name in layers}


allowed = {layer: uses(layer) | {layer} for layer in layers}
for place in (top / "src", headers):
    for path in sorted(place.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = path.relative_to(place)
        if len(relative.parts) < 2 or relative.parts[0] not in layers:
            faults.append(f"{path}: not in a layer's folder")
            continue
        layer = relative.parts[0]
        for name in include.findall(path.read_text(encoding="utf-8")):
            if "/" not in name:
                if any((place / other / name).exists() for other in layers):
                    faults.append(f"{path}: includes {name} without its layer's folder")
                continue
            folder = name.split("/", 1)[0]
            if folder not in layers:
                continue  # a header of another component or of the system
            if folder not in allowed[layer]:
                faults.append(f"{path}: the {layer} layer includes {name}, of the {folder} layer")
for layer in layers:
    if not main_header(layer).exists():
        faults.append(f"{main_header(layer)}: the layer has no main header")
print("\n".join(faults) if faults else f"layers {', '.join(layers)}: every include keeps to its layer")
sys.exit(1 if faults else 0)
