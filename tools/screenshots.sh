#!/usr/bin/env bash
# Takes PNG screenshots of the operator console: starts build/halvenport1 on
# a virtual X display (Xvfb, with the IceWM window manager so that each
# window has its frame and caption), logs in two game servers over TCP,
# opens the account list and the account editor, and writes
#   OUTDIR/main.png      the main window, a server selected, a message typed
#   OUTDIR/accounts.png  Accounts > Edit: the account list, an entry selected
#   OUTDIR/editor.png    the account editor on that entry, a password typed
# It also prints each window's size hints, to show which can be resized.
#
# Usage: tools/screenshots.sh OUTDIR
# Runs everything in a temporary folder and removes it afterwards. As root
# it runs in a network namespace of its own, so a registry already holding
# TCP port 5679 is no obstacle; otherwise the port must be free. Installs
# xvfb, icewm, xdotool, x11-utils and imagemagick when missing (as root or
# with sudo), and builds the programs into build/ (or BUILD_DIR) when they
# are not there.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
mkdir -p "$1"
out="$(cd "$1" && pwd)"

"$top/tools/setup.sh" xvfb icewm xdotool x11-utils imagemagick
if [ ! -x "$build/halvenport1" ] || [ ! -x "$build/halvenport-credentials" ]; then
  cmake -S "$top" -B "$build" -G Ninja >/dev/null
  ninja -C "$build" halvenport1 halvenport-credentials >/dev/null
fi

# From here on nothing needs the network but loopback.
if [ -z "${HALVENPORT_SHOTS_ISOLATED:-}" ] && [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  # shellcheck disable=SC2016 # expanded by the inner shell
  exec unshare -n env HALVENPORT_SHOTS_ISOLATED=1 BUILD_DIR="$build" bash -c \
    'ip link set lo up && exec "$0" "$@"' "$0" "$out"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  local status=$? pid log
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log; do
      [ -s "$log" ] || continue
      echo "--- $(basename "$log"):" >&2
      tail -n 20 "$log" >&2
    done
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds="$1"
  shift
  local i
  for ((i = 0; i < seconds * 10; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "screenshots: timed out waiting for: $*" >&2
  return 1
}
port_free() { python3 -c 'import socket; s=socket.socket(); s.bind(("0.0.0.0", 5679))'; }
port_open() { python3 -c 'import socket; socket.create_connection(("127.0.0.1", 5679), 1)'; }
# The id of the visible window whose caption starts with $1, once it exists.
find_window() {
  wait_for 20 bash -c "xdotool search --onlyvisible --name '^$1' | grep -q ."
  xdotool search --onlyvisible --name "^$1" | head -n 1
}
# Screenshot of a window with its frame, and its size hints.
shoot() {
  local id="$1" name="$2"
  sleep 0.5  # let the window paint
  import -window root -crop "$(frame_geometry "$id")" +repage "$out/$name.png"
  echo "$name.png: $(xdotool getwindowname "$id")"
  local hints min max
  hints="$(xprop -id "$id" WM_NORMAL_HINTS)"
  min="$(sed -n 's/.*minimum size: \([0-9]* by [0-9]*\).*/\1/p' <<<"$hints")"
  max="$(sed -n 's/.*maximum size: \([0-9]* by [0-9]*\).*/\1/p' <<<"$hints")"
  if [ -n "$min" ] && [ "$min" = "$max" ]; then
    echo "    fixed size, $min"
  else
    echo "    RESIZABLE (minimum ${min:-none}, maximum ${max:-none})"
  fi
}
# WxH+X+Y of the window together with its frame.
frame_geometry() {
  local id="$1" frame="$1" parent root
  root="$(xwininfo -root | awk '/Window id:/ {print $4}')"
  # Climb to the top-level frame the window manager put around the window.
  while :; do
    parent="$(xwininfo -tree -id "$frame" | awk '/Parent window id:/ {print $4}')"
    [ -z "$parent" ] || [ "$((parent))" -eq "$((root))" ] && break
    frame="$parent"
  done
  xwininfo -id "$frame" | awk '
    /Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2}
    END {printf "%dx%d+%d+%d", w, h, x, y}'
}

if ! port_free; then
  echo "screenshots: TCP port 5679 is in use; stop the registry that holds it first" >&2
  exit 1
fi

# The virtual display and its window manager.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 10 test -s "$work/display"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
icewm >"$work/wm.log" 2>&1 &
pids+=($!)
sleep 1

# Operator credentials for this run only: a random password, known to the
# peers through a pipe and never written in the clear.
operator="SHOTS_OP"
password="$(python3 -c 'import secrets; print(secrets.token_hex(8).upper())')"
(cd "$work" && printf '%s\n%s\n%s\n' "$operator" "$password" "$password" |
  "$build/halvenport-credentials" >/dev/null)

(cd "$work" && QT_QPA_PLATFORM=xcb exec "$build/halvenport1" >"$work/registry.log" 2>&1) &
registry=$!
pids+=("$registry")
wait_for 20 port_open
main="$(find_window "The Mirevale Server Registry")"

printf '%s\n%s\n' "$operator" "$password" |
  python3 "$top/tools/screenshot/peers.py" >"$work/peers.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q ready "$work/peers.log"
unset password

# The main window: the first server selected, a message typed.
xdotool windowactivate --sync "$main"
xdotool key --window "$main" --delay 100 Home Down Up
xdotool key --window "$main" Tab
xdotool type --window "$main" --delay 20 "Restart at 12:00 for the patch"
shoot "$main" main

# Accounts > Edit, and an account selected (the list's current entry is
# the first one, so Down selects the second).
xdotool key --window "$main" --delay 200 alt+a e
accounts="$(find_window "Accounts List")"
xdotool windowactivate --sync "$accounts" || true
sleep 0.3
xdotool key --delay 100 Down
shoot "$accounts" accounts

# Esc clicks Edit: the editor on the selected account. A password typed
# shows its stars.
xdotool key Escape
editor="$(find_window "Add Server Account")"
xdotool windowactivate --sync "$editor" || true
sleep 0.5
# One key at a time and no key twice running: quick XTEST presses can merge.
for key in m o r n i g 5; do
  xdotool type "$key"
  sleep 0.2
done
shoot "$editor" editor

# SIGTERM closes the boxes and the window and shuts the registry down.
kill -TERM "$registry"
status=0
wait "$registry" || status=$?
[ "$status" -eq 0 ] || echo "screenshots: the registry ended with status $status" >&2
echo "screenshots written to $out"
