#!/usr/bin/env bash
# Runs a command inside a private D-Bus session bus with its own Secret
# Service: a gnome-keyring daemon whose login keyring lives in a throw-away
# folder and is unlocked with a throw-away password. Nothing of the user's own
# session or keyring is touched. Usage: with-secret-service.sh COMMAND [ARGS...]
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

if [[ -z "${QN_IN_PRIVATE_BUS:-}" ]]; then
  exec dbus-run-session -- env QN_IN_PRIVATE_BUS=1 "$0" "$@"
fi
unset QN_IN_PRIVATE_BUS  # a nested call gets a bus of its own

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qn-keyring-XXXXXX")
mkdir -m 700 -p "$scratch/home" "$scratch/data" "$scratch/run"
daemon_pid=""
cleanup() {
  if [[ -n "$daemon_pid" ]]; then
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

password="throwaway-$RANDOM-$RANDOM-$$"
env HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" \
  gnome-keyring-daemon --foreground --unlock --components=secrets <<<"$password" \
  >"$scratch/daemon.log" 2>&1 &
daemon_pid=$!

# Wait until the daemon owns the Secret Service name; a call before that would
# let the bus start an unrelated, locked keyring through service activation.
for _ in $(seq 1 100); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
      grep -q true; then
    break
  fi
  if ! kill -0 "$daemon_pid" 2>/dev/null; then
    echo "gnome-keyring-daemon ended early:" >&2
    cat "$scratch/daemon.log" >&2
    exit 1
  fi
  sleep 0.1
done

status=0
QN_THROWAWAY_KEYRING=1 "$@" || status=$?
exit "$status"
