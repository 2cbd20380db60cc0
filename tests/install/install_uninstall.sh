#!/bin/sh
# `make install` then `make uninstall` into a prefix of its own, with the tree
# already built: the programs go in stripped, and the uninstall leaves nothing
# of its own behind, while a file of someone else's and its folders stay. A
# prefix that the install made goes with the uninstall, and with a build
# there the install runs no package manager.
# Usage: install_uninstall.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$prefix/share/icons"
echo keep >"$prefix/share/icons/someone-elses.txt"

# The install line of the Makefile, without its dependency steps.
install_line=$(sed -n 's/^\tcmake --install \$(BUILD) --prefix "\$(PREFIX)"\(.*\)$/\1/p' \
  "$source_dir/Makefile")
[ "$install_line" = " --strip" ] || fail "make install does not strip: '$install_line'"
cmake --install "$build_dir" --prefix "$prefix" --strip >/dev/null

for program in vantle-agent ptw; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed"
  if readelf -S "$prefix/bin/$program" | grep -q '\.symtab'; then
    fail "$program is not stripped"
  fi
done
[ -f "$prefix/share/systemd/user/vantle-agent.service" ] || fail "no systemd unit"

make -s -C "$source_dir" uninstall PREFIX="$prefix" BUILD="$build_dir"

left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./share ./share/icons ./share/icons/someone-elses.txt " ] ||
  fail "left behind: $left"
# With the build there, `make install` only builds and copies.
if make -n -C "$source_dir" install PREFIX="$prefix/made" BUILD="$build_dir" |
    grep -q 'install-deps'; then
  fail "make install runs the package installer although the build exists"
fi
make -s -C "$source_dir" install PREFIX="$prefix/made" BUILD="$build_dir" >/dev/null
[ -x "$prefix/made/bin/ptw" ] || fail "make install did not install into a new prefix"
make -s -C "$source_dir" uninstall PREFIX="$prefix/made" BUILD="$build_dir" >/dev/null
[ ! -e "$prefix/made" ] || fail "the prefix the install made is left: $(ls -A "$prefix/made")"
echo "ok"
