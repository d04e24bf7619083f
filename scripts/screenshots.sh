#!/usr/bin/env bash
# Saves PNGs of the agent's windows, drawn on a private virtual display (Xvfb)
# the size of a small laptop's screen (1366 x 768), for review by eye: the
# sign-in prompt (day and night), the agreement, the alerts, the settings
# window's frame (day and night), the network notice and the tray menu; then
# the settings window signed out, signed in (day and night, its top and its
# end), with the back end not answering, with an error, and its sheets and
# alerts.
# Usage: scripts/screenshots.sh [BUILD] [OUTPUT]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
out=$(mkdir -p "${2:-$build/screenshots}" && cd "${2:-$build/screenshots}" && pwd)
cmake --build "$build" --target qn-shell-screenshots qn-settings-screenshots quillary-coffer >/dev/null
export QN_AGENT_FOLDER="$build/Quillary_Coffer/shell_ui"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 GSETTINGS_BACKEND=memory
xvfb-run --auto-servernum --server-args="-screen 0 1366x768x24 -nolisten tcp" \
  dbus-run-session -- "$build/tools/qn-shell-screenshots" "$out" 2>&1 |
  grep -v -e 'dbus-daemon' -e 'fd limit'
xvfb-run --auto-servernum --server-args="-screen 0 1366x768x24 -nolisten tcp" \
  "$build/tools/qn-settings-screenshots" "$out"
echo "Screenshots in $out"
