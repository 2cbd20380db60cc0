#!/bin/sh
# `make install` then `make uninstall` into prefixes of their own, with the
# tree already built: the programs go in stripped, an install over a running
# agent replaces its file without writing into it, a file that cannot be
# replaced fails the install by name, the systemd unit does not start again
# what a second start refuses, and a unit outside systemd's folders is said
# with the way to enable it. The uninstall leaves nothing of its own behind,
# while a file of someone else's and its folders stay; a prefix that the
# install made goes with the uninstall, and with a build there the install
# runs no package manager.
# Usage: install_uninstall.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ]; then kill "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
install_into() {
  make -s -C "$source_dir" install PREFIX="$1" BUILD="$build_dir" >"$scratch/out" 2>"$scratch/err"
}
stripped() {
  ! readelf -S "$1" | grep -q '\.symtab'
}

# The agent runs in a home of its own, headless, with nothing of the user's.
home=$scratch/home
mkdir -p "$home/run"
chmod 700 "$home/run"
# It replaces the shell it runs in: started with `&`, $! is the agent itself,
# not a subshell around it that a kill would leave the agent behind.
# No display, and a session bus address that no library starts a bus for.
in_agent_home() {
  exec env -u DISPLAY -u WAYLAND_DISPLAY -u TMUX DBUS_SESSION_BUS_ADDRESS=disabled: HOME="$home" \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_RUNTIME_DIR="$home/run" "$@"
}
agent_env() { (in_agent_home "$@"); }

prefix=$scratch/prefix
mkdir -p "$prefix/share/icons"
echo keep >"$prefix/share/icons/someone-elses.txt"
install_into "$prefix" || fail "make install: $(cat "$scratch/err")"
for program in vantle-agent ptw; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed"
  stripped "$prefix/bin/$program" || fail "$program is not stripped"
  grep -qx -- "-- Installed: $prefix/bin/$program" "$scratch/out" ||
    fail "$program is not said to be installed: $(cat "$scratch/out")"
done
unit=$prefix/share/systemd/user/vantle-agent.service
[ -f "$unit" ] || fail "no systemd unit"
grep -qx "ExecStart=\"$prefix/bin/vantle-agent\" --headless" "$unit" ||
  fail "the unit does not run the installed agent: $(grep ExecStart "$unit")"
grep -qx "Restart=on-failure" "$unit" || fail "the unit does not restart a failed agent"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" 2>"$scratch/verify" || fail "$(cat "$scratch/verify")"
  [ ! -s "$scratch/verify" ] || fail "systemd-analyze verify: $(cat "$scratch/verify")"
fi
# Outside systemd's folders: said, with the command that links and enables it.
grep -qx "To start the agent at every login: systemctl --user enable --now $unit" \
  "$scratch/out" || fail "an install outside systemd's folders says nothing: $(cat "$scratch/out")"
ls -A "$prefix" | grep -q '^\.vantle-agent-install' && fail "the install left its folder behind"

# A second start beside a running agent exits with a status the unit does
# not restart on.
in_agent_home "$prefix/bin/vantle-agent" --headless --port $((20000 + $$ % 20000)) \
  >"$scratch/agent.log" 2>&1 &
agent_pid=$!
tries=0
until grep -q "this machine is" "$scratch/agent.log"; do
  tries=$((tries + 1))
  [ "$tries" -lt 600 ] || fail "the agent did not start: $(cat "$scratch/agent.log")"
  kill -0 "$agent_pid" || fail "the agent ended: $(cat "$scratch/agent.log")"
  sleep 0.1
done
status=0
agent_env "$prefix/bin/vantle-agent" --headless >"$scratch/second" 2>&1 || status=$?
grep -q "already running" "$scratch/second" || fail "a second start: $(cat "$scratch/second")"
grep -Eq "^RestartPreventExitStatus=(.* )?$status( .*)?$" "$unit" ||
  fail "the unit would start again after a second start's status $status"

# Installed again under the running agent: its file is replaced, not written into.
running=$(ls -i "$prefix/bin/vantle-agent" | cut -d' ' -f1)
install_into "$prefix" || fail "make install over a running agent: $(cat "$scratch/err")"
! grep -qi "busy" "$scratch/out" "$scratch/err" || fail "$(cat "$scratch/err")"
[ "$(ls -i "$prefix/bin/vantle-agent" | cut -d' ' -f1)" != "$running" ] ||
  fail "the running agent's file was written into"
stripped "$prefix/bin/vantle-agent" || fail "the new agent is not stripped"
kill -0 "$agent_pid" || fail "the install ended the running agent"
kill "$agent_pid"
wait "$agent_pid" 2>/dev/null || true
agent_pid=

# A file that cannot be replaced fails the install, named, and is not said
# to be installed: the install step exits 1, and make, as for any step that
# fails, exits 2 (its status for an error).
rm "$prefix/bin/ptw"
mkdir -p "$prefix/bin/ptw/inside"
status=0
install_into "$prefix" || status=$?
[ "$status" -eq 2 ] || fail "an install that could not place ptw ended with status $status"
grep -q "make install: cannot replace $prefix/bin/ptw" "$scratch/err" ||
  fail "the failure does not name the file: $(cat "$scratch/err")"
grep -q "Error 1" "$scratch/err" || fail "make does not say the step's status: $(cat "$scratch/err")"
! grep -q "Installed: $prefix/bin/ptw" "$scratch/out" || fail "ptw is said to be installed"
status=0
sh "$source_dir/scripts/install.sh" "$build_dir" "$prefix" >"$scratch/out" 2>"$scratch/err" ||
  status=$?
[ "$status" -eq 1 ] || fail "the install step alone ended with status $status"
rm -r "$prefix/bin/ptw"

make -s -C "$source_dir" uninstall PREFIX="$prefix" BUILD="$build_dir"
left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./share ./share/icons ./share/icons/someone-elses.txt " ] ||
  fail "left behind: $left"

# With the build there, `make install` only builds and copies. Into the
# user's own ~/.local the unit is where systemd reads it: nothing is said.
if make -n -C "$source_dir" install PREFIX="$prefix/made" BUILD="$build_dir" |
  grep -q 'install-deps'; then
  fail "make install runs the package installer although the build exists"
fi
install_into "$prefix/made" || fail "make install into a new prefix: $(cat "$scratch/err")"
[ -x "$prefix/made/bin/ptw" ] || fail "make install did not install into a new prefix"
make -s -C "$source_dir" uninstall PREFIX="$prefix/made" BUILD="$build_dir" >/dev/null
[ ! -e "$prefix/made" ] || fail "the prefix the install made is left: $(ls -A "$prefix/made")"
agent_env sh -c 'make -s -C "$1" install PREFIX="$HOME/.local" BUILD="$2"' - "$source_dir" \
  "$build_dir" >"$scratch/out"
[ -x "$home/.local/bin/ptw" ] || fail "make install did not install into ~/.local"
! grep -q "systemctl" "$scratch/out" || fail "a unit systemd reads is said: $(cat "$scratch/out")"
echo "ok"
