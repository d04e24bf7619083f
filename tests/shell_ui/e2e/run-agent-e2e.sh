#!/usr/bin/env bash
# Runs the agent's end-to-end tests with a private X display (Xvfb) and,
# inside it, a private session bus with a throw-away keyring. The data folder
# the bus reads activation files from is a fresh one of its own.
# Usage: run-agent-e2e.sh TEST-PROGRAM [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../../scripts" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qn-agent-e2e-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/data/dbus-1/services"
export XDG_DATA_HOME="$scratch/data"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

status=0
xvfb-run --auto-servernum --server-num=$((100 + ($$ + 400) % 800)) \
  --server-args="-screen 0 1280x1024x24 -nolisten tcp" \
  "$scripts/with-secret-service.sh" "$@" || status=$?
exit "$status"
