#!/usr/bin/env bash
# Installs or removes the file-manager extension: the module goes into the
# folder Nautilus loads extensions from (pkg-config's extensiondir of
# libnautilus-extension-4) and its string table into share/quillary-coffer-sync/
# of the same prefix. DESTDIR stages both under another root. Without DESTDIR
# and not root, it uses sudo. Nautilus is not restarted.
# Usage: nautilus-extension.sh install|uninstall [BUILD_DIR]
set -euo pipefail

action=${1:-}
build=${2:-build}
module=libquillary-coffer-sync.so
strings=quillary-coffer-sync.strings

extensiondir=$(pkg-config --variable=extensiondir libnautilus-extension-4)
datadir="$(pkg-config --variable=prefix libnautilus-extension-4)/share/quillary-coffer-sync"
destdir=${DESTDIR:-}

run=()
if [[ -z "$destdir" && $(id -u) -ne 0 ]]; then
  run=(sudo)
fi

case "$action" in
  install)
    for f in "$build/nautilus_extension/$module" "$build/nautilus_extension/$strings"; do
      [[ -f "$f" ]] || { echo "error: $f is missing; build the extension first" >&2; exit 1; }
    done
    "${run[@]}" install -D -m 0644 "$build/nautilus_extension/$module" "$destdir$extensiondir/$module"
    "${run[@]}" install -D -m 0644 "$build/nautilus_extension/$strings" "$destdir$datadir/$strings"
    echo "Installed $destdir$extensiondir/$module and $destdir$datadir/$strings"
    echo "The items appear from Nautilus's next start (nautilus -q ends the running one)."
    ;;
  uninstall)
    "${run[@]}" rm -f "$destdir$extensiondir/$module" "$destdir$datadir/$strings"
    "${run[@]}" rmdir --ignore-fail-on-non-empty "$destdir$datadir" 2>/dev/null || true
    echo "Removed the extension; Nautilus drops its items from its next start."
    ;;
  *)
    echo "usage: $0 install|uninstall [BUILD_DIR]" >&2
    exit 2
    ;;
esac
