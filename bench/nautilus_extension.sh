#!/usr/bin/env bash
# The file-manager extension's benchmark, under a private display and session
# bus with the fake agent. Usage: nautilus_extension.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
export QN_EXTENSION_MODULE="$build/nautilus_extension/libquillary-coffer-sync.so"
export QN_FAKE_AGENT="$build/tests/nautilus_extension/nautilus-fake-agent"
"$here/../tests/nautilus_extension/host/run-with-display-and-bus.sh" \
  "$build/bench/nautilus_extension/nautilus_extension_bench" 2>/dev/null
