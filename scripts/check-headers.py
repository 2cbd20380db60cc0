#!/usr/bin/env python3
"""Fails when a header does not compile on its own.

Usage: scripts/check-headers.py --build DIR [--root SRC] [-j N] [HEADER...]
  --build DIR: a built tree; its compile_commands.json gives each header the
    options of a source of the same top folder of the root (the one that sees
    the most folders), unity build or not.
  --root SRC: the headers' tree (default: the repository's src).
  -j N: compilers at once (default 2).
  HEADER...: only these (paths under the root); default every header.

A unity build compiles a header after others of its batch, which may declare
what it forgot: only a header compiled alone shows that. Each is only parsed
(-fsyntax-only), against the build's precompiled header where it has one
(make build's tree): a fraction of a second for most, 2 to 5 s without.
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def syntax_only(args, header):
    """The compile command of a source, turned into a parse of `header` alone."""
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-MD", "-MMD"):
            continue
        # The build's precompiled header stays: what every file of the build
        # gets first (the standard library, Qt's core, QCoro's task) is no
        # fault of a header's, and a parse against it takes a fraction.
        out.append(arg)
    return out + ["-fsyntax-only", "-x", "c++", header]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", "src"))
    parser.add_argument("-j", type=int, default=2)
    parser.add_argument("headers", nargs="*")
    options = parser.parse_args()
    root = os.path.realpath(options.root)

    with open(os.path.join(options.build, "compile_commands.json")) as f:
        entries = json.load(f)
    # Each top folder's widest view: the command with the most include
    # folders among its sources (a unity batch stands for its sources). More
    # folders to look in hide no missing declaration.
    by_top = {}
    fallback = None
    build = os.path.realpath(options.build)

    def keep(top, command):
        width = sum(1 for arg in command[1] if arg.startswith(("-I", "-isystem")))
        if top not in by_top or width > by_top[top][0]:
            by_top[top] = (width, command)

    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if "_autogen" in path or not path.endswith((".cpp", ".cxx")):
            continue
        command = (entry["directory"], arguments(entry))
        if path.startswith(build + os.sep):
            parts = os.path.relpath(path, build).split(os.sep)
            if len(parts) > 2 and parts[0] == "src":
                keep(parts[1], command)
        elif path.startswith(root + os.sep):
            keep(os.path.relpath(path, root).split(os.sep)[0], command)
        if fallback is None:
            fallback = command
    if fallback is None:
        print("check-headers: no compile commands in " + options.build, file=sys.stderr)
        return 2

    headers = []
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".h"):
                headers.append(os.path.join(folder, name))
    headers.sort()
    if options.headers:
        wanted = {os.path.realpath(h) for h in options.headers}
        headers = [h for h in headers if os.path.realpath(h) in wanted]

    def check(header):
        top = os.path.relpath(header, root).split(os.sep)[0]
        directory, args = by_top[top][1] if top in by_top else fallback
        run = subprocess.run(syntax_only(args, header), cwd=directory, capture_output=True,
                             text=True, timeout=600)
        return header, run.returncode, run.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.j)) as pool:
        for header, status, said in pool.map(check, headers):
            if status != 0:
                failed += 1
                first = [line for line in said.splitlines() if "error" in line][:3]
                print("check-headers: %s does not compile alone:" % os.path.relpath(header, root))
                for line in first:
                    print("  " + line)
    if failed:
        print("check-headers: failed (%d of %d headers)" % (failed, len(headers)))
        return 1
    print("check-headers: %d headers compile alone" % len(headers))
    return 0


if __name__ == "__main__":
    sys.exit(main())
