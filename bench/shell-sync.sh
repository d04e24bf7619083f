#!/usr/bin/env bash
# The agent signed in against coffer-devserver on a private display, bus and
# keyring (bench/shell/sync_bench.cpp):
#  - idle memory after 1,000 files synced, beside a minimal gtkmm indicator;
#  - the log lines a minute of an idle two-way agent with 10,000 files synced;
#  - a first upload of 2,000 files of 4 KiB beside a keep-alive script making
#    the same REST calls (bench/first_upload_client.py) and `rclone copy` to
#    `rclone serve webdav`, with the agent's CPU and its fsyncs per file;
#  - a 10 ms heartbeat on its main loop while 100,000 files sync.
# QN_SYNC_MINUTES bounds the large sync (default 10); QN_SYNC_BENCH=idle,
# idle-log, upload or heartbeat runs one of them. rclone and strace, baselines only, are
# installed here when missing (as root).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $(id -u) == 0 ]] && { ! command -v rclone >/dev/null || ! command -v strace >/dev/null; }; then
  apt-get install -y rclone strace >/dev/null 2>&1 || echo "rclone or strace could not be installed" >&2
fi
QN_AGENT="$build/Quillary_Coffer/shell_ui/quillary-coffer" \
QN_HEARTBEAT_AGENT="$build/bench/shell/shell-heartbeat-agent" \
QN_DEVSERVER="$build/devserver/coffer-devserver" \
QN_BENCH_DIR="$root/bench" \
QN_MINIMAL_INDICATOR="$build/bench/shell/shell-minimal-indicator" \
  "$root/tests/shell_ui/e2e/run-agent-e2e.sh" "$build/bench/shell/shell-sync-bench" 2>&1 |
  grep -v -e 'dbus-daemon' -e 'fd limit' -e 'SpiRegistry'
