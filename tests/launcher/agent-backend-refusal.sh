#!/usr/bin/env bash
# An agent told to use a back end address it cannot use stops at once with a
# message, before it opens a display or reads a token: falling back to the
# build's default address could hand tokens to another program.
# Usage: agent-backend-refusal.sh AGENT
set -uo pipefail
agent=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qn-refusal-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for address in "127.0.0.1:8080" "ftp://files.example.com" "http://"; do
  # Everything the agent could reach points into the scratch folder: should
  # the refusal ever come later, no real keyring, bus or folder is touched.
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$scratch" \
    XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
    XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/run" \
    QN_BACKEND_URL="$address" timeout 20 "$agent" 2>&1)
  status=$?
  if [[ $status != 2 ]]; then
    echo "FAIL: $address: exit status $status, not 2: $output" >&2
    exit 1
  fi
  if [[ "$output" != *"QN_BACKEND_URL is not an http or https address"*"$address"* ]]; then
    echo "FAIL: $address: no clear message: $output" >&2
    exit 1
  fi
  if [[ -e "$scratch/data/QNCofferSync" ]]; then
    echo "FAIL: $address: the agent started before refusing" >&2
    exit 1
  fi
done
echo "ok: unusable back end addresses are refused"
