#!/usr/bin/env bash
# Runs vantle-agent on a real X display (Xvfb) with ptw-wrapped stand-in
# agents, first without a tray host (the "Vantle" window), then with a real one
# (trayer) that starts afterwards; clicks the tray icon with xdotool and saves
# screenshots of the window, the popover (sessions and the consent card, the
# pairing code, the Forget confirmation, the sessions menu; Escape closes it and
# it opens again without the question) and the settings window (also with
# terminal control switched on), in the light and dark appearance.
# Usage: scripts/real-display-test.sh [build folder] [screenshot folder]
set -euo pipefail
cd "$(dirname "$0")/.."

build="$(realpath "${1:-build}")"
shots="$(realpath -m "${2:-docs/screenshots}")"
agent="$build/bin/vantle-agent"
ptw="$build/bin/ptw"
holder="$build/bin/vantle-input-holder"
for tool in Xvfb trayer xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$agent" ] && [ -x "$ptw" ] && [ -x "$holder" ] ||
  { echo "build vantle-agent, ptw and vantle-input-holder first" >&2; exit 1; }
mkdir -p "$shots"

work="$(mktemp -d)"
pids=()
# The wrapped stand-ins run in sessions of their own (script, ptw): they are
# found by their folder, so none outlives the run with its folder removed.
stray_agents() {
  for proc in /proc/[0-9]*; do
    case "$(readlink "$proc/cwd" 2>/dev/null)" in "$work"/*) echo "${proc#/proc/}" ;; esac
  done
}
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in $(stray_agents); do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tries="$1"; shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# The first display number that no X server holds (its lock file or socket).
display=
for n in $(seq 90 199); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number between 90 and 199" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY="$display"
wait_for 100 xdpyinfo || wait_for 100 xdotool getmouselocation

# An isolated home with stand-in agents that ptw wraps.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" TMUX_TMPDIR="$work/run"
mkdir -p "$HOME/bin" "$XDG_RUNTIME_DIR" "$HOME/projects/api-server" "$HOME/projects/web-app" "$HOME/projects/notes"
chmod 700 "$XDG_RUNTIME_DIR"
for name in claude codex opencode; do
  printf '#!/bin/sh\nsleep 600\n' >"$HOME/bin/$name" # keeps its own name
  chmod +x "$HOME/bin/$name"
done
export PATH="$HOME/bin:$PATH"
# A session bus address no library starts a bus for: without one, libdbus
# and GLib start a bus through this display, and the desktop's keyring on it
# asks for a password over the windows.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# A phone paired before, so the footer offers Forget.
mkdir -p "$XDG_DATA_HOME/app.vantle.agent"
chmod 700 "$XDG_DATA_HOME/app.vantle.agent"
printf '{"code":"K7Q2MX","pairedDevices":["6F1C2B1E-8A8B-4C55-9D61-3E2F1A0B9C7D"]}' \
  >"$XDG_DATA_HOME/app.vantle.agent/pairing.json"

start_trayer() {
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0x303030 >"$work/trayer.log" 2>&1 &
  trayer_pid=$!
  pids+=($trayer_pid)
  wait_for 100 xdotool search --class trayer
}

start_wrapped() { # folder, agent
  (cd "$HOME/projects/$1" && script -qfc "$ptw $2" /dev/null </dev/null >/dev/null 2>&1) &
  pids+=($!)
}
start_wrapped api-server claude
start_wrapped web-app codex
start_wrapped notes opencode

geometry() { # window id -> X Y W H
  xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/{x=$2}/^Y=/{y=$2}/^WIDTH=/{w=$2}/^HEIGHT=/{h=$2}END{print x, y, w, h}'
}
shoot() { # window id, file
  read -r x y w h < <(geometry "$1")
  rm -f "$2"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
  [ -s "$2" ] || { echo "$2 was not saved" >&2; exit 1; }
  echo "saved $2"
}
# A click that must change what the window shows: fails when $1 and $2 are the same picture.
changed() { # before, after, what
  local pixels
  pixels="$(compare -metric AE "$1" "$2" null: 2>&1 || true)"
  [ "${pixels%%.*}" -gt 50 ] 2>/dev/null || { echo "$3: $2 shows no change from $1" >&2; exit 1; }
}
# Before a click or key press: a window of another program holding the
# display's input would take it; the run stops and says which.
input_free() {
  local held
  held="$("$holder" "$display" "$agent_pid" "${trayer_pid:-}")" ||
    { echo "another program holds the input of $display: $held" >&2; exit 1; }
}
visible_window() { # name pattern
  xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1
}

run_appearance() {
  local appearance="$1"
  # Terminal control off, as a run before may have left it.
  rm -f "$XDG_CONFIG_HOME/app.vantle.agent/defaults.json"
  VANTLE_APPEARANCE="$appearance" QT_QPA_PLATFORMTHEME= "$agent" --port $((20000 + RANDOM % 20000)) >"$work/agent-$appearance.log" 2>&1 &
  local agent_pid=$!
  pids+=($agent_pid)
  # No tray host yet: the window is there.
  wait_for 50 sh -c "[ -n \"\$(xdotool search --onlyvisible --name '^Vantle\$' 2>/dev/null)\" ]" || {
    echo "no window without a tray" >&2; cat "$work/agent-$appearance.log" >&2; exit 1; }
  sleep 4 # a few scan passes find the wrapped agents
  shoot "$(visible_window '^Vantle$')" "$shots/window-no-tray-$appearance.png"
  start_trayer
  # trayer's panel grows from its empty width once it embeds the icon, its only one.
  local tray
  tray="$(xdotool search --name '^panel$' | head -1)"
  wait_for 100 sh -c "xdotool getwindowgeometry $tray | grep -q 'Geometry: [2-9][0-9]x'" || {
    echo "no tray icon" >&2; cat "$work/agent-$appearance.log" >&2; exit 1; }
  read -r tx ty tw th < <(geometry "$tray")
  # The icon as the panel shows it, four times enlarged.
  import -window root -crop "${tw}x${th}+${tx}+${ty}" +repage "$work/tray.png"
  convert "$work/tray.png" -scale 400% "$shots/tray-icon-$appearance.png"
  echo "saved $shots/tray-icon-$appearance.png"
  input_free
  xdotool mousemove $((tx + tw / 2)) $((ty + th / 2)) click 1
  wait_for 50 sh -c "[ -n \"\$(xdotool search --onlyvisible --name '^Vantle\$' 2>/dev/null)\" ]" || {
    echo "the popover did not open" >&2; cat "$work/agent-$appearance.log" >&2; exit 1; }
  sleep 0.5
  local popover
  popover="$(visible_window '^Vantle$')"
  shoot "$popover" "$shots/popover-sessions-$appearance.png"

  read -r px py pw ph < <(geometry "$popover")
  input_free
  xdotool mousemove $((px + pw - 20)) $((py + 19)) click 1 # the key toggle
  sleep 0.5
  shoot "$popover" "$shots/popover-pairing-code-$appearance.png"
  changed "$shots/popover-sessions-$appearance.png" "$shots/popover-pairing-code-$appearance.png" \
    "the key button"
  input_free
  xdotool mousemove $((px + pw - 20)) $((py + 19)) click 1
  sleep 0.4

  # The footer, left to right: Sessions, Settings, Forget, quit.
  read -r px py pw ph < <(geometry "$popover")
  input_free
  xdotool mousemove $((px + 40)) $((py + ph - 18)) click 1 # "Sessions"
  sleep 0.5
  local menu
  menu="$(xdotool search --onlyvisible --name '^$' 2>/dev/null | while read -r id; do
    read -r _ _ w h < <(geometry "$id"); [ "$w" -gt 80 ] && [ "$h" -gt 30 ] && [ "$w" -lt 600 ] && echo "$id"; done | tail -1 || true)"
  [ -n "$menu" ] || { echo "the sessions menu did not open" >&2; exit 1; }
  read -r mx my mw mh < <(geometry "$menu")
  rm -f "$shots/sessions-menu-$appearance.png"
  import -window root -crop "$((mw > pw ? mw : pw))x$((my + mh - py))+${px}+${py}" +repage "$shots/sessions-menu-$appearance.png"
  [ -s "$shots/sessions-menu-$appearance.png" ] || { echo "the sessions menu was not saved" >&2; exit 1; }
  echo "saved $shots/sessions-menu-$appearance.png"
  input_free
  xdotool key Escape
  sleep 0.3
  shoot "$popover" "$work/before-forget.png"
  input_free
  xdotool mousemove $((px + pw - 80)) $((py + ph - 18)) click 1 # "Forget"
  sleep 0.4
  shoot "$popover" "$shots/popover-forget-$appearance.png"
  changed "$work/before-forget.png" "$shots/popover-forget-$appearance.png" "Forget"
  # Escape closes the popover and drops the question; the icon opens it again
  # on the Forget button, not the question.
  input_free
  xdotool key Escape
  wait_for 50 sh -c "[ -z \"\$(xdotool search --onlyvisible --name '^Vantle\$' 2>/dev/null)\" ]" || {
    echo "Escape did not close the popover" >&2; exit 1; }
  sleep 0.5 # the popup lets go of the pointer
  input_free
  xdotool mousemove $((tx + tw / 2)) $((ty + th / 2)) click 1
  wait_for 50 sh -c "[ -n \"\$(xdotool search --onlyvisible --name '^Vantle\$' 2>/dev/null)\" ]" || {
    echo "the popover did not open again" >&2; exit 1; }
  sleep 0.4
  shoot "$popover" "$work/reopened.png"
  local pixels
  pixels="$(compare -metric AE "$work/before-forget.png" "$work/reopened.png" null: 2>&1 || true)"
  [ "${pixels%%.*}" -le 50 ] 2>/dev/null || {
    echo "the popover opened again unlike before the question ($pixels pixels differ)" >&2; exit 1; }

  read -r px py pw ph < <(geometry "$popover")
  input_free
  xdotool mousemove $((px + pw / 2 - 13)) $((py + ph - 18)) click 1 # "Settings"
  wait_for 50 sh -c "[ -n \"\$(xdotool search --onlyvisible --name '^Vantle Settings\$' 2>/dev/null)\" ]" || {
    echo "the settings window did not open" >&2; exit 1; }
  sleep 0.6
  local settings
  settings="$(visible_window '^Vantle Settings$')"
  shoot "$settings" "$shots/settings-$appearance.png"
  # "Enable terminal control", the window's only check box, found in the
  # picture (a wrapped line above it moves it): it shows its tick at once and
  # keeps it while the installers run (in this run's home).
  local box
  box="$(scripts/find-checkbox.py find "$shots/settings-$appearance.png")"
  read -r bx by <<<"$box"
  read -r sx sy sw sh < <(geometry "$settings")
  input_free
  xdotool mousemove $((sx + bx)) $((sy + by)) click 1
  sleep 0.6
  shoot "$settings" "$shots/settings-checked-$appearance.png"
  scripts/find-checkbox.py ticked "$shots/settings-checked-$appearance.png" "$bx" "$by"

  kill "$agent_pid" "$trayer_pid"
  wait "$agent_pid" "$trayer_pid" 2>/dev/null || true
}

run_appearance light
run_appearance dark
echo "real display test passed"
