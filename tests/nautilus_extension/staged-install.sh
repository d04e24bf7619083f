#!/usr/bin/env bash
# Stages an installation of the extension under a scratch root (DESTDIR) and
# removes it again: the files land where pkg-config says Nautilus looks, and
# removing them leaves a neighbouring extension alone.
# Usage: staged-install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2

stage=$(mktemp -d "${TMPDIR:-/tmp}/qn-stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
[[ -n "$stage" && -d "$stage" ]] || exit 1

extensiondir=$(pkg-config --variable=extensiondir libnautilus-extension-4)
datadir="$(pkg-config --variable=prefix libnautilus-extension-4)/share/quillary-coffer-sync"
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$stage$extensiondir"
echo neighbour >"$stage$extensiondir/libneighbour.so"

DESTDIR="$stage" "$source_dir/scripts/nautilus-extension.sh" install "$build" >/dev/null
cmp -s "$build/nautilus_extension/libquillary-coffer-sync.so" \
  "$stage$extensiondir/libquillary-coffer-sync.so" || fail "module not in $extensiondir"
cmp -s "$source_dir/nautilus_extension/quillary-coffer-sync.strings" \
  "$stage$datadir/quillary-coffer-sync.strings" || fail "string table not in $datadir"
[[ $(find "$stage" -type f | wc -l) -eq 3 ]] || fail "unexpected files: $(find "$stage" -type f)"

DESTDIR="$stage" "$source_dir/scripts/nautilus-extension.sh" uninstall "$build" >/dev/null
[[ ! -e "$stage$extensiondir/libquillary-coffer-sync.so" ]] || fail "module left behind"
[[ ! -e "$stage$datadir" ]] || fail "data folder left behind"
[[ $(cat "$stage$extensiondir/libneighbour.so") == neighbour ]] || fail "neighbour touched"
echo "staged install and removal: ok"
