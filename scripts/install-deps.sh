#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc make pkgconf git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-websockets-dev qcoro-qt6-dev
  libssl-dev libvterm-dev libsqlite3-dev
  libavahi-compat-libdnssd-dev qtkeychain-qt6-dev libxcb1-dev
  tmux procps dtach bsdutils nodejs tzdata zsh fish
  dbus-daemon
  xvfb x11-utils trayer xdotool imagemagick fonts-dejavu-core
  qt6-wayland weston
)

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
