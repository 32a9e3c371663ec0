#!/usr/bin/env python3
"""Fails on an include that goes against the layers.

Every library of src/ puts all of src/ on the include path, so a header of a layer above, or of a
layer beside that the library does not link, would compile and often link too. This reads each
folder's links from its CMakeLists.txt (target_link_libraries of the library named after the
folder), follows them through the other folders, and lists every `#include "folder/..."` in
src/<folder>/ of a folder that is neither the folder itself nor linked by it.

    tools/check_layers.py [REPOSITORY]
"""

import pathlib
import re
import sys

LINK_CALL = re.compile(r"target_link_libraries\(\s*(\S+)([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^/"]+)/', re.M)
SUBFOLDER_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^/"]+)/([^/"]+)/', re.M)

# Libraries made of subfolders, each a layer of its own: the subfolders from the bottom up, those
# of one rank side by side (neither includes the other).
SUBFOLDER_RANKS = {
    "engine": [{"options"}, {"common"}, {"stages"}, {"lock", "smooth", "stack"}, {"run"}],
}


def direct_links(src):
    folders = {d.name for d in src.iterdir() if (d / "CMakeLists.txt").is_file()}
    links = {}
    for folder in folders:
        text = (src / folder / "CMakeLists.txt").read_text()
        used = set()
        for target, arguments in LINK_CALL.findall(text):
            if target == folder:
                used |= {word for word in arguments.split() if word in folders}
        links[folder] = used
    return links


def reachable(links, folder):
    seen, stack = set(), [folder]
    while stack:
        for below in links[stack.pop()]:
            if below not in seen:
                seen.add(below)
                stack.append(below)
    return seen


def subfolder_faults(src, root):
    faults = []
    for library, ranks in SUBFOLDER_RANKS.items():
        rank = {folder: r for r, group in enumerate(ranks) for folder in group}
        for source in sorted((src / library).rglob("*")):
            if source.suffix not in (".h", ".cpp", ".tpp") or source.parent == src / library:
                continue
            here = source.parent.name
            for included_library, folder in SUBFOLDER_INCLUDE.findall(source.read_text()):
                if included_library != library or folder == here:
                    continue
                if rank.get(folder, len(ranks)) >= rank.get(here, -1):
                    faults.append(f"{source.relative_to(root)}: includes {library}/{folder}/, "
                                  f"which is not below {library}/{here}/")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    src = root / "src"
    links = direct_links(src)
    faults = []
    for folder in sorted(links):
        allowed = reachable(links, folder) | {folder}
        for source in sorted((src / folder).rglob("*")):
            if source.suffix not in (".h", ".cpp", ".tpp"):
                continue
            for included in INCLUDE.findall(source.read_text()):
                if included in links and included not in allowed:
                    below = ", ".join(sorted(allowed - {folder})) or "nothing"
                    faults.append(f"{source.relative_to(root)}: includes {included}/, which "
                                  f"{folder} does not link (it links {below})")
    faults += subfolder_faults(src, root)
    for fault in faults:
        print(fault)
    print(f"layers: {len(links)} folders, {len(faults)} wrong-way includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
