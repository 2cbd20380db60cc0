#!/usr/bin/env bash
# Installs the Debian packages the project needs. With --run: only what building
# and running vantle-agent and ptw needs (make run); without: that and
# everything the tests and the benchmarks use (make test, CI).
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

# Building and running the agent and ptw. GoogleTest is read when the build is
# configured; gcc also builds ptw in ~/.vantle/bin at run time, python3
# runs the Claude Code hook script, git names a session's branch and
# qt6-wayland opens Wayland desktops.
packages=(
  cmake ninja-build g++ gcc make pkgconf python3 git
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-websockets-dev qcoro-qt6-dev qt6-wayland
  libssl-dev libsqlite3-dev
  libavahi-compat-libdnssd-dev qtkeychain-qt6-dev libxcb1-dev
)
# The tests and benchmarks: real shells, terminals, X and Wayland servers,
# a tray host, window managers that frame windows (openbox, and fluxbox, which
# takes a window's size hints to the letter), and the tools
# that click and photograph windows; lld links the tree's many test programs
# faster; libvterm is the reference the terminal screen is held to.
test_packages=(
  libbenchmark-dev lld libvterm-dev
  tmux procps dtach bsdutils nodejs tzdata zsh fish
  dbus-daemon gnome-keyring libsecret-1-0
  xvfb x11-utils trayer xdotool imagemagick fonts-dejavu-core openbox fluxbox
  weston
)

case "${1:-}" in
  --run) ;;
  "") packages+=("${test_packages[@]}") ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
missing() {
  local status
  status=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -c "install ok installed" || true)
  [ "$status" -ne "${#packages[@]}" ]
}

if missing; then
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
fi
