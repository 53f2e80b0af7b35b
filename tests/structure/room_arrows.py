#!/usr/bin/env python3
"""The rooms of the tree and the arrows allowed between them.

Each room is a folder and a library. A file may include a header of its own
room, of a room that its room's row below names, and nothing else of the
tree; the shipping libraries link along the same arrows and no others. The
data flows one way: the file layer at the bottom, then the records, then the
front ends, then the programs. docs/DEVELOPING.md's Layout section names
every room with the rooms it uses, and is checked against this table.

    room_arrows.py check SOURCE_DIR CMAKE SCRATCH_DIR
        Prints each breach and exits 1 when there is one.
    room_arrows.py catch SOURCE_DIR CMAKE SCRATCH_DIR
        The negative controls: on a copy of the tree, every forbidden arrow
        added on its own, as an include and as a link, must be reported.
"""

import os
import re
import shutil
import subprocess
import sys

# room: (its libraries, the rooms it may use). Only the public headers of
# screen/ (screen/include/) may be used from outside it.
ROOMS = {
    "version":         ({"velmora_version"}, set()),
    "dos_files":       ({"velmora_dos_files"}, set()),
    "config_record":   ({"velmora_config_record"}, {"dos_files"}),
    "player_data":     ({"velmora_player_data"}, {"dos_files"}),
    "screen":          ({"velmora_screen"}, {"dos_files"}),
    "config_forms":    ({"velmora_config_forms"}, {"config_record", "screen", "dos_files", "version"}),
    "config_settings": ({"velmora_config_settings"}, {"config_record", "dos_files"}),
    "player_exports":  ({"velmora_player_exports"}, {"player_data", "dos_files"}),
    "player_listing":  ({"velmora_player_listing"}, {"player_data", "screen", "dos_files"}),
    "program":         ({"velmora_program"}, {"screen", "dos_files"}),
    "velmcfg":         ({"velmora_velmcfg_run", "velmcfg"},
                        {"config_forms", "config_settings", "config_record", "screen", "program", "dos_files",
                         "version"}),
    "velmlist":        ({"velmora_velmlist_options", "velmlist"},
                        {"player_listing", "player_exports", "player_data", "screen", "program", "dos_files",
                         "version"}),
}

# What a room's tests may use beyond the room's own arrows: the test helpers
# always, and for a cross-check, the room whose rules a test holds it to.
TEST_EXTRA = {
    # The settings text is held to the forms' own rules, screen for screen.
    "config_settings": {"config_forms", "screen"},
}
TEST_SUPPORT = "tests/support"

# The listing side uses only the console of screen/, none of its widgets.
CONSOLE_ONLY = {"player_listing", "program", "velmlist"}
CONSOLE_HEADERS = {"screen/include/console.h", "screen/include/system_console.h"}

# Libraries from outside the tree that a room may link.
OUTSIDE = {"nlohmann_json::nlohmann_json", "dl", "tinfo"}

GENERATED = {"velmora_version.h": "version"}

INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]', re.M)
SOURCE = re.compile(r"\.(cpp|h)$")


def room_of(path):
    """The room that a path relative to the tree lies in, or None."""
    top = path.split("/", 1)[0]
    return top if top in ROOMS else None


def sources(tree):
    for room in ROOMS:
        for folder, _, names in os.walk(os.path.join(tree, room)):
            for name in sorted(names):
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(folder, name), tree)


def header_index(tree):
    """Every header path of the tree by its file name."""
    index = {}
    for folder, dirs, names in os.walk(tree):
        dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
        for name in names:
            if name.endswith(".h"):
                rel = os.path.relpath(os.path.join(folder, name), tree)
                index.setdefault(name, []).append(rel)
    return index


def resolve(tree, index, including, name):
    """The tree's headers that an include of name from including may mean:
    the including file's own folder first, as the compiler looks, then every
    header of that path anywhere in the tree."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if os.path.isfile(os.path.join(tree, beside)):
        return [beside]
    if name in GENERATED:
        return [GENERATED[name] + "/" + name]
    return [p for p in index.get(os.path.basename(name), []) if p == name or p.endswith("/" + name)]


def include_breaches(tree):
    index = header_index(tree)
    found = []
    for path in sources(tree):
        room = room_of(path)
        is_test = path.endswith("_test.cpp")
        allowed = ROOMS[room][1] | {room}
        if is_test:
            allowed |= TEST_EXTRA.get(room, set())
        with open(os.path.join(tree, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            spelled = match.group(1) + match.group(2) + ('"' if match.group(1) == '"' else ">")
            for header in resolve(tree, index, path, match.group(2)):
                target = room_of(header)
                if header.startswith(TEST_SUPPORT + "/"):
                    if not is_test:
                        found.append(f"{path}: includes {spelled} from {TEST_SUPPORT}/, which only tests may use")
                    continue
                if target is None:
                    found.append(f"{path}: includes {spelled} from {os.path.dirname(header)}/, which is no room")
                elif target not in allowed:
                    found.append(f"{path}: includes {spelled} from {target}/, which {room}/ may not use")
                elif target == "screen" and room != "screen" and not header.startswith("screen/include/"):
                    found.append(f"{path}: includes {spelled}, a part inside screen/")
                elif target == "screen" and room in CONSOLE_ONLY and header not in CONSOLE_HEADERS:
                    found.append(f"{path}: includes {spelled}, which is more of screen/ than the console")
    return found


def link_breaches(tree, cmake, scratch):
    """The link graph of what ships, from a configure of its own with the
    tests left out."""
    build = os.path.join(scratch, "links")
    shutil.rmtree(build, ignore_errors=True)
    os.makedirs(build)
    dot = os.path.join(build, "links.dot")
    configure = subprocess.run([cmake, "-S", tree, "-B", build, "-DVELMORA_TESTS=OFF", f"--graphviz={dot}"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if configure.returncode != 0:
        return [configure.stdout, "the link graph could not be made"]
    with open(dot, encoding="utf-8") as f:
        edges = re.findall(r"// (\S+) -> (\S+)$", f.read(), re.M)
    library_room = {lib: room for room, (libs, _) in ROOMS.items() for lib in libs}
    found = []
    for lib in sorted({lib for libs, _ in ROOMS.values() for lib in libs}):
        if not any(lib in edge for edge in edges) and lib not in ("velmora_version",):
            found.append(f"{lib}: not in the link graph")
    for source, target in edges:
        room = library_room.get(source)
        if room is None:
            continue
        target_room = library_room.get(target)
        if target_room is None:
            if target not in OUTSIDE and not target.startswith("-"):
                found.append(f"{source}: links {target}, which is no room's library")
        elif target_room != room and target_room not in ROOMS[room][1]:
            found.append(f"{source}: links {target}, which {room}/ may not use")
    return found


def layout_breaches(tree):
    """docs/DEVELOPING.md's Layout section: one line a room, ending in the
    rooms it uses, as "Uses `a/`, `b/`." or "Uses nothing."."""
    path = os.path.join(tree, "docs/DEVELOPING.md")
    if not os.path.isfile(path):
        return ["docs/DEVELOPING.md: missing"]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        return ["docs/DEVELOPING.md: no Layout section"]
    said = {}
    for line in section.group(1).splitlines():
        m = re.match(r"^- `([a-z_]+)/`: .*?Uses (nothing|.+?)\.\s*$", line)
        if m:
            said[m.group(1)] = set() if m.group(2) == "nothing" else set(re.findall(r"`([a-z_]+)/`", m.group(2)))
    found = []
    for room, (_, uses) in ROOMS.items():
        if room not in said:
            found.append(f"docs/DEVELOPING.md: the Layout names no room {room}/")
        elif said[room] != uses:
            found.append(f"docs/DEVELOPING.md: {room}/ uses {sorted(uses)}, the Layout says {sorted(said[room])}")
    for room in said:
        if room not in ROOMS:
            found.append(f"docs/DEVELOPING.md: the Layout names {room}/, which is no room")
    return found


def check(tree, cmake, scratch, links=True, layout=True):
    found = include_breaches(tree)
    if links:
        found += link_breaches(tree, cmake, scratch)
    if layout:
        found += layout_breaches(tree)
    return found


def copy_tree(source, into):
    shutil.rmtree(into, ignore_errors=True)
    ignore = shutil.ignore_patterns(".git", "build*", "corpus", "*.png")
    shutil.copytree(source, into, ignore=ignore, symlinks=True)


def a_header_of(tree, room):
    """A header that the room offers to the rooms allowed to use it."""
    folder = os.path.join(tree, room, "include") if room == "screen" else os.path.join(tree, room)
    if room == "version":
        return "velmora_version.h"
    return sorted(n for n in os.listdir(folder) if n.endswith(".h"))[0]


def a_source_of(tree, room, test=False):
    names = sorted(n for n in os.listdir(os.path.join(tree, room))
                   if n.endswith(".cpp") and n.endswith("_test.cpp") == test)
    return os.path.join(tree, room, names[0]) if names else None


def catch(source, cmake, scratch):
    tree = os.path.join(scratch, "tree")
    copy_tree(source, tree)
    missed = []
    if check(tree, cmake, scratch, links=False, layout=False):
        return ["the copy of the tree is not clean to begin with"]

    def planted(path, line, expect):
        with open(path, encoding="utf-8") as f:
            kept = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(line + "\n" + kept)
        try:
            found = check(tree, cmake, scratch, links=False, layout=False)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(kept)
        if not any(expect in breach for breach in found):
            missed.append(f"{os.path.relpath(path, tree)}: {line!r} was not reported ({found})")

    tries = 0
    for room, (_, uses) in ROOMS.items():
        at = a_source_of(tree, room)
        if at is None:
            continue
        for other in ROOMS:
            if other == room or other in uses:
                continue
            tries += 1
            planted(at, f'#include "{a_header_of(tree, other)}"', f"which {room}/ may not use")
    # A part inside screen/, a test helper in shipping code, and a test that
    # reaches past its room's arrows.
    planted(a_source_of(tree, "player_listing"), '#include "terminal_renderer.h"', "a part inside screen/")
    planted(a_source_of(tree, "config_record"), '#include "temp_dir.h"', "which only tests may use")
    planted(a_source_of(tree, "player_listing"), '#include "pick_list.h"', "more of screen/ than the console")
    planted(a_source_of(tree, "player_data", test=True), '#include "config_record.h"', "which player_data/ may not use")
    planted(a_source_of(tree, "dos_files"), '#include "../config_forms/main_menu.h"', "which dos_files/ may not use")
    tries += 5

    # A link against the arrows, and a Layout line that says another thing.
    with open(os.path.join(tree, "player_data/CMakeLists.txt"), "a", encoding="utf-8") as f:
        f.write("target_link_libraries(velmora_player_data PUBLIC velmora_config_record)\n")
    layout = os.path.join(tree, "docs/DEVELOPING.md")
    with open(layout, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"^(- `player_exports/`: .*Uses )(.+)\.$", r"\1`screen/`.", text, count=1, flags=re.M)
    with open(layout, "w", encoding="utf-8") as f:
        f.write(text)
    found = check(tree, cmake, scratch)
    if not any("velmora_player_data: links velmora_config_record" in b for b in found):
        missed.append(f"the planted link was not reported ({found})")
    if not any("player_exports/ uses" in b for b in found):
        missed.append(f"the Layout line that disagrees was not reported ({found})")
    print(f"{tries} planted includes, a planted link and a wrong Layout line")
    return missed


def main():
    mode, tree, cmake, scratch = sys.argv[1:5]
    os.makedirs(scratch, exist_ok=True)
    if mode == "check":
        found = check(os.path.abspath(tree), cmake, scratch)
        for breach in found:
            print(breach)
        if found:
            print(f"{len(found)} breach(es) of the room boundaries")
            return 1
        print("room boundaries kept")
        return 0
    missed = catch(os.path.abspath(tree), cmake, scratch)
    for miss in missed:
        print(miss)
    if missed:
        return 1
    print("every breach reported")
    return 0


if __name__ == "__main__":
    sys.exit(main())
