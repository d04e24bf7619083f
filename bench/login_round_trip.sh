#!/usr/bin/env bash
# The login round trip through the real login window and the proxy, against
# the local back end: from the window shown to signed in published, and the
# resident memory the window adds (the agent's process and WebKit's).
# Usage: login_round_trip.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
program="$build/bench/login_window/login_round_trip"
if [[ ! -x "$program" ]]; then
  echo "login_round_trip.sh: $program was not built" >&2
  exit 1
fi
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 WEBKIT_DISABLE_COMPOSITING_MODE=1
exec "$root/tests/login_e2e/run-login-e2e.sh" "$program" "${ROUNDS:-10}"
