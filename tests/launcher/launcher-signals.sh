#!/usr/bin/env bash
# The launcher (scripts/run.sh) ends everything it started when it is sent
# SIGTERM or SIGINT itself, as `kill PID` or a service manager does: the
# agent, its private bus and keyring, the virtual display and the back end,
# and it leaves no temporary folder behind. Each run is headless, under a
# private HOME and TMPDIR, on a back end port of its own (QN_DEV_PORT=0), so
# reaching "signed in and syncing" also shows the agent followed the launcher
# to that back end. Usage: launcher-signals.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qn-launcher-test-XXXXXX")
# Every process of a run inherits this from its environment, also those the
# bus starts and those that outlive their parent: it finds them all.
tag="QN_LAUNCHER_TEST=$$-$RANDOM$RANDOM"

tagged() {
  local dir
  for dir in /proc/[0-9]*; do
    # Processes that end meanwhile, and other users', cannot be read: skipped.
    if { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qxF "$tag"; then
      echo "${dir#/proc/} $({ tr '\0' ' ' <"$dir/cmdline"; } 2>/dev/null)"
    fi
  done
}

# Ends what a failed check left running: only the processes of this test.
cleanup() {
  local pids
  pids=$(tagged | cut -d' ' -f1)
  if [[ -n "$pids" ]]; then
    kill -TERM $pids 2>/dev/null || true
    sleep 1
    kill -KILL $pids 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($signal): $*" >&2
  [[ -f "$out" ]] && sed 's/^/  launcher: /' "$out" >&2
  exit 1
}

# Waits up to $2 seconds for the command $1 to succeed.
within() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

for signal in TERM INT; do
  run="$scratch/$signal"
  out="$run/terminal.txt"
  mkdir -p "$run/home" "$run/tmp"
  # A job of its own: a background command of a shell without job control
  # would start with SIGINT ignored, which no script can trap.
  set -m
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME \
    -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR -u QN_BACKEND_URL \
    HOME="$run/home" TMPDIR="$run/tmp" QN_DEV_PORT=0 "$tag" \
    "$root/scripts/run.sh" "$build" >"$out" 2>&1 </dev/null &
  launcher=$!
  set +m

  within 'grep -q "signed in and syncing" "$out" || ! kill -0 $launcher 2>/dev/null' 90 ||
    fail "the agent did not report signed in and syncing in time"
  kill -0 "$launcher" 2>/dev/null || fail "the launcher ended before the signal"
  xvfb=$(tagged | sed -n 's/^\([0-9]*\) Xvfb :\([0-9]*\) .*/\1 \2/p' | head -n 1)
  [[ -n "$xvfb" ]] || fail "no virtual display found"
  read -r xvfb_pid display <<<"$xvfb"
  lock="/tmp/.X$display-lock"
  [[ -n "$(ls -A "$run/tmp")" ]] || fail "the run's temporary folders are not under TMPDIR"

  kill "-$signal" "$launcher"
  status=0
  wait "$launcher" || status=$?
  expected=$([[ $signal == TERM ]] && echo 143 || echo 130)
  [[ $status == "$expected" ]] || fail "the launcher ended with $status, not $expected"
  # What the bus started ends when the bus is gone, a moment later.
  within '[[ -z "$(tagged)" ]]' 10 || fail "still running: $(tagged)"
  [[ -z "$(ls -A "$run/tmp")" ]] || fail "left in TMPDIR: $(ls -A "$run/tmp")"
  # Another test may hold the display number by now: only our server's lock counts.
  if [[ -e "$lock" && "$({ tr -d ' \n' <"$lock"; } 2>/dev/null)" == "$xvfb_pid" ]]; then
    fail "the virtual display :$display left its lock"
  fi
  grep -q "^Local back end: http://127.0.0.1:" "$out" || fail "the back end's address is not said"
  grep -q "^Sync folder: $run/home/" "$out" || fail "the sync folder is not said"
  if grep -q "dbus-daemon\|Activating service" "$out"; then
    fail "bus start-up messages reached the terminal"
  fi
  echo "ok: SIGTERM/SIGINT test with $signal"
done
