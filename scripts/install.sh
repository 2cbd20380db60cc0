#!/bin/sh
# Installs the built tree into PREFIX as package managers do: every file is
# made whole beside its place (in a folder of the install's own inside the
# prefix, so on the same file system) and then renamed over the old one. A
# program that runs keeps its old file to the end; the new one is never
# written where something runs, and never seen half written. Any step that
# fails stops the install with the file it could not place, and a file is
# said to be installed only once it is in place.
# Usage: install.sh BUILD_DIR PREFIX
set -eu
build=$1
prefix=$2
fail() {
  echo "make install: $*" >&2
  exit 1
}

case $prefix in
/*) ;;
*) prefix=$(pwd)/$prefix ;;
esac
mkdir -p "$prefix" || fail "cannot make $prefix"
stage=$(mktemp -d "$prefix/.vantle-agent-install.XXXXXX") ||
  fail "cannot write in $prefix"
trap 'rm -rf "$stage"' EXIT
trap 'exit 1' INT TERM

# The unit and the desktop entry name the prefix itself, not the stage.
if ! said=$(DESTDIR=$stage cmake --install "$build" --prefix "$prefix" 2>&1); then
  printf '%s\n' "$said" >&2
  fail "cmake --install did not finish; nothing was replaced"
fi
staged=$stage$prefix

# The programs go in stripped: their symbols are most of their size.
for program in "$staged"/bin/*; do
  strip "$program" || fail "cannot strip $program; nothing was replaced"
done

(cd "$staged" && find . -type f | sort) >"$stage/files"
while read -r file; do
  file=${file#./}
  target=$prefix/$file
  mkdir -p "$(dirname "$target")" || fail "cannot make the folder of $target"
  mv -fT "$staged/$file" "$target" 2>"$stage/why" ||
    fail "cannot replace $target: $(sed 's/^mv: //' "$stage/why")"
  echo "-- Installed: $target"
done <"$stage/files"

# systemd looks for user units only in a few folders: a unit elsewhere is
# found once linked, which `systemctl --user enable PATH` does. Where systemd
# cannot say its folders, they are those of systemd.unit(5).
unit=$prefix/share/systemd/user/vantle-agent.service
unit_folder=$(cd "$(dirname "$unit")" && pwd -P)
if ! folders=$(systemd-analyze --user unit-paths 2>/dev/null); then
  folders=$(
    echo "${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user"
    echo /etc/systemd/user
    echo "${XDG_DATA_HOME:-$HOME/.local/share}/systemd/user"
    echo "${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" | tr ':' '\n' | sed 's|$|/systemd/user|'
    echo /usr/lib/systemd/user
  )
fi
found=
while read -r folder; do
  if [ -d "$folder" ] && [ "$(cd "$folder" && pwd -P)" = "$unit_folder" ]; then
    found=yes
  fi
done <<FOLDERS
$folders
FOLDERS
if [ -z "$found" ]; then
  echo "The systemd user unit is $unit, outside the folders systemd reads."
  echo "To start the agent at every login: systemctl --user enable --now $unit"
fi
