#!/usr/bin/env python3
"""Judges the includes between the source folders by the files each object's
compiler opened, so no spelling of a path walks round the rules.

scripts/check-layers.sh calls this with its rules. The files an object opened
come from the build's dependency records (`ninja -t deps`), or, for a tree of
samples that has no build, from the compiler's .d files written here. Each
include line of the files the object opened is followed to the file it
reaches (path resolved, links followed): that line is judged by where it
lands. A file the object opened that no include line explains (a spelling
this reader cannot follow) is judged by the preprocessor's own record of who
opened it. A forced include (-include, a precompiled header) is an include
line before the source's first; a file of the tree reached through a header
outside it is judged as the source's include through that header.

Every folder's include graph, a source and its header one unit, has no loop
(each include closing one is named); scripts/layer_symbols.py then judges
what each library links by the same rules.

`--units FOLDER` prints instead the include graph of one folder: units,
links, and the links that close a loop between units.
"""

import argparse
import fnmatch
import functools
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the scripts in the source tree
import layer_symbols  # noqa: E402

SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".c")


@functools.lru_cache(maxsize=None)
def real(path):
    return os.path.realpath(path)


@functools.lru_cache(maxsize=None)
def is_file(path):
    return os.path.isfile(path)


@functools.lru_cache(maxsize=None)
def entries(folder):
    """The names in a folder, read once: most places on an include path hold
    few of the names looked for there."""
    try:
        return frozenset(os.listdir(folder))
    except OSError:
        return frozenset()


def under(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


class Object:
    def __init__(self, name, source, quote_dirs, dirs, forced, opened, command, path=None):
        self.name = name
        self.source = source
        self.quote_dirs = quote_dirs
        self.dirs = dirs
        self.forced = forced
        self.opened = opened
        self.command = command
        self.path = path  # the object file, for the symbol check
        self.key = (tuple(quote_dirs), tuple(dirs))


def parse_command(argv, cwd):
    """Include directories, forced includes and the output of one compile."""
    quote_dirs, dirs, forced, output = [], [], [], None
    i = 0
    while i < len(argv):
        arg = argv[i]
        for flag, into in (("-iquote", quote_dirs), ("-I", dirs), ("-isystem", dirs),
                           ("-idirafter", dirs), ("-include", forced)):
            if arg == flag and i + 1 < len(argv):
                into.append(os.path.join(cwd, argv[i + 1]))
                i += 1
                break
            if arg.startswith(flag) and len(arg) > len(flag) and flag != "-include":
                into.append(os.path.join(cwd, arg[len(flag):]))
                break
        else:
            if arg == "-o" and i + 1 < len(argv):
                output = argv[i + 1]
                i += 1
        i += 1
    return quote_dirs, dirs, forced, output


def build_objects(build):
    """Every object of the build with its compile line and what it opened."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    deps_text = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True,
                               text=True, check=True).stdout
    opened, current = {}, None
    for line in deps_text.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            name, _, state = line.partition(": ")
            current = None if "VALID" not in state or "STALE" in state else name
            if current is not None:
                opened[current] = []
        elif current is not None:
            opened[current].append(real(os.path.join(build, line.strip())))
    objects = []
    for entry in commands:
        cwd = entry["directory"]
        # Paths on the compile lines hold no blanks: the words are enough to
        # find them; the whole line is split as a shell would only to rerun it.
        command = entry.get("command")
        argv = entry["arguments"] if command is None else command.split()
        quote_dirs, dirs, forced, output = parse_command(argv, cwd)
        if command is not None:
            argv = command
        if output is None or output not in opened:
            continue
        objects.append(Object(output, os.path.join(cwd, entry["file"]), quote_dirs, dirs, forced,
                              opened[output], (argv, cwd), os.path.join(cwd, output)))
    return objects


def read_layers(path):
    """The folders from the bottom up: one a line, # starts a comment."""
    with open(path) as f:
        return [w for line in f for w in line.split("#", 1)[0].split()]


UNITY_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


@functools.lru_cache(maxsize=None)
def unity_sources(path):
    try:
        text = open(path, errors="replace").read()
    except OSError:
        return ()
    return tuple(real(n) for n in UNITY_INCLUDE.findall(text) if os.path.isabs(n))


def sources_of(obj, root):
    """The files of the tree an object compiles: its source, or the sources a
    unity batch includes."""
    source = real(obj.source)
    if under(source, root):
        return [source]
    return [f for f in unity_sources(source) if under(f, root)]


def read_make_deps(path):
    text = open(path).read().replace("\\\n", " ")
    _, _, rest = text.partition(":")
    names = re.findall(r"(?:\\ |[^\s])+", rest)
    return [real(n.replace("\\ ", " ")) for n in names]


def compiled_objects(root, extra_dirs, outside_dirs, forced, scratch):
    """For a tree of samples: each source compiled here into scratch, its .d
    file read. forced: (pattern, header) pairs, a header given by -include to
    the sources whose path under root matches the pattern (as a per-file or
    per-target option, or a precompiled header, would)."""
    compiler = os.environ.get("CXX", "c++")
    dirs = [root] + extra_dirs
    objects = []
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            source = os.path.join(folder, name)
            rel = os.path.relpath(source, root)
            own = [os.path.abspath(h) for pattern, h in forced if fnmatch.fnmatch(rel, pattern)]
            deps = os.path.join(scratch, "%d.d" % len(objects))
            output = os.path.join(scratch, "%d.o" % len(objects))
            argv = [compiler, "-std=c++20", "-x", "c++", "-c", "-g", "-o", output, "-MD", "-MF",
                    deps] + ["-I" + d for d in dirs] + ["-isystem" + d for d in outside_dirs]
            for header in own:
                argv += ["-include", header]
            argv.append(source)
            done = subprocess.run(argv, capture_output=True, text=True)
            if done.returncode != 0:
                sys.stderr.write("check-layers: cannot compile %s:\n%s" % (source, done.stderr))
                sys.exit(2)
            objects.append(Object(rel, source, [], list(dirs) + list(outside_dirs), own,
                                  read_make_deps(deps), (argv, os.getcwd()), output))
    return objects


NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def logical_lines(text):
    """The file's lines that may hold a directive, comments blanked (a comment
    over lines keeps its line breaks) and backslash-newlines joined, each with
    the number of the line it begins on."""

    def blank(m):
        token = m.group(0)
        if token.startswith("//"):
            return " "
        if token.startswith("/*"):
            return " " + "\n" * token.count("\n")
        return token

    if "/" in text:
        text = NOISE.sub(blank, text)
    out, pending, start = [], [], 0
    for number, line in enumerate(text.split("\n"), 1):
        if not pending:
            start = number
        if line.endswith("\\"):
            pending.append(line[:-1])
            continue
        pending.append(line)
        joined = "".join(pending)
        pending = []
        if "#" in joined:
            out.append((start, joined))
    if pending:
        out.append((start, "".join(pending)))
    return out


DIRECTIVE = re.compile(r"^\s*#\s*(include|include_next|import)\b\s*(.*?)\s*$")
DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)\s+(.*?)\s*$")
SPELLED = re.compile(r'^("([^"]*)"|<([^>]*)>)')


class Include:
    def __init__(self, line, text, name, quoted):
        self.line, self.text, self.name, self.quoted = line, text, name, quoted


class Reader:
    def __init__(self):
        self.cache = {}

    def includes(self, path):
        """The include lines of a file; a name it cannot read is kept as None."""
        key = real(path)
        if key not in self.cache:
            try:
                text = open(key, errors="replace").read()
            except OSError:
                text = ""
            lines = logical_lines(text)
            defines = {}
            for _, body in lines:
                m = DEFINE.match(body)
                if m:
                    defines[m.group(1)] = m.group(2)
            found = []
            for number, body in lines:
                m = DIRECTIVE.match(body)
                if not m:
                    continue
                spelled, seen = m.group(2), set()
                while not SPELLED.match(spelled) and spelled in defines and spelled not in seen:
                    seen.add(spelled)
                    spelled = defines[spelled]
                s = SPELLED.match(spelled)
                text = "#include " + m.group(2)
                if s is None:
                    found.append(Include(number, text, None, True))
                else:
                    quoted = s.group(2) is not None
                    found.append(Include(number, text, s.group(2) if quoted else s.group(3), quoted))
            self.cache[key] = found
        return self.cache[key]


def resolve(opened_as, include, obj):
    """The path the compiler finds for an include line, or None (a system header)."""
    name = include.name
    if os.path.isabs(name):
        return name if os.path.isfile(name) else None
    places = ([os.path.dirname(opened_as)] + obj.quote_dirs if include.quoted else []) + obj.dirs
    first = name.split("/", 1)[0]
    for place in places:
        if first not in (".", "..") and first not in entries(place):
            continue
        candidate = os.path.normpath(os.path.join(place, name))
        if is_file(candidate):
            return candidate
    return None


class Judge:
    def __init__(self, args):
        self.root = real(args.root)
        self.project = [real(p) for p in [os.path.dirname(self.root)] + args.scan]
        self.layers = args.layers.split()
        if args.layers_file:
            self.layers = read_layers(args.layers_file)
        self.rules = []
        for rule in args.rule:
            folders, _, forbidden = rule.partition(":")
            self.rules.append((folders.split(), [f.strip("/") for f in forbidden.split()]))
        self.host_words = re.compile(args.host_words, re.I) if args.host_words else None
        self.face = None
        self.names_host = {}
        self.reader = Reader()
        self.failures = []
        self.said = set()
        self.edge_cache = {}
        self.outside_cache = {}
        self.checked = set()

    @functools.lru_cache(maxsize=None)
    def rel(self, path):
        path = real(path)
        return os.path.relpath(path, self.root) if under(path, self.root) else path

    def folder(self, path):
        rel = self.rel(path)
        return rel.split("/")[0] if not os.path.isabs(rel) and "/" in rel else None

    @functools.lru_cache(maxsize=None)
    def scanned(self, path):
        return any(under(real(path), p) for p in self.project)

    def fail(self, where, folder, why, what):
        message = "check-layers: %s: src/%s may not include %s: %s" % (where, folder, why, what)
        if message not in self.said:
            self.said.add(message)
            self.failures.append(message)

    def host_of(self, path):
        rel = self.rel(path)
        parts = rel.split("/")
        if len(parts) >= 3 and parts[0] == "terminals":
            return parts[1]
        return None

    def shared_names_host(self, path):
        if self.host_words is None:
            return False
        key = real(path)
        if key not in self.names_host:
            try:
                self.names_host[key] = bool(self.host_words.search(open(key, errors="replace").read()))
            except OSError:
                self.names_host[key] = False
        return self.names_host[key]

    def edges(self, opened_as, obj):
        """(include, path found) for each include line of a file that lands on a
        file; an include whose name cannot be read comes with None."""
        key = (opened_as, obj.key)
        if key not in self.edge_cache:
            found = []
            for include in self.reader.includes(opened_as):
                if include.name is None:
                    found.append((include, None))
                    continue
                path = resolve(opened_as, include, obj)
                if path is not None:
                    found.append((include, path))
            self.edge_cache[key] = found
        return self.edge_cache[key]

    def reached_through(self, found, obj, seen):
        """The files of the source tree an include lands on, passing through
        files outside it (a generated header) to what they include in turn."""
        key = real(found)
        if key in seen:
            return
        seen.add(key)
        if under(key, self.root) or not self.scanned(key):
            if under(key, self.root):
                yield found, []
            return
        for include, inner in self.edges(found, obj):
            if inner is None:
                continue
            for target, chain in self.reached_through(inner, obj, seen):
                yield target, ["%s:%d" % (self.rel(found), include.line)] + chain

    def judge_file(self, opened_as, obj):
        source = real(opened_as)
        key = (opened_as, obj.key)
        if key in self.checked:
            return
        self.checked.add(key)
        folder = self.folder(source)
        if folder is None or folder not in self.layers:
            return
        where_file = self.rel(source)
        for include, found in self.edges(opened_as, obj):
            where = "%s:%d" % (where_file, include.line)
            if found is None:
                self.fail(where, folder, "by a name the check cannot read", include.text)
                continue
            for target, chain in self.reached_through(found, obj, set()):
                self.judge_edge(where, folder, source, target, chain, include)
        host = self.host_of(source)
        if host is not None:
            self.judge_host(where_file, host, opened_as, obj)
        elif folder == "terminals" and os.path.basename(source) != "terminal_hosts.cpp":
            for include, found in self.edges(opened_as, obj):
                if found is not None and self.host_of(found) is not None:
                    self.fail("%s:%d" % (where_file, include.line), folder,
                              "a host's folder, which only the table includes",
                              self.landed(found, [], include))

    def landed(self, target, chain, include):
        what = self.rel(target)
        if chain:
            what += " through " + ", ".join(chain)
        return "%s (%s)" % (what, include.text)

    def judge_edge(self, where, folder, source, target, chain, include):
        to = self.folder(target)
        if to is None or to == folder:
            return
        if to in self.layers and self.layers.index(to) > self.layers.index(folder):
            self.fail(where, folder, '"%s/..."' % to, self.landed(target, chain, include))
            return
        for folders, forbidden in self.rules:
            if folder in folders and to in forbidden:
                self.fail(where, folder, '"%s/..."' % to, self.landed(target, chain, include))
                return
        # The windows and the launcher see below them only what the face
        # carries (the launcher sees the windows too).
        windows = ("ui", "launcher")
        if self.face is not None and folder in windows and to not in windows and \
                real(target) not in self.face:
            self.fail(where, folder, "a lower folder's file but through the agent's face",
                      self.landed(target, chain, include))

    def judge_host(self, where_file, host, opened_as, obj):
        """A host reaches, at any depth through the shared files, neither the
        table, nor another host, nor a shared file that names a host."""
        for include, found in self.edges(opened_as, obj):
            if found is None:
                continue
            where = "%s:%d" % (where_file, include.line)
            stack, seen = [(found, [])], set()
            while stack:
                path, chain = stack.pop()
                key = real(path)
                if key in seen:
                    continue
                seen.add(key)
                if self.folder(key) != "terminals":
                    continue
                other = self.host_of(key)
                if other == host:
                    continue
                name = os.path.basename(key)
                why = None
                if other is not None:
                    why = "another host's folder"
                elif name == "terminal_hosts.h":
                    why = "the table of hosts"
                elif self.shared_names_host(key):
                    why = "a shared file that names a host"
                if why is not None:
                    if chain:  # a direct include is the spelling check's to name
                        self.fail(where, "terminals", why, self.landed(key, chain, include))
                    elif not include.text.split(None, 1)[1].startswith('"terminals/'):
                        self.fail(where, "terminals", why, self.landed(key, chain, include))
                    continue
                for _, inner in self.edges(path, obj):
                    if inner is not None:
                        stack.append((inner, chain + [self.rel(key)]))

    def judge_forced(self, obj):
        """A forced include (-include on the compile line, a precompiled
        header) is an include line before the source's first: the edge from
        the folder of each source the object compiles is judged."""
        for header in obj.forced:
            include = Include(1, "-include %s on its compile line" % self.rel(header), None, True)
            for source in sources_of(obj, self.root):
                folder = self.folder(source)
                if folder is None or folder not in self.layers:
                    continue
                where = "%s:1" % self.rel(source)
                for target, chain in self.reached_through(header, obj, set()):
                    self.judge_edge(where, folder, source, target, chain, include)

    def reaches_project(self, path, obj):
        """Whether a file outside the tree and the scanned folders includes a
        file of the tree: only a name under a folder of the layers (or an
        absolute path) can reach one from there."""
        key = (real(path), obj.key)
        if key not in self.outside_cache:
            hit = False
            for include in self.reader.includes(path):
                name = include.name
                if name is None:
                    continue
                if not (os.path.isabs(name) or name.split("/", 1)[0] in self.layers):
                    continue
                found = resolve(path, include, obj)
                if found is not None and under(real(found), self.root):
                    hit = True
                    break
            self.outside_cache[key] = hit
        return self.outside_cache[key]

    def run(self, objects):
        for obj in objects:
            self.judge_forced(obj)
            reached, stack = set(), [f for f in obj.forced] + [obj.source]
            while stack:
                path = stack.pop()
                key = real(path)
                if key in reached or not os.path.isfile(key):
                    continue
                reached.add(key)
                if not self.scanned(key):
                    continue
                if under(key, self.root):
                    self.judge_file(path, obj)
                for _, found in self.edges(path, obj):
                    if found is not None:
                        stack.append(found)
            unexplained = [f for f in obj.opened if under(f, self.root) and f not in reached]
            outside = any(not self.scanned(f) and self.reaches_project(f, obj) for f in obj.opened)
            if unexplained or outside:
                self.explain(obj, unexplained)

    def explain(self, obj, unexplained):
        """Files the object opened by a spelling no include line above leads to:
        the preprocessor's line markers name who opened them and where."""
        argv, cwd = obj.command
        if isinstance(argv, str):
            argv = shlex.split(argv)
        keep, skip = [], False
        for arg in argv:
            if skip:
                skip = False
                continue
            if arg in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
                continue
            if arg in ("-c", "-MD", "-MMD") or arg.startswith("-Werror"):
                continue
            keep.append(arg)
        done = subprocess.run(keep + ["-E", "-o", "-"], cwd=cwd, capture_output=True, text=True)
        wanted, found = set(unexplained), set()
        files, lines = [], []
        marker = re.compile(r'^# (\d+) "((?:[^"\\]|\\.)*)"((?: \d)*)$')
        for text in done.stdout.splitlines():
            m = marker.match(text)
            if m is None:
                if lines:
                    lines[-1] += 1
                continue
            number, name, flags = int(m.group(1)), m.group(2), m.group(3).split()
            path = real(os.path.join(cwd, name.replace('\\"', '"').replace("\\\\", "\\")))
            if "1" in flags:
                if under(path, self.root) and files and not under(files[-1], self.root) and \
                        not self.scanned(files[-1]):
                    # Through a header outside the tree: the edge from the
                    # innermost file of the tree that led there.
                    found.add(path)
                    inner = [k for k, f in enumerate(files) if under(f, self.root)]
                    if inner:
                        k = inner[-1]
                        folder = self.folder(files[k])
                        if folder is not None and folder in self.layers:
                            chain = [self.rel(f) for f in files[k + 1:]]
                            self.judge_opened(files[k], lines[k], folder, path, chain)
                elif path in wanted and path not in found and files:
                    found.add(path)
                    includer = files[-1]
                    folder = self.folder(includer)
                    readable = any(f is not None and real(f) == path
                                   for _, f in self.edges(includer, obj))
                    if readable:
                        # A line it can read, in a file reached through a
                        # header outside the tree: judged as any other.
                        self.judge_file(includer, obj)
                    elif folder is not None and folder in self.layers:
                        self.judge_opened(includer, lines[-1], folder, path)
                files.append(path)
                lines.append(number)
            elif "2" in flags:
                if files:
                    files.pop()
                    lines.pop()
                if lines:
                    lines[-1] = number
            elif files:
                files[-1], lines[-1] = path, number
            else:
                files.append(path)
                lines.append(number)
        for path in sorted(set(unexplained) - found):
            self.failures.append(
                "check-layers: %s opened %s by an include the check cannot follow "
                "(the including file and line are not known)" % (obj.name, self.rel(path)))

    def judge_opened(self, includer, line, folder, target, chain=None):
        if chain:
            include = Include(line, "through a header outside the tree", None, True)
        else:
            include = Include(line, "an include the check cannot read", None, True)
        before = len(self.failures)
        self.judge_edge("%s:%d" % (self.rel(includer), line), folder, includer, target, chain or [],
                        include)
        # Through a header outside the tree the edge is judged by the rules
        # alone; a name no line shows is refused when nothing else refused it.
        if not chain and len(self.failures) == before:
            self.fail("%s:%d" % (self.rel(includer), line), folder, "by a name the check cannot read",
                      self.rel(target))


def units(folder, objects, reader, below, hosts):
    """The include graph of one folder, a source and its header one unit;
    with hosts, its subfolders are hosts below the unit `below` (the table)."""
    folder = real(folder)
    name = os.path.basename(folder)
    root = os.path.dirname(folder)

    def unit(path):
        rel = os.path.relpath(path, folder)
        return os.path.splitext(rel)[0]

    files = set()
    for obj in objects:
        files.update(f for f in obj.opened if under(f, folder))
    for base, _, names in os.walk(folder):
        for entry in names:
            if entry.endswith((".h", ".cpp", ".inc")):
                files.add(real(os.path.join(base, entry)))
    graph, lines = {}, {}
    for path in files:
        graph.setdefault(unit(path), set())
    probe = Object("", "", [], [root], [], [], None)
    for path in sorted(files):
        for include in reader.includes(path):
            if include.name is None:
                continue
            found = resolve(path, include, probe)
            if found is not None and under(real(found), folder):
                to = unit(real(found))
                if to != unit(path):
                    graph[unit(path)].add(to)
                    lines.setdefault((unit(path), to), []).append(
                        "%s:%d" % (os.path.relpath(path, root), include.line))
    # Strongly connected sets: a link inside one closes a loop.
    index, low, stack, on, sets, counter = {}, {}, [], set(), [], [0]

    def connect(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                connect(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = set()
            while True:
                w = stack.pop()
                on.discard(w)
                group.add(w)
                if w == v:
                    break
            sets.append(group)

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            connect(v)
    owner = {v: i for i, group in enumerate(sets) for v in group}
    links = [(a, b) for a in sorted(graph) for b in sorted(graph[a])]
    looping = [(a, b) for a, b in links if owner[a] == owner[b]]
    # Host folders sit below the table: a unit of a host folder that reaches
    # the table (or a host reached from outside but the table) goes upward.
    upward = []
    for a, b in links if hosts else []:
        a_host, b_host = "/" in a, "/" in b
        if a_host and not b_host and b == below:
            upward.append((a, b))
        elif a_host and b_host and a.split("/")[0] != b.split("/")[0]:
            upward.append((a, b))
        elif not a_host and b_host and a != below:
            upward.append((a, b))
    summary = "units %d, links %d, links closing a loop %d" % (len(graph), len(links), len(looping))
    if hosts:
        summary += ", host links out of place %d" % len(upward)
    # Each link named by the include lines that make it.
    problems = ["%s: %s/%s -> %s/%s: a link between units that closes a loop" %
                (where, name, a, name, b) for a, b in looping for where in lines[(a, b)]]
    problems += ["%s: %s/%s -> %s/%s: a host's unit and the rest linked past the table" %
                 (where, name, a, name, b) for a, b in upward for where in lines[(a, b)]]
    return summary, problems


def pairs(values, what):
    out = []
    for value in values:
        left, sep, right = value.partition(":")
        if not sep:
            sys.stderr.write("check-layers: %s wants A:B, not %s\n" % (what, value))
            sys.exit(2)
        out.append((left, right))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--layers", default="")
    parser.add_argument("--layers-file", help="the folders from the bottom up, one a line")
    parser.add_argument("--rule", action="append", default=[])
    parser.add_argument("--host-words", default="")
    parser.add_argument("--build")
    parser.add_argument("--compile", action="store_true")
    parser.add_argument("--face", help="the folder of the agent's face (default: the build's)")
    parser.add_argument("-I", dest="dirs", action="append", default=[])
    parser.add_argument("-isystem", dest="outside", action="append", default=[],
                        help="--compile: an include folder outside the tree, not read")
    parser.add_argument("--forced", action="append", default=[],
                        help="--compile: PATTERN:HEADER, -include HEADER for the matching sources")
    parser.add_argument("--link-into", action="append", default=[],
                        help="--compile: FOLDER:PATTERN, the matching sources' objects are linked "
                        "into FOLDER's library too (as an OBJECT library linked there)")
    parser.add_argument("--scan", action="append", default=[],
                        help="a folder of generated files to read as well")
    parser.add_argument("--units", help="print the include graph of this folder instead")
    args = parser.parse_args()
    scratch = tempfile.TemporaryDirectory()
    if args.build:
        objects = build_objects(args.build)
        if not objects:
            sys.stderr.write("check-layers: no dependency records in %s: build it first\n" % args.build)
            return 1
        args.scan.append(args.build)
        face = args.face or os.path.join(args.build, "include", "app_face")
    else:
        objects = compiled_objects(args.root, [os.path.abspath(d) for d in args.dirs],
                                   [os.path.abspath(d) for d in args.outside],
                                   pairs(args.forced, "--forced"), scratch.name)
        args.scan.extend(args.dirs)
        face = args.face
    if args.units:
        summary, problems = units(args.units, objects, Reader(), "terminal_hosts",
                                  os.path.basename(os.path.normpath(args.units)) == "terminals")
        print(summary)
        for line in problems:
            print(line)
        return 1 if problems else 0
    judge = Judge(args)
    if face is not None and os.path.isdir(face):
        judge.face = set()
        for base, _, names in os.walk(face, followlinks=True):
            judge.face.update(real(os.path.join(base, n)) for n in names)
    judge.run(objects)
    # In every folder, a source and its header one unit: no loop between
    # units; inside terminals the hosts stand below the table.
    for folder in judge.layers:
        path = os.path.join(args.root, folder)
        if os.path.isdir(path):
            _, problems = units(path, objects, judge.reader, "terminal_hosts", folder == "terminals")
            judge.failures += ["check-layers: " + line for line in problems]
    # What each library links, by the same rules.
    symbols = layer_symbols.Symbols(judge, lambda obj: sources_of(obj, judge.root), args.build,
                                    pairs(args.link_into, "--link-into"))
    judge.failures += symbols.check(objects)
    for line in sorted(judge.failures):
        sys.stderr.write(line + "\n")
    return 1 if judge.failures else 0


if __name__ == "__main__":
    sys.exit(main())
