#!/usr/bin/env bash
# Runs every benchmark of one build folder, then the scripted ones (bench/*.sh).
set -euo pipefail
build=${1:-build}
shopt -s nullglob
for b in "$build"/bench/*_bench; do
  echo "== $b"
  "$b"
done
for s in "$(dirname "$0")"/../bench/*.sh; do
  echo "== $s"
  bash "$s" "$build"
done
