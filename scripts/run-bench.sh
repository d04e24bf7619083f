#!/usr/bin/env bash
# Runs every benchmark of one build folder.
set -euo pipefail
build=${1:-build}
shopt -s nullglob
for b in "$build"/bench/*_bench; do
  echo "== $b"
  "$b"
done
