#!/usr/bin/env bash
# Runs the login window's end-to-end test program: a private X server
# (xvfb-run), and inside it a private session bus with a throw-away Secret
# Service. Usage: run-login-e2e.sh PROGRAM [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$root/scripts/with-secret-service.sh" "$@"
