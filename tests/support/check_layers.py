#!/usr/bin/env python3
"""Checks that the source folders depend on each other inward only, and that
the build links exactly what the code includes.

    check_layers.py SRC_DIR LINK_GRAPH [BINARY ...]

Every #include "folder/..." in src/<folder>/ must name a folder of the same
layer or of a layer below it; window folders do not include each other
(what two windows share lives in ui/).

LINK_GRAPH is the file the build writes (src/CMakeLists.txt): each of the
program's targets with its sources, its links and the links it passes on.
A target links a layer's library exactly when one of its files includes that
layer (its own folder aside): no link that no file needs, no include that
only works because the library came in through another one. A library links
a layer PUBLIC exactly when one of its headers includes it.

Each BINARY (built from the GUI-free layers only) must not need Qt Widgets or
Qt Gui.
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


def library(layer: str) -> str:
    return f"norvik_{layer}"


def layers_included(file: pathlib.Path) -> set:
    return {t for t in INCLUDE.findall(file.read_text(encoding="utf-8")) if t in ALLOWED}


def inward_faults(src: pathlib.Path) -> list:
    faults = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in ALLOWED:
            faults.append(f"{folder.name}/: a folder that no layer names (add it to tests/support/check_layers.py)")
            continue
        allowed = ALLOWED[folder.name] | {folder.name}
        for file in sorted(folder.rglob("*")):
            if file.suffix not in (".h", ".cpp"):
                continue
            for target in sorted(layers_included(file)):
                if target not in allowed:
                    faults.append(f"{file.relative_to(src)} includes {target}/: outward from {folder.name}/")
    return faults


def read_link_graph(path: pathlib.Path) -> dict:
    """{target: {"type", "folder", "sources", "links", "passed"}} as the build wrote it."""
    targets = {}
    current = None
    for line in path.read_text(encoding="utf-8").splitlines():
        key, _, value = line.partition("\t")
        if key == "target":
            name, _, kind = value.partition("\t")
            current = targets[name] = {"type": kind}
        elif current is not None:
            current[key] = [] if value.endswith("-NOTFOUND") or not value else value.split(";")
    return targets


def link_faults(src: pathlib.Path, graph: dict) -> list:
    faults = []
    layer_libraries = {library(layer): layer for layer in ALLOWED}
    claimed = set()
    for name, target in sorted(graph.items()):
        own = layer_libraries.get(name)
        folder = pathlib.Path(target["folder"][0])
        files = [(folder / s).resolve() for s in target["sources"]]
        claimed.update(files)
        # What its files include, and which file first needs each layer.
        needs, header_needs = {}, set()
        for file in files:
            if file.suffix not in (".h", ".cpp") or not file.exists():
                continue
            for layer in layers_included(file) - {own}:
                needs.setdefault(layer, file.relative_to(src))
                if file.suffix == ".h":
                    header_needs.add(layer)
        # What it links, and what of that it passes on.
        links = {layer_libraries[l] for l in target["links"] if l in layer_libraries}
        passed = {layer_libraries[l] for l in target["passed"] if l in layer_libraries}
        for layer in sorted(needs.keys() - links):
            faults.append(f"{needs[layer]} includes {layer}/ but {name} does not link {library(layer)}")
        for layer in sorted(links - needs.keys()):
            faults.append(f"{name} links {library(layer)} but none of its files includes {layer}/")
        if target["type"] != "STATIC_LIBRARY":
            continue
        for layer in sorted((links & header_needs) - passed):
            faults.append(f"{name} links {library(layer)} PRIVATE but one of its headers includes {layer}/ (PUBLIC)")
        for layer in sorted((links & passed) - header_needs):
            faults.append(f"{name} links {library(layer)} PUBLIC but only its .cpp files include {layer}/ (PRIVATE)")
    # A file that no target builds escapes the comparison.
    for file in sorted(src.rglob("*")):
        if file.suffix in (".h", ".cpp") and file.parent.name in ALLOWED and file.resolve() not in claimed:
            faults.append(f"{file.relative_to(src)} is in no target of the link graph")
    return faults


def main() -> int:
    src = pathlib.Path(sys.argv[1]).resolve()
    faults = inward_faults(src)
    faults += link_faults(src, read_link_graph(pathlib.Path(sys.argv[2])))
    for binary in sys.argv[3:]:
        needed = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
        for lib in ("libQt6Widgets", "libQt6Gui"):
            if lib in needed:
                faults.append(f"{binary} (GUI-free layers only) needs {lib}")
    for f in faults:
        print(f)
    if not faults:
        print("layers: every dependency points inward, and each target links exactly the layers it includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
