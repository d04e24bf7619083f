#!/usr/bin/env bash
# The main job: the local back end and the agent, from one build folder.
#
# coffer-devserver serves on 127.0.0.1:$QN_DEV_PORT (8080, the address the
# build's Info.plist points the agent at) with its data kept in the user's data
# folder, and a user "dev" with a password of its own is made on first start.
# The agent then signs in as a new user would: with a display its login window
# opens on the local back end (sign in as "dev" with the printed password);
# without one, the token pair the back end prints for "dev" is put in the
# agent's secret store. The agent runs until Ctrl-C; the back end stops with it.
set -euo pipefail
build=${1:-build}
port=${QN_DEV_PORT:-8080}
data=${XDG_DATA_HOME:-$HOME/.local/share}/QNCofferSync-devserver
server="$build/devserver/coffer-devserver"
agent="$build/Quillary_Coffer/shell_ui/quillary-coffer"
store_tokens="$build/tools/qn-store-tokens"

mkdir -p "$data"
"$server" --data "$data" --port "$port" 2>"$data/server.log" > "$data/server.out" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  [[ -s "$data/server.out" ]] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "coffer-devserver did not start (is port $port in use?); its log: $data/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Local back end: $(head -n 1 "$data/server.out")"
# The password is made once and kept beside the back end's data. Only these
# secrets are private: the agent keeps the user's umask for what it writes.
if [[ ! -s "$data/dev-password" ]]; then
  (umask 077; head -c 12 /dev/urandom | base64 | tr -d '/+=' > "$data/dev-password")
fi
password=$(cat "$data/dev-password")
(umask 077; "$server" --data "$data" --password "$password" create-user dev > "$data/dev-tokens.json")
if grep -q '"created":true' "$data/dev-tokens.json"; then
  echo "Created the back end's user \"dev\"."
fi
echo "Sign in as user \"dev\" with the password \"$password\"."

display=${DISPLAY:-${WAYLAND_DISPLAY:-}}
virtual_display=()
if [[ -z "$display" ]]; then
  echo "No display: the agent gets the token pair of \"dev\" in its secret store and runs"
  echo "on a private virtual display (xvfb-run), where nobody can answer its agreement:"
  echo "it starts as a development launch, which skips the agreement."
  virtual_display=(xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp")
  # QN_DEV_LAUNCH (any value) marks a development launch: an agent started
  # from a shell or script with it set skips the agreement at start-up.
  export QN_DEV_LAUNCH=1
fi

# Tokens live in the Secret Service. A machine without a desktop session has
# no session bus: give the agent a private one with a throw-away keyring.
start_agent=(bash -c 'if [[ -z "$3" ]]; then "$2" < "$4" || exit 1; fi; exec "$1"' \
  start-agent "$agent" "$store_tokens" "$display" "$data/dev-tokens.json")
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  echo "No desktop session bus: the agent gets a private one with a throw-away keyring."
  "${virtual_display[@]}" "$(dirname "$0")/with-secret-service.sh" "${start_agent[@]}"
else
  "${virtual_display[@]}" "${start_agent[@]}"
fi
