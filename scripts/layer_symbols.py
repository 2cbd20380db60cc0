"""The layer rule on what the program links: each library's undefined symbols
may be resolved only by the libraries of its own folder or below it, by the
same rules as the includes (the rules' forbidden folders, the windows' face).
A re-declared function or a forward-declared class of a folder above links
without an include line to judge; its symbol does not.

The objects come from scripts/include_records.py (the build's compile lines,
or the samples it compiled). A library is each static archive the build
makes in src/<folder>/ (its members read from build.ninja, so an OBJECT
library linked into it counts as its own), or for the samples each folder.
An object belongs to the highest folder of the files it compiles (a unity
batch included them); an object of a higher folder in a lower folder's
library is refused as such.
"""

import os
import re
import subprocess

# nm's letters for a symbol an object defines for others: the global ones
# (weak included); "U" is a strong undefined one, "w"/"v" weak undefined ones
# that need no definition.
DEFINED = set("ABCDGIRSTVWui")
WINDOWS = ("ui", "launcher")


def run_nm(paths, *options):
    """nm's portable lines for each object, in chunks: (object, symbol, type, rest)."""
    out = []
    for i in range(0, len(paths), 200):
        done = subprocess.run(["nm", "-A", "-P", "--no-sort", *options, *paths[i:i + 200]],
                              capture_output=True, text=True)
        for line in done.stdout.splitlines():
            head, sep, tail = line.partition(": ")
            if not sep:
                continue
            words = tail.split(None, 2)
            if len(words) < 2:
                continue
            out.append((head, words[0], words[1], tail))
    return out


def archive_members(build):
    """{archive path: [object paths]} of the static archives build.ninja makes,
    paths relative to the build folder."""
    members = {}
    path = os.path.join(build, "build.ninja")
    with open(path) as f:
        for line in f:
            if not line.startswith("build ") or "STATIC_LIBRARY_LINKER" not in line:
                continue
            text = line[len("build "):].rstrip("\n").replace("$:", "\0")
            output, _, rest = text.partition(": ")
            words = rest.split()
            inputs = []
            for word in words[1:]:
                if word in ("|", "||"):
                    break
                inputs.append(os.path.normpath(word.replace("\0", ":")))
            members[os.path.normpath(output.replace("\0", ":"))] = inputs
    return members


def tree_path(path, root):
    """A source path from the debug records as a path under root: the records
    of a cached object may name the tree it was first built in."""
    if not path:
        return None
    path = os.path.normpath(path)
    if path.startswith(root + "/"):
        return path
    parts = path.split("/")
    for i in range(len(parts) - 1, -1, -1):
        if parts[i] == "src":
            candidate = os.path.join(root, *parts[i + 1:])
            if os.path.isfile(candidate):
                return candidate
    return None


ADDED = re.compile(r"^(?:vtable|VTT|typeinfo name|typeinfo|guard variable|construction vtable)"
                   r" for |^(?:non-virtual |virtual )?thunk to ")
MOC_NAMES = {"staticMetaObject", "metaObject", "qt_metacall", "qt_metacast", "qt_static_metacall"}


def name_words(name):
    """The names a demangled symbol is made of: its scopes and its own, with
    no arguments, template arguments, ABI tags or namespace."""
    name = ADDED.sub("", name)
    depth, out = 0, []
    for ch in name:
        if ch in "<(":
            depth += 1
        elif ch in ">)":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    text = re.sub(r"\[abi:[^\]]*\]", "", "".join(out))
    text = text.split(" const")[0].strip()
    words = []
    for part in text.split("::"):
        part = part.strip().lstrip("~")
        if not part or part == "vantle" or part.startswith("operator") or part in MOC_NAMES or \
                part.startswith("{") or part == "(anonymous namespace)":
            continue
        words.append(part)
    return words


def face_words(judge, root):
    """The words of the face's headers and of the files of the tree they
    include, at any depth."""
    from include_records import Object, resolve
    probe = Object("", "", [], [root], [], [], None)
    stack, seen, words = list(judge.face or ()), set(), set()
    while stack:
        path = os.path.realpath(stack.pop())
        if path in seen or not os.path.isfile(path):
            continue
        seen.add(path)
        try:
            words.update(re.findall(r"[A-Za-z_]\w*", open(path, errors="replace").read()))
        except OSError:
            continue
        for include in judge.reader.includes(path):
            if include.name is None:
                continue
            found = resolve(path, include, probe)
            if found is not None and real_under(found, root):
                stack.append(found)
    return words


class Symbols:
    def __init__(self, judge, sources_of, build=None, link_into=()):
        self.judge = judge
        self.sources_of = sources_of
        self.build = build
        self.link_into = link_into
        self.root = judge.root
        self.layers = judge.layers
        self.failures = []
        self.lines = {}
        self.defined_in = {}
        self.names = {}

    def index(self, folder):
        return self.layers.index(folder)

    def floor(self, obj):
        """The highest folder of the files an object compiles, or None: not
        the project's code (a test, a generated file outside src)."""
        folders = [self.judge.folder(s) for s in self.sources_of(obj)]
        folders = [f for f in folders if f in self.layers]
        if folders:
            return max(folders, key=self.index)
        if self.build is not None:
            rel = os.path.relpath(obj.path, self.build).split("/")
            if len(rel) > 2 and rel[0] == "src" and rel[1] in self.layers:
                return rel[1]
        return None

    def libraries(self, objects, floors):
        """{folder: [objects linked into its library]}."""
        libraries = {}
        if self.build is not None:
            by_path = {os.path.normpath(os.path.relpath(o.path, self.build)): o for o in objects}
            for archive, inputs in archive_members(self.build).items():
                parts = archive.split("/")
                if len(parts) < 3 or parts[0] != "src" or parts[1] not in self.layers:
                    continue
                members = [by_path[i] for i in inputs if i in by_path]
                libraries.setdefault(parts[1], []).extend(members)
        else:
            import fnmatch
            for obj in objects:
                if floors.get(id(obj)) is not None:
                    libraries.setdefault(floors[id(obj)], []).append(obj)
            for folder, pattern in self.link_into:
                libraries.setdefault(folder, []).extend(
                    o for o in objects if fnmatch.fnmatch(o.name, pattern))
        return libraries

    def where_defined(self, obj, symbol):
        """The file of the tree that defines a symbol in an object."""
        sources = self.sources_of(obj)
        if len(sources) == 1 and real_under(obj.source, self.root):
            return sources[0]
        if obj.path not in self.defined_in:
            found = {}
            for _, name, kind, rest in run_nm([obj.path], "-l", "--defined-only"):
                if kind in DEFINED and "\t" in rest:
                    found[name] = tree_path(rest.rsplit("\t", 1)[1].rsplit(":", 1)[0], self.root)
            self.defined_in[obj.path] = found
        return self.defined_in[obj.path].get(symbol)

    def where_used(self, obj, symbol):
        """file:line of the first use of an undefined symbol, from the
        object's debug records where it has them."""
        if obj.path not in self.lines:
            found = {}
            for _, name, kind, rest in run_nm([obj.path], "-l", "--undefined-only"):
                if "\t" not in rest or name in found:
                    continue
                place = rest.rsplit("\t", 1)[1]
                path, _, line = place.rpartition(":")
                path = tree_path(path, self.root)
                if path is not None and line.isdigit():
                    found[name] = "%s:%s" % (os.path.relpath(path, self.root), line)
            self.lines[obj.path] = found
        if symbol in self.lines[obj.path]:
            return self.lines[obj.path][symbol]
        sources = self.sources_of(obj)
        if len(sources) == 1:
            return os.path.relpath(sources[0], self.root)
        return obj.name

    def refusal(self, folder, to, definer, symbol):
        """Why an object of `folder` may not take `symbol` from `to`'s
        library, or None."""
        if to == folder:
            return None
        if self.index(to) > self.index(folder):
            return "a folder above it"
        windows = self.judge.face is not None and folder in WINDOWS and to not in WINDOWS
        if windows and self.through_face(symbol):
            return None
        for folders, forbidden in self.judge.rules:
            if folder in folders and to in forbidden:
                return 'a folder its rules forbid ("%s/...")' % to
        if windows:
            return "a lower folder's symbol the agent's face does not declare"
        return None

    def through_face(self, symbol):
        """Whether the face declares a symbol: every name in its qualified
        name (but the namespace and what moc and the compiler add) is a word of
        the face's headers or of what they include. A window's re-declaration
        of a function the face does not carry names a word it lacks."""
        if self.face_words is None:
            self.face_words = face_words(self.judge, self.root)
        return all(word in self.face_words for word in name_words(self.names.get(symbol, symbol)))

    def check(self, objects):
        objects = [o for o in objects if o.path and os.path.isfile(o.path)]
        floors = {id(o): self.floor(o) for o in objects}
        objects = [o for o in objects if floors[id(o)] is not None]
        self.face_words = None
        libraries = self.libraries(objects, floors)
        symbols = {}
        for line in run_nm(sorted({o.path for o in objects})):
            symbols.setdefault(line[0], []).append(line)
        definers = {}
        for folder, members in libraries.items():
            for obj in members:
                for _, name, kind, _ in symbols.get(obj.path, ()):
                    if kind in DEFINED:
                        definers.setdefault(name, []).append((folder, obj))
        # Each object judged as a part of each library it is linked into; an
        # object in no library (a program's own) as a part of its folder.
        placed = set()
        judged = []
        for folder, members in sorted(libraries.items()):
            for obj in members:
                placed.add(id(obj))
                judged.append((folder, obj))
                own = floors[id(obj)]
                if self.index(own) > self.index(folder):
                    self.failures.append(
                        "check-layers: %s: src/%s's library holds an object of src/%s (%s)" %
                        (self.label(obj), folder, own, obj.name))
        judged += [(floors[id(o)], o) for o in objects if id(o) not in placed]
        windows = {name for folder, obj in judged if folder in WINDOWS
                   for _, name, kind, _ in symbols.get(obj.path, ()) if kind == "U"}
        self.demangle([n for n in windows if n in definers])
        refused = []
        for folder, obj in judged:
            for _, name, kind, _ in symbols.get(obj.path, ()):
                if kind != "U" or name not in definers:
                    continue
                why = None
                for to, definer in definers[name]:
                    why = self.refusal(folder, to, definer, name)
                    if why is None:
                        break
                if why is not None:
                    refused.append((folder, obj, name, to, definer, why))
        if refused:
            self.demangle([r[2] for r in refused])
        for folder, obj, name, to, definer, why in refused:
            path = self.where_defined(definer, name)
            what = os.path.relpath(path, self.root) if path else definer.name
            self.failures.append(
                "check-layers: %s: src/%s may not use %s of src/%s (%s): %s" %
                (self.where_used(obj, name), folder, self.names.get(name, name), to, what, why))
        return self.failures

    def label(self, obj):
        sources = self.sources_of(obj)
        return ", ".join(os.path.relpath(s, self.root) for s in sources) or obj.name

    def demangle(self, names):
        names = sorted(set(names))
        done = subprocess.run(["c++filt"], input="\n".join(names) + "\n", capture_output=True,
                              text=True)
        out = done.stdout.splitlines()
        if len(out) == len(names):
            self.names.update(zip(names, out))


def real_under(path, root):
    path = os.path.realpath(path)
    return path.startswith(root.rstrip("/") + "/")
