#!/usr/bin/env python3
"""Runs clang's thread-safety analysis over the sources of some module folders.

    check_thread_safety.py BUILD_DIR FOLDER...

Each source of the folders is compiled as the build compiles it (its line in
BUILD_DIR/compile_commands.json), but by clang++ with -fsyntax-only -Wthread-safety, and
any thread-safety warning is an error: a GUARDED_BY field touched without its lock, a
REQUIRES function called without it, an EXCLUDES function (a whole-picture copy) called
with it held. Exits 0 when all pass, 1 on a finding, 77 when clang++ is missing outside CI
(ctest then counts the test as skipped); in CI a missing clang++ is a failure.
"""
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys

SKIP = 77


def clang_command(entry, clang):
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = [clang]
    skip_next = False
    for word in words[1:]:
        if skip_next:
            skip_next = False
            continue
        if word == "-o":
            skip_next = True
            continue
        if word == "-c":
            continue
        out.append(word)
    out += ["-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety", "-Wno-unknown-warning-option"]
    return out


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    build, folders = sys.argv[1], sys.argv[2:]
    clang = shutil.which("clang++")
    if not clang:
        message = "thread-safety check: clang++ is missing (the Debian package clang; ./qv installs it)"
        print(message, file=sys.stderr)
        return 1 if os.environ.get("CI") == "true" else SKIP
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    source_root = os.path.dirname(os.path.abspath(__file__ + "/.."))
    wanted = [os.path.join(source_root, folder) + os.sep for folder in folders]
    chosen = [e for e in entries if any(os.path.abspath(e["file"]).startswith(w) for w in wanted)]
    if not chosen:
        print("thread-safety check: no sources of %s in the compile commands" % ", ".join(folders), file=sys.stderr)
        return 1

    def check(entry):
        run = subprocess.run(clang_command(entry, clang), cwd=entry["directory"], capture_output=True, text=True)
        return entry["file"], run.returncode, run.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for name, code, errors in pool.map(check, chosen):
            if code != 0:
                failed += 1
                print("%s:\n%s" % (os.path.relpath(name, source_root), errors), file=sys.stderr)
    print("thread-safety check: %d of %d sources pass" % (len(chosen) - failed, len(chosen)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
