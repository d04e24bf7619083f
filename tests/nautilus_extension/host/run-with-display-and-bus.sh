#!/usr/bin/env bash
# Runs a command with a private X display (Xvfb) and, inside it, a private
# D-Bus session bus, so that an agent the bus starts gets the display too.
# The data folder is a fresh one of its own, where the bus also finds its
# activation files. Nothing of the user's own session is touched.
# Usage: run-with-display-and-bus.sh COMMAND [ARGS...]
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qn-display-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/data/dbus-1/services"
export XDG_DATA_HOME="$scratch/data"
export GSK_RENDERER=cairo GDK_BACKEND=x11 GTK_A11Y=none GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# xvfb-run picks the first free display from its start; starting from one that
# depends on this process keeps parallel runs from racing for the same one.
status=0
xvfb-run --auto-servernum --server-num=$((100 + $$ % 800)) \
  --server-args="-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- "$@" || status=$?
exit "$status"
