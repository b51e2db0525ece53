#!/usr/bin/env python3
"""Checks that the source folders depend on each other inward only.

    check_layers.py SRC_DIR [BINARY ...]

Every #include "folder/..." in src/<folder>/ must name a folder of the same
layer or of a layer below it; window folders do not include each other
(what two windows share lives in ui/). Each BINARY (built from the GUI-free
layers only) must not need Qt Widgets or Qt Gui.
"""
import pathlib
import re
import subprocess
import sys

# Each folder and the folders it may include besides itself.
GUI_FREE = {
    "core": set(),
    "store": {"core"},
    "mail": {"core", "store"},
}
WINDOW_KIT = {"ui": {"core", "store", "mail"}}
WINDOWS = ["settings", "reader", "compose", "reply", "addressbook", "emoticons"]
ALLOWED = dict(GUI_FREE)
ALLOWED.update(WINDOW_KIT)
for w in WINDOWS:
    ALLOWED[w] = {"core", "store", "mail", "ui"}
ALLOWED["app"] = {"core", "store", "mail", "ui", *WINDOWS}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/', re.M)


def main() -> int:
    src = pathlib.Path(sys.argv[1])
    faults = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in ALLOWED:
            faults.append(f"{folder.name}/: a folder that no layer names (add it to tests/support/check_layers.py)")
            continue
        allowed = ALLOWED[folder.name] | {folder.name}
        for file in sorted(folder.rglob("*")):
            if file.suffix not in (".h", ".cpp"):
                continue
            for target in INCLUDE.findall(file.read_text(encoding="utf-8")):
                if target in ALLOWED and target not in allowed:
                    faults.append(f"{file.relative_to(src)} includes {target}/: outward from {folder.name}/")
    for binary in sys.argv[2:]:
        needed = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
        for lib in ("libQt6Widgets", "libQt6Gui"):
            if lib in needed:
                faults.append(f"{binary} (GUI-free layers only) needs {lib}")
    for f in faults:
        print(f)
    if not faults:
        print("layers: every dependency points inward")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
