#!/usr/bin/env bash
# Fails when a source folder includes a header from a folder it may not reach.
# Usage: scripts/check-layers.sh [--build DIR | --compile [-I DIR]... [--face DIR]] [source root]
#   source root: default the repository's src.
#   --build DIR: judge, besides the include lines below, the files each object
#     of that build's compiler opened (its dependency records), by their real
#     paths: default the repository's build folder when it holds records.
#   --compile: for a tree of samples without a build: compile each source of
#     it here (include path: the root and each -I) and judge what it opened.
#   --face DIR: the folder of the agent's face (default: the build's).
#   With --compile, for samples of what a build's compile lines add:
#     -isystem DIR: an include folder outside the tree (the check does not read it);
#     --forced PATTERN:HEADER: -include HEADER for the sources matching PATTERN;
#     --link-into FOLDER:PATTERN: the matching sources' objects are linked into
#       FOLDER's library too, as an OBJECT library linked there would be.
#
# The folders and their order come from cmake/layers.txt, which the build and
# the tests read too; a folder or file directly in src/ it does not place fails.
#
# One rule a line: the folders it holds for, then the include prefixes they
# may not use. Add a line for a new rule.
#
# The build keeps most of the layers: a library sees only the headers of what
# it links, and the windows and the launcher link only the agent's face (see
# src/app/CMakeLists.txt and the layer probes in tests/ui). The lines here are
# what the build cannot tell apart: the face carries link/'s pairing values for
# its own headers, which the windows still may not include themselves.
set -u

here="$(cd "$(dirname "$0")" && pwd)"
records=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build | --face | -I | -isystem | --forced | --link-into) records+=("$1" "$2"); shift 2 ;;
    --compile) records+=("$1"); shift ;;
    *) break ;;
  esac
done
top="$(cd "$here/.." && pwd)"
if [ $# -eq 0 ] && [ ${#records[@]} -eq 0 ] && [ -f "$top/build/compile_commands.json" ]; then
  records=(--build "$top/build")
fi
root="${1:-$top/src}"

rules=(
  "ui launcher : link/"
)

# The folders from the bottom up: each may include only the folders below it
# (and its own), so no include goes up and the include graph has no cycle.
layers_file="$top/cmake/layers.txt"
read -r -a layers <<<"$(sed 's/#.*//' "$layers_file" | tr '\n' ' ')"

failed=0

# Every folder and file directly in the root is placed by the list: a folder
# it does not name would be judged by no rule.
for entry in "$root"/*; do
  [ -e "$entry" ] || continue
  name="$(basename "$entry")"
  if [ -d "$entry" ]; then
    case " ${layers[*]} " in *" $name "*) continue ;; esac
    echo "check-layers: $name/: src/$name is a folder cmake/layers.txt does not place" >&2
  else
    echo "check-layers: $name: a file directly in src/, which cmake/layers.txt places in no folder" >&2
  fi
  failed=1
done
for ((i = 0; i < ${#layers[@]}; i++)); do
  [ -d "$root/${layers[i]}" ] || continue
  above=""
  for ((j = i + 1; j < ${#layers[@]}; j++)); do above+=" ${layers[j]}/"; done
  [ -n "$above" ] && rules+=("${layers[i]} :$above")
done

# Names each include in `find_includes`'s lines (file:line:include) under the
# rule's words: "src/<folder> may not include <what>".
refuse() {
  local what="$1" hit file rest line include folder
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    file="${hit%%:*}"
    rest="${hit#*:}"
    line="${rest%%:*}"
    include="${rest#*:}"
    folder="${file#"$root"/}"
    echo "check-layers: $folder:$line: src/${folder%%/*} may not include $what: $include" >&2
    failed=1
  done
}

# Every include line of the tree, read once (file:line:include, in order).
all_includes="$(mktemp)"
trap 'rm -f "$all_includes"' EXIT
grep -rnE "^[[:space:]]*#[[:space:]]*include" \
  --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' "$root" 2>/dev/null |
  sort >"$all_includes"

# The include lines below a folder whose path matches the pattern, in order.
find_includes() {
  awk -v below="$1/" 'index($0, below) == 1' "$all_includes" |
    grep -E "^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]$2"
}

for rule in "${rules[@]}"; do
  for folder in ${rule%%:*}; do
    [ -d "$root/$folder" ] || { echo "check-layers: no folder $root/$folder" >&2; failed=1; }
  done
done
# Each rule's folders and prefixes, in the rules' order, in one pass over the
# lines (a grep per folder and prefix took seconds).
refused="$(awk -v root="$root" -v rules="$(printf '%s\n' "${rules[@]}")" '
  { lines[++count] = $0 }
  END {
    n = split(rules, rule, "\n")
    for (r = 1; r <= n; r++) {
      split(rule[r], sides, ":")
      folders = split(sides[1], folder, " ")
      prefixes = split(sides[2], prefix, " ")
      for (f = 1; f <= folders; f++) for (p = 1; p <= prefixes; p++) {
        below = root "/" folder[f] "/"
        for (i = 1; i <= count; i++) {
          if (index(lines[i], below) != 1) continue
          rest = substr(lines[i], length(root) + 2)
          file = substr(rest, 1, index(rest, ":") - 1)
          rest = substr(rest, length(file) + 2)
          line = substr(rest, 1, index(rest, ":") - 1)
          include = substr(rest, length(line) + 2)
          if (include !~ ("^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]" prefix[p])) continue
          printf "check-layers: %s:%s: src/%s may not include \"%s...\": %s\n", file, line,
                 folder[f], prefix[p], include
        }
      }
    }
  }' "$all_includes")"
if [ -n "$refused" ]; then
  echo "$refused" >&2
  failed=1
fi

# A path that climbs out of its folder ("../discovery/x.h") is found beside
# the including file whatever the include path holds, so no rule above would
# see it: includes name their folder from src, never a relative path.
refuse "by a relative path" < <(find_includes "$root" "([^\">]*/)?\.\./")

# Inside terminals the hosts stand side by side under their table: every
# folder of terminals is one host (the table's test holds that). A host
# includes no other host's folder, not the table, and no shared file of
# terminals that names a host; only the table includes the hosts. A host
# is named by its folder's name (but the bare tty's, every terminal's word)
# and by the programs the hosts drive.
program_words='kitty|iterm|osascript|applescript|terminal\.app|injector'
terminals="$root/terminals"
if [ -d "$terminals" ]; then
  hosts=()
  host_words="$program_words"
  for dir in "$terminals"/*/; do
    [ -d "$dir" ] || continue
    host="$(basename "$dir")"
    hosts+=("$host")
    [ "$host" = tty ] || host_words+="|${host//_/_?}"
  done
  for host in "${hosts[@]}"; do
    while IFS= read -r hit; do
      [ -n "$hit" ] || continue
      include="${hit#*:*:}"
      target="${include#*[\"<]terminals/}"
      target="${target%%[\">]*}"
      case "$target" in
        "$host"/*) continue ;;
        terminal_hosts.h) why="the table of hosts" ;;
        */*) why="another host's folder" ;;
        *)
          [ -f "$terminals/$target" ] && grep -qiE "$host_words" "$terminals/$target" || continue
          why="a shared file that names a host" ;;
      esac
      refuse "$why" <<<"$hit"
    done < <(find_includes "$terminals/$host" "terminals/")
  done
  # Outside the host folders, only the table.
  refuse "a host's folder, which only the table includes" < <(
    find_includes "$terminals" "terminals/[^\">/]+/" | grep -vE "^$terminals/([^/:]+/|terminal_hosts\.cpp:)")
fi

# The spellings above are what a reader of the lines can see; a path can also
# be spelled so no pattern finds it (a dot, a link, an absolute path, a macro,
# a generated header, a line split in two). What the compiler opened cannot
# be spelled round: the same rules, judged on the files each object opened.
if [ ${#records[@]} -gt 0 ]; then
  rule_args=()
  for rule in "${rules[@]}"; do rule_args+=(--rule "$rule"); done
  python3 "$here/include_records.py" --root "$root" "${records[@]}" --layers-file "$layers_file" \
    "${rule_args[@]}" --host-words "${host_words:-$program_words}" || failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "check-layers: failed (see the rules in scripts/check-layers.sh)" >&2
  exit 1
fi
echo "check-layers: every include keeps to the layers"
