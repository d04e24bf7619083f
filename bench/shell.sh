#!/usr/bin/env bash
# The shell's benchmarks on a private display, bus and keyring: start-up to
# the tray host beside a minimal gtkmm indicator, the menu's round trip and
# idle memory (bench/shell/tray_bench.cpp).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
QN_AGENT="$build/Quillary_Coffer/shell_ui/quillary-coffer" \
QN_MINIMAL_INDICATOR="$build/bench/shell/shell-minimal-indicator" \
  "$root/tests/shell_ui/e2e/run-agent-e2e.sh" "$build/bench/shell/shell-tray-bench" 2>&1 |
  grep -v -e 'dbus-daemon' -e 'fd limit' -e 'SpiRegistry'
