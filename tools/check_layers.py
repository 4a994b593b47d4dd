#!/usr/bin/env python3
"""Checks the include graph of the source tree against its layers.

    check_layers.py SOURCE_DIR

The modules are the folders of the module list in SOURCE_DIR/CMakeLists.txt, lowest first,
with `platform` standing for the folders of the list in platform/CMakeLists.txt. A file
belongs to the module of the longest folder that holds it. The rules:

- A module includes only itself and modules before it in the list, so the folders form no
  loop.
- A module's public headers are the one named after its folder (engine/engine.h,
  platform/gfx/gfx.h) and those its qv_module call names in PUBLIC_HEADERS; every other
  header is private to the folder. Only the folder's own files, its tests (tests/<name>/)
  and its benchmarks (bench/<name>/) include a private header, <name> being the folder's
  last part (gfx for platform/gfx).
- A folder of code that is in no module is reported: the list must name every module.

Prints each finding and exits 1 when there is one, else prints a summary and exits 0.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# The module list: `foreach(module a b c)` in the top file, `set(QV_PLATFORM_MODULES a b c)`
# in platform/CMakeLists.txt.
MODULE_LIST = re.compile(r"(?:foreach\s*\(\s*module|set\s*\(\s*QV_PLATFORM_MODULES)\s+([^)]*)\)", re.MULTILINE)
SOURCE_ENDINGS = (".cpp", ".h", ".cc", ".hpp")
PUBLIC_LIST = re.compile(r"qv_module\s*\([^)]*PUBLIC_HEADERS\s+([^)]*)\)", re.MULTILINE)
# Test and benchmark folders named after what they measure rather than after a module; tests/ui
# and bench/ui belong to the window shell (the desktop layer below it has only its public header there);
# bench/support holds the photo face that the face benchmarks wear, made from the figures' own parts.
OWNER_ALIASES = {"bench/cutout": "vision", "bench/live": "media", "tests/ui": "ui", "bench/ui": "ui",
                 "bench/support": "figures"}
# Test files that check another module's private state on purpose, with the modules they reach:
# the option-table test sees each value where the engine reads it, a fuzz target calls the
# parser it fuzzes and the clip fuzz target holds the video readers to one thread; the panels' tests below (and the teleprompter's window test) open the
# shell's offscreen main or mini window (the web player's tests to close it), run its timers
# or read where its paint put things.
TEST_REACHES = {
    "tests/app/option_table_test.cpp": ["engine"],
    "tests/fuzz/point_script_fuzz.cpp": ["engine"],
    "tests/fuzz/clip_fuzz.cpp": ["platform/video"],
    "tests/panels/faces_operations_test.cpp": ["ui"],
    "tests/panels/main_window_fixture.h": ["ui"],
    "tests/panels/faces_desktop_test.cpp": ["ui"],
    "tests/panels/program_desktop_test.cpp": ["ui"],
    "tests/panels/downloads_window_test.cpp": ["ui"],
    "tests/panels/side_tabs_test.cpp": ["ui"],
    "tests/panels/shell_panels_test.cpp": ["ui"],
    "tests/panels/controls_column_test.cpp": ["ui"],
    "tests/panels/window_picker_test.cpp": ["ui"],
    "tests/panels/adjust_editor_test.cpp": ["ui"],
    "tests/panels/ui_self_test_test.cpp": ["ui"],
    "tests/prompter/prompter_window_test.cpp": ["ui"],
    "tests/panels/link_player_test.cpp": ["ui"],
}


def module_list(root):
    def read(path):
        with open(path) as f:
            match = MODULE_LIST.search(f.read())
        if not match:
            raise SystemExit("check_layers: no module list in %s" % path)
        return match.group(1).split()

    modules = []
    for name in read(os.path.join(root, "CMakeLists.txt")):
        if name == "platform":
            modules += ["platform/" + sub for sub in read(os.path.join(root, "platform", "CMakeLists.txt"))]
        else:
            modules.append(name)
    return modules


def owner(path, modules):
    """The module a path inside the tree belongs to, or None."""
    best = None
    for module in modules:
        if path == module or path.startswith(module + "/"):
            if best is None or len(module) > len(best):
                best = module
    return best


def public_headers(root, module):
    headers = ["%s/%s.h" % (module, module.split("/")[-1])]
    try:
        with open(os.path.join(root, module, "CMakeLists.txt")) as f:
            listed = PUBLIC_LIST.search(f.read())
    except OSError:
        listed = None
    if listed:
        headers += ["%s/%s" % (module, name) for name in listed.group(1).split()]
    return headers


def test_owner(path, modules):
    """For a file under tests/ or bench/, the module whose private headers it may use."""
    parts = path.split("/")
    if len(parts) < 3:
        return None
    folder = "/".join(parts[:2])
    if folder in OWNER_ALIASES:
        return OWNER_ALIASES[folder]
    for module in modules:
        if module.split("/")[-1] == parts[1]:
            return module
    return None


def sources(root, top):
    for folder, subfolders, files in os.walk(os.path.join(root, top)):
        subfolders[:] = sorted(s for s in subfolders if not s.startswith(".") and s != "build")
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.relpath(os.path.join(folder, name), root)


def main():
    if len(sys.argv) != 2:
        print("usage: check_layers.py SOURCE_DIR", file=sys.stderr)
        return 2
    root = os.path.abspath(sys.argv[1])
    modules = module_list(root)
    rank = {module: i for i, module in enumerate(modules)}
    public = {module: public_headers(root, module) for module in modules}
    findings = []
    checked = 0
    tops = sorted(t for t in os.listdir(root) if os.path.isdir(os.path.join(root, t)) and not t.startswith("."))
    for top in tops:
        if top.startswith("build") or top == "cmake":  # build, build-sanitize, build-fuzz
            continue
        for path in sources(root, top):
            checked += 1
            with open(os.path.join(root, path), errors="replace") as f:
                includes = INCLUDE.findall(f.read())
            in_tests = top in ("tests", "bench")
            mine = test_owner(path, modules) if in_tests else owner(path, modules)
            if not in_tests and mine is None:
                findings.append("%s: in no module of the CMake module list" % path)
                continue
            for header in includes:
                theirs = owner(header, modules)
                if theirs is None or theirs == mine or theirs in TEST_REACHES.get(path, []):
                    continue
                if not in_tests and rank[theirs] > rank[mine]:
                    findings.append("%s: %s includes %s, a module above it" % (path, mine, header))
                if header not in public[theirs]:
                    findings.append("%s: includes %s, private to %s (public: %s)"
                                    % (path, header, theirs, ", ".join(public[theirs])))
    for finding in findings:
        print(finding)
    if findings:
        print("layers: %d finding(s) in %d files" % (len(findings), checked))
        return 1
    print("layers: %d files of %d modules keep the module order and the public headers" % (checked, len(modules)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
