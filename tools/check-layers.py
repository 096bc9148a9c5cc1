#!/usr/bin/env python3
"""Fails when a folder includes a header of a folder above it.

The order is the VARNEL_FOLDERS list of the top CMakeLists.txt: each folder
may include the ones listed before it and itself, never one listed after.
Tests may also use the fake camera of tools/fakecam, the loopback camera
that serves the tests of every folder, and the in-process server of
server/service (its fixture tests/InProcessServer.h and the MainForm it
builds), which the tests of the server's lower folders drive end to end.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
cmake = (root / "CMakeLists.txt").read_text()
listed = re.search(r"set\(VARNEL_FOLDERS\s+(.*?)\)", cmake, re.S)
if not listed:
    sys.exit("check-layers: no VARNEL_FOLDERS list in CMakeLists.txt")
folders = listed.group(1).split()
rank = {folder: i for i, folder in enumerate(folders)}


def folder_of(path):
    """The listed folder that holds path (the longest match), or None."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


TEST_TOOLS = ("tools/fakecam/", "server/service/tests/InProcessServer.h", "server/service/MainForm.h")

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
failures = []
for folder in folders:
    base = root / folder
    if not base.is_dir():
        continue
    for source in sorted(base.rglob("*")):
        if source.suffix not in (".h", ".hpp", ".cpp", ".cc", ".c") or not source.is_file():
            continue
        relative = source.relative_to(root).as_posix()
        owner = folder_of(relative)
        if owner != folder:
            continue  # a nested listed folder checks its own files
        text = source.read_text(errors="replace")
        for match in include.finditer(text):
            target = folder_of(match.group(1))
            if target is None or target == owner:
                continue
            if "/tests/" in relative and match.group(1).startswith(TEST_TOOLS):
                continue
            if rank[target] > rank[owner]:
                line = text.count("\n", 0, match.start()) + 1
                failures.append(f"{relative}:{line}: {owner} includes {match.group(1)} of the higher folder {target}")

for failure in failures:
    print(failure)
if failures:
    print(f"check-layers: {len(failures)} include(s) against the order of VARNEL_FOLDERS")
    sys.exit(1)
print("check-layers: ok")
