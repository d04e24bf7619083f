#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and run.
# Idempotent: when every package is already installed it returns at once
# without touching apt.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config curl ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libsqlite3-dev sqlite3
  libssl-dev libplist-dev libglib2.0-dev libsecret-1-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  gnome-keyring dbus-daemon dbus-x11 libglib2.0-bin libsecret-tools xvfb xauth
  clang-format mold
  libgtkmm-3.0-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev librsvg2-common
  xdotool x11-utils
  libnautilus-extension-dev libgtk-4-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "error: packages are missing (${missing[*]}) and neither root nor sudo is available" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
