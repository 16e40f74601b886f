#!/usr/bin/env python3
"""Builds master.ap, the first-run installer, from the default talker tree.

Every folder of the tree becomes a [MAKE_DIR] line and every file an
[OPEN_FILE] followed by one "> " line per line of the file; the installer
writes those lines back with CR LF ends. Files whose names begin with "." only
keep empty folders in the repository and are not installed.

The installer drops an argument shorter than two characters, so a content
line of exactly one character cannot be written: such lines are refused, as
are bytes outside printable ASCII.

Usage: build-master-ap.py [-s SOURCE] [-o OUTPUT]
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def script_path(relative):
    return relative.replace("/", "\\")


def collect(source):
    folders, files = [], []
    for root, dirs, names in os.walk(source):
        dirs.sort()
        rel = os.path.relpath(root, source)
        if rel != ".":
            folders.append(rel.replace(os.sep, "/"))
        for name in sorted(names):
            if not name.startswith("."):
                files.append(os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/"))
    # The settings file first, then the folders' files by name.
    return folders, sorted(files, key=lambda path: ("/" in path, path))


def content_lines(source, relative, problems):
    with open(os.path.join(source, relative), "rb") as f:
        data = f.read()
    text = data.replace(b"\r\n", b"\n")
    lines = text.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    out = []
    for number, line in enumerate(lines, 1):
        where = "%s:%d" % (relative, number)
        if any(b < 32 and b != 9 or b > 126 for b in line):
            problems.append(where + ": only printable ASCII (and tabs) can be installed")
        elif len(line) == 1:
            problems.append(where + ": a line of one character cannot be installed")
        out.append(line.decode("ascii", "replace"))
    return out


def build(source):
    folders, files = collect(source)
    problems = []
    out = [
        "! Fenmarrow first-run installer, made by tools/build-master-ap.py from data/default.",
        "[NAME Fenmarrow Talker]",
        "[SET_MSG Creating folders]",
    ]
    out += ["[MAKE_DIR %s]" % script_path(folder) for folder in folders]
    area = None
    for relative in files:
        top = relative.split("/")[0] if "/" in relative else "settings"
        if top != area:
            area = top
            out.append("[SET_MSG Installing %s]" % area)
        out.append("[OPEN_FILE %s]" % script_path(relative))
        out += ["> " + line for line in content_lines(source, relative, problems)]
    out.append("[SET_MSG Fenmarrow is installed]")
    return out, problems


def main():
    parser = argparse.ArgumentParser(description="Build master.ap from the default talker.")
    parser.add_argument("-s", "--source", default=os.path.join(REPO, "data", "default"))
    parser.add_argument("-o", "--output", default=os.path.join(REPO, "master.ap"))
    args = parser.parse_args()

    if not os.path.isdir(args.source):
        sys.exit("no such folder: " + args.source)
    lines, problems = build(args.source)
    if problems:
        for problem in problems:
            print(problem, file=sys.stderr)
        sys.exit(1)
    with open(args.output, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("ascii"))


if __name__ == "__main__":
    main()
