#!/usr/bin/env python3
"""The README's map tells what each part links: its "Uses" column is held to
the target_link_libraries of the part's own targets, and each part may link
only parts above it in the table. A link added without its row, or a row
left after its link went, fails the test command here.

A target belongs to the row whose folder holds its CMakeLists, or a deeper
row's when that one holds most of its listed sources (window/CMakeLists.txt
builds window/win32/'s library); a folder named in a cell belongs to the row whose folder holds it
(`view/history/` is view/'s, `tests/kit/` is tests/'). The tests/ row is told
in words (each test links the part it tests) and is not checked; its targets
are still known, so that a part that links the test kit names tests/.
"""
import pathlib
import re
import sys

top = pathlib.Path(__file__).resolve().parent.parent
readme = (top / "README.md").read_text(encoding="utf-8")
unchecked_rows = {"tests/"}

# The map: the table under "## What is where" whose first header is Folder.
rows = []  # (folders of the row, set of folders its cell names)
section = readme.split("## What is where", 1)
if len(section) != 2:
    sys.exit("check-map: README.md has no \"What is where\" section")
in_table = False
for line in section[1].splitlines():
    if line.startswith("| Folder |"):
        in_table = True
        continue
    if not in_table:
        continue
    if not line.startswith("|"):
        if rows:
            break
        continue
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if set(cells[0]) <= set("-: "):
        continue
    if len(cells) != 3:
        sys.exit(f"check-map: a map row without three cells: {line}")
    folders = re.findall(r"`([a-z0-9_/]+/)`", cells[0])
    uses = set(re.findall(r"`([a-z0-9_/]+/)`", cells[2]))
    if not folders:
        sys.exit(f"check-map: a map row names no folder: {line}")
    rows.append((folders, uses))
if not rows:
    sys.exit("check-map: README.md's map has no rows")

order = {}  # folder -> its row's index
for index, (folders, _) in enumerate(rows):
    for folder in folders:
        order[folder] = index


def row_of(path):
    """The index of the row whose folder holds path (a folder ending in /),
    or None when no row does (the top's own targets, the version)."""
    best = None
    for folder, index in order.items():
        if path.startswith(folder) and (best is None or len(folder) > len(best[0])):
            best = (folder, index)
    return None if best is None else best[1]


def commands(text, name):
    """The argument lists of every call of a CMake command, comments out."""
    text = re.sub(r"#[^\n]*", "", text)
    for match in re.finditer(rf"\b{name}\s*\(([^)]*)\)", text, re.IGNORECASE):
        yield match.group(1).split()


keywords = {"STATIC", "SHARED", "OBJECT", "INTERFACE", "MODULE", "WIN32", "EXCLUDE_FROM_ALL",
            "PUBLIC", "PRIVATE", "ALIAS", "IMPORTED", "GLOBAL", "MACOSX_BUNDLE"}
targets = {}  # target name -> row index
links = {}  # target name -> the targets it links
for cmake in sorted(top.glob("**/CMakeLists.txt")):
    relative = cmake.parent.relative_to(top).as_posix()
    if relative.startswith("build") or "/build" in relative:
        continue
    base = "" if relative == "." else relative + "/"
    text = cmake.read_text(encoding="utf-8")
    for kind in ("add_library", "add_executable"):
        for args in commands(text, kind):
            if not args:
                continue
            sources = [a for a in args[1:] if a not in keywords and "$" not in a and "." in a]
            # The deepest row that holds more than half of its sources.
            place = row_of(base)
            for source in sources:
                index = row_of(base + source.rsplit("/", 1)[0] + "/" if "/" in source else base)
                held = sum(1 for s in sources if row_of(base + s) == index)
                if index is not None and 2 * held > len(sources):
                    place = index
            targets[args[0]] = place
    for args in commands(text, "target_link_libraries"):
        if args:
            links.setdefault(args[0], set()).update(a for a in args[1:] if a not in keywords)

used = {index: set() for index in range(len(rows))}
for target, libraries in links.items():
    index = targets.get(target)
    if index is None:
        continue
    for library in libraries:
        other = targets.get(library)
        if other is not None and other != index:
            used[index].add(other)

faults = 0
for index, (folders, uses) in enumerate(rows):
    name = ", ".join(folders)
    if any(folder in unchecked_rows for folder in folders):
        continue
    told = set()
    for folder in uses:
        other = row_of(folder)
        if other is None:
            print(f"check-map: the row of {name} names {folder}, which no row holds", file=sys.stderr)
            faults += 1
        elif other != index:
            told.add(other)
    for other in sorted(used[index] - told):
        print(f"check-map: {name} links {', '.join(rows[other][0])} but its \"Uses\" does not say so",
              file=sys.stderr)
        faults += 1
    for other in sorted(told - used[index]):
        print(f"check-map: {name} says it uses {', '.join(rows[other][0])} but links none of it",
              file=sys.stderr)
        faults += 1
    for other in sorted(used[index]):
        if other > index:
            print(f"check-map: {name} links {', '.join(rows[other][0])}, a part below it in the map",
                  file=sys.stderr)
            faults += 1
sys.exit(1 if faults else 0)
