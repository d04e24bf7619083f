#!/usr/bin/env bash
# The agent signed in against coffer-devserver on a private display, bus and
# keyring: idle memory after 1,000 files synced, and a 10 ms heartbeat on its
# main loop while 100,000 files sync (bench/shell/sync_bench.cpp).
# QN_SYNC_MINUTES bounds the large sync (default 10); QN_SYNC_BENCH=idle or
# heartbeat runs one of the two.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
QN_AGENT="$build/Quillary_Coffer/shell_ui/quillary-coffer" \
QN_HEARTBEAT_AGENT="$build/bench/shell/shell-heartbeat-agent" \
QN_DEVSERVER="$build/devserver/coffer-devserver" \
  "$root/tests/shell_ui/e2e/run-agent-e2e.sh" "$build/bench/shell/shell-sync-bench" 2>&1 |
  grep -v -e 'dbus-daemon' -e 'fd limit' -e 'SpiRegistry'
