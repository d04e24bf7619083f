#!/usr/bin/env bash
# The main job: the local back end and the agent, from one build folder.
#
# coffer-devserver serves on 127.0.0.1:$QN_DEV_PORT (8080, the address the
# build's Info.plist points the agent at) with its data kept in the user's data
# folder, a user "dev" is made on first start, and the agent runs until Ctrl-C;
# the back end stops with it.
set -euo pipefail
build=${1:-build}
port=${QN_DEV_PORT:-8080}
data=${XDG_DATA_HOME:-$HOME/.local/share}/QNCofferSync-devserver
server="$build/devserver/coffer-devserver"
agent="$build/Quillary_Coffer/shell_ui/quillary-coffer"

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
if "$server" --data "$data" create-user dev | grep -q '"created":true'; then
  echo "Created the back end's user \"dev\"."
fi

# The agent is a desktop program: without a display it runs on a private
# virtual one (xvfb-run), where its windows exist but nobody sees them.
display=()
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: the agent runs on a private virtual one (xvfb-run)."
  display=(xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp")
fi

# Tokens live in the Secret Service. A machine without a desktop session has
# no session bus: give the agent a private one with a throw-away keyring.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  echo "No desktop session bus: the agent gets a private one with a throw-away keyring."
  "${display[@]}" "$(dirname "$0")/with-secret-service.sh" "$agent"
else
  "${display[@]}" "$agent"
fi
