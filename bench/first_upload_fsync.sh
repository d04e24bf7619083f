#!/usr/bin/env bash
# Counts the disk flushes (fdatasync and fsync calls, with strace) the engine
# makes in a first upload of many small files: one full cycle of the engine
# in a process of its own (the test runner of tests/e2e) against a
# coffer-devserver that is not traced, so only the engine's calls count.
# Prints the calls per uploaded file and the time strace saw them take.
# Usage: bench/first_upload_fsync.sh [BUILD_DIR] [FILES]   (defaults: build 2000)
# The engine's folder and database live in $TMPDIR (a real disk: flushes on a
# memory file system cost nothing); BENCH_DIR overrides.
set -euo pipefail

build=${1:-build}
files=${2:-2000}
server="$build/devserver/coffer-devserver"
runner="$build/tests/e2e/sync_engine_runner"
for bin in "$server" "$runner"; do
  [[ -x "$bin" ]] || { echo "no $bin: build first" >&2; exit 1; }
done
command -v strace >/dev/null || { echo "strace is needed (Debian package strace)" >&2; exit 1; }

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/first-upload-fsync.XXXXXX")
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p"; }

"$server" --data "$work/server" >"$work/ready" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 300); do [[ -s "$work/ready" ]] && break; sleep 0.1; done
url=$(field baseUrl <"$work/ready")
[[ -n "$url" ]] || { echo "server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
user=$("$server" --data "$work/server" create-user alice)

mkdir -p "$work/Coffer/Batch" "$work/home"
for i in $(seq "$files"); do printf 'small file %s\n' "$i" >"$work/Coffer/Batch/file $i.txt"; done

start=$(date +%s.%N)
HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
  strace -f -c -w -e trace=fdatasync,fsync -o "$work/strace.txt" \
  "$runner" --folder "$work/Coffer" --database "$work/db" --backend "$url" \
  --access-token "$(field access_token <<<"$user")" \
  --refresh-token "$(field refresh_token <<<"$user")" --cycles 1 >"$work/cycles.txt"
end=$(date +%s.%N)
grep -q 'cycle 1: idle' "$work/cycles.txt" || { echo "the cycle did not end idle:" >&2; cat "$work/cycles.txt" >&2; exit 1; }

calls() { awk -v name="$1" '$NF == name { print $4 }' "$work/strace.txt"; }
seconds() { awk -v name="$1" '$NF == name { print $2 }' "$work/strace.txt"; }
fdatasync=$(calls fdatasync); fdatasync=${fdatasync:-0}
fsync=$(calls fsync); fsync=${fsync:-0}
echo "first_upload_fsync: $files files of one line in one folder, engine on $(df --output=source "$work" | tail -1)"
awk -v f="$files" -v d="$fdatasync" -v s="$fsync" -v ds="$(seconds fdatasync)" -v ss="$(seconds fsync)" \
  -v wall="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" 'BEGIN {
  printf "  fdatasync %d (%.2f per file, %.3f s), fsync %d (%.2f per file, %.3f s); cycle %.1f s under strace\n",
         d, d / f, ds, s, s / f, ss, wall }'
