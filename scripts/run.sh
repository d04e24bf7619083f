#!/usr/bin/env bash
# The main job: the local back end and the agent, from one build folder.
#
# coffer-devserver serves on 127.0.0.1:$QN_DEV_PORT (default 8080; 0 picks a
# free port) with its data kept in the user's data folder, and a user "dev"
# with a password of its own is made on first start. The agent is pointed at
# that back end, whatever the build's default, through QN_BACKEND_URL.
# The agent then signs in as a new user would: with a display its login window
# opens on the local back end (sign in as "dev" with the printed password);
# without one, the token pair the back end prints for "dev" is put in the
# agent's secret store.
#
# The terminal gets where things are (the back end, the user, the sync folder,
# the agent's log) and one line once the agent is signed in and syncing; what
# the bus, the keyring, the X server and the agent write to their own output
# goes to session.log beside the back end's data. The agent runs until it
# quits, Ctrl-C, or SIGTERM/SIGINT/SIGHUP to this script: each ends the agent
# first, then everything else this script started, and removes the run's
# temporary folders.
set -euo pipefail
build=${1:-build}
port=${QN_DEV_PORT:-8080}
data=${XDG_DATA_HOME:-$HOME/.local/share}/QNCofferSync-devserver
server="$build/devserver/coffer-devserver"
agent="$build/Quillary_Coffer/shell_ui/quillary-coffer"
store_tokens="$build/tools/qn-store-tokens"
scripts=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$data"
session_log="$data/session.log"
: >"$session_log"
# Every temporary folder of the run (the X server's, the keyring's, the
# agent's own) lives in here and goes with it.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qn-run-XXXXXX")
agent_pid_file="$scratch/agent.pid"
server_pid=""
chain_pid=""
watcher_pid=""

# A pause without a child process: a signal is handled at once, and nothing
# is left behind when the script ends in the middle of it.
nap() {
  local _
  read -rt "$1" _ <> <(:) || true
}

alive() {
  [[ -n "$1" ]] && kill -0 "$1" 2>/dev/null
}

# Waits up to $2 seconds for process $1 to end.
await_end() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    alive "$1" || return 0
    nap 0.1
  done
  return 1
}

process_group() {
  ps -o pgid= -p "$1" 2>/dev/null | tr -d ' '
}

# The agent first, so that it ends as after a quit from its menu; the bus,
# the keyring and the X server then end with the commands that wrap it. What
# does not end in time is ended by force, by its process group.
stop_agent() {
  alive "$chain_pid" || return 0
  local group agent_pid
  group=$(process_group "$chain_pid")
  agent_pid=$(cat "$agent_pid_file" 2>/dev/null || true)
  if alive "$agent_pid"; then
    kill -TERM "$agent_pid" 2>/dev/null || true
  elif [[ -n "$group" ]]; then
    kill -TERM -- "-$group" 2>/dev/null || true
  fi
  if ! await_end "$chain_pid" 10 && [[ -n "$group" ]]; then
    kill -TERM -- "-$group" 2>/dev/null || true
    await_end "$chain_pid" 3 || kill -KILL -- "-$group" 2>/dev/null || true
  fi
  wait "$chain_pid" 2>/dev/null || true
}

stop_server() {
  alive "$server_pid" || return 0
  kill -TERM "$server_pid" 2>/dev/null || true
  await_end "$server_pid" 5 || kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}

cleanup() {
  trap '' INT TERM HUP
  if alive "$watcher_pid"; then
    kill -TERM "$watcher_pid" 2>/dev/null || true
    wait "$watcher_pid" 2>/dev/null || true
  fi
  stop_agent
  stop_server
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The back end, in a process group of its own: Ctrl-C reaches this script
# only, which stops the agent before the back end it talks to.
setsid "$server" --data "$data" --port "$port" 2>"$data/server.log" >"$data/server.out" </dev/null &
server_pid=$!
for _ in $(seq 1 100); do
  [[ -s "$data/server.out" ]] && break
  if ! alive "$server_pid"; then
    echo "coffer-devserver did not start (is port $port in use?); its log: $data/server.log" >&2
    exit 1
  fi
  nap 0.1
done
backend_url=$(head -n 1 "$data/server.out" | sed -n 's/.*"baseUrl":"\([^"]*\)".*/\1/p')
if [[ -z "$backend_url" ]]; then
  echo "coffer-devserver did not say where it serves; its log: $data/server.log" >&2
  exit 1
fi
export QN_BACKEND_URL="$backend_url"
echo "Local back end: $backend_url (its data and logs: $data)"

# The password is made once and kept beside the back end's data. Only these
# secrets are private: the agent keeps the user's umask for what it writes.
if [[ ! -s "$data/dev-password" ]]; then
  (umask 077; head -c 12 /dev/urandom | base64 | tr -d '/+=' >"$data/dev-password")
fi
password=$(cat "$data/dev-password")
(umask 077; "$server" --data "$data" --password "$password" create-user dev >"$data/dev-tokens.json")

display=${DISPLAY:-${WAYLAND_DISPLAY:-}}
chain=()
if [[ -z "$display" ]]; then
  echo "User \"dev\", password \"$password\". No display: the agent runs signed in as \"dev\""
  echo "on a private virtual display, as a development launch (no agreement to answer)."
  chain=(xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp")
  # QN_DEV_LAUNCH (any value) marks a development launch: an agent started
  # from a shell or script with it set skips the agreement at start-up.
  export QN_DEV_LAUNCH=1
else
  echo "Sign in as user \"dev\" with the password \"$password\"."
fi
# Tokens live in the Secret Service. A machine without a desktop session has
# no session bus: the agent gets a private one with a throw-away keyring.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  chain+=("$scripts/with-secret-service.sh")
fi
# Without a display the token pair goes to the secret store first. The
# agent's process id is kept: it is the one asked to end.
chain+=(bash -c 'if [[ -z "$3" ]]; then "$2" <"$4" || exit 1; fi; echo $$ >"$5"; exec "$1"'
  start-agent "$agent" "$store_tokens" "$display" "$data/dev-tokens.json" "$agent_pid_file")

log_file=${XDG_DATA_HOME:-$HOME/.local/share}/QNCofferSync/Logs/QNCofferSync_$(date +%F).log
log_offset=$(stat -c %s "$log_file" 2>/dev/null || echo 0)
echo "Agent's log: $log_file"
echo "Bus, keyring and display messages: $session_log"

TMPDIR="$scratch" setsid "${chain[@]}" >>"$session_log" 2>&1 </dev/null &
chain_pid=$!

# Reads what the agent logs from now on and says, once each, where its sync
# folder is and when it is signed in and syncing (or why its sync failed).
watch_agent() {
  local buffer="" size chunk folder_said="" failure_said=""
  while :; do
    size=$(stat -c %s "$log_file" 2>/dev/null || echo 0)
    if ((size > log_offset)); then
      chunk=$(tail -c +$((log_offset + 1)) "$log_file" | head -c $((size - log_offset)))
      log_offset=$size
      buffer+=$chunk
      if [[ -z "$folder_said" && "$buffer" =~ "Shared Path set to: "([^$'\n']*) ]]; then
        echo "Sync folder: ${BASH_REMATCH[1]}"
        folder_said=1
      fi
      if [[ "$buffer" == *"Executing sync plan: "* ]]; then
        echo "The agent is signed in and syncing. Ctrl-C stops it and the back end."
        return
      fi
      if [[ -z "$failure_said" && "$buffer" =~ "[ERROR] Sync failed: "([^$'\n']*) ]]; then
        echo "The agent's sync failed: ${BASH_REMATCH[1]} (its log says more)"
        failure_said=1
      fi
      buffer=${buffer##*$'\n'}
    fi
    nap 0.5
  done
}
watch_agent &
watcher_pid=$!

status=0
wait "$chain_pid" || status=$?
chain_pid=""
if ((status != 0)); then
  echo "The agent ended with status $status; the last lines of $session_log:" >&2
  tail -n 5 "$session_log" >&2
fi
exit "$status"
