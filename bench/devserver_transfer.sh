#!/usr/bin/env bash
# Measures coffer-devserver over loopback with curl as the client:
#  - presigned PUT and GET throughput of a 256 MiB file, against curl alone
#    (the same file through file://, no server) as the baseline;
#  - listing latency of a folder of 10,000 documents.
# Usage: bench/devserver_transfer.sh [BUILD_DIR]   (default: build)
# The data folder lives on /dev/shm when it is writable (so the figures are the
# server's, not the disk's), else in $TMPDIR; BENCH_DIR overrides.
set -euo pipefail

build=${1:-build}
bin="$build/devserver/coffer-devserver"
[[ -x "$bin" ]] || { echo "no $bin: build first" >&2; exit 1; }
runs=${BENCH_RUNS:-3}
size=$((256 * 1024 * 1024))
documents=10000

base=${BENCH_DIR:-}
if [[ -z "$base" ]]; then
  if [[ -w /dev/shm ]]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
fi
work=$(mktemp -d "$base/devserver-bench.XXXXXX")
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p"; }
gbps() { awk -v b="$1" 'BEGIN { printf "%.2f GB/s", b / 1e9 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$bin" --data "$work/data" --enable-control >"$work/ready" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 300); do [[ -s "$work/ready" ]] && break; sleep 0.1; done
url=$(field baseUrl <"$work/ready")
[[ -n "$url" ]] || { echo "server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
token=$("$bin" --data "$work/data" create-user bench | field access_token)
auth=(-H "Authorization: Bearer $token")
json=(-H "Content-Type: application/json")

echo "devserver_transfer: data folder on $base, $((size / 1024 / 1024)) MiB file, $runs runs"
head -c "$size" /dev/urandom >"$work/file.bin"

put_speeds=() get_speeds=()
for i in $(seq "$runs"); do
  doc=$(curl -sf "${auth[@]}" "${json[@]}" -d "{\"name\":\"big-$i.bin\"}" "$url/api/coffer/documents")
  id=$(field id <<<"$doc")
  upload=$(field uploadUrl <<<"$doc")
  put_speeds+=("$(curl -sf -o /dev/null -w '%{speed_upload}' -T "$work/file.bin" "$upload")")
  for _ in $(seq 600); do
    curl -sf "${auth[@]}" "$url/api/coffer/documents/$id" | grep -q '"status":"UPLOADED"' && break
    sleep 0.05
  done
  download=$(curl -sf "${auth[@]}" "$url/api/coffer/documents/$id/download" | field downloadUrl)
  get_speeds+=("$(curl -sf -o /dev/null -w '%{speed_download}' "$download")")
  curl -sf -X DELETE "${auth[@]}" "$url/api/coffer/documents/$id" >/dev/null
done
base_put=() base_get=()
for _ in $(seq "$runs"); do
  base_put+=("$(curl -s -o /dev/null -w '%{speed_upload}' -T "$work/file.bin" file:///dev/null)")
  base_get+=("$(curl -s -o /dev/null -w '%{speed_download}' "file://$work/file.bin")")
done
rm -f "$work/file.bin"

put=$(printf '%s\n' "${put_speeds[@]}" | median)
get=$(printf '%s\n' "${get_speeds[@]}" | median)
bput=$(printf '%s\n' "${base_put[@]}" | median)
bget=$(printf '%s\n' "${base_get[@]}" | median)
printf '  presigned PUT  %s  (median; curl alone reading the file: %s)\n' "$(gbps "$put")" "$(gbps "$bput")"
printf '  presigned GET  %s  (median; curl alone reading the file: %s)\n' "$(gbps "$get")" "$(gbps "$bget")"

# A folder of 10,000 documents, planted through the control interface with
# one curl process (one connection).
project=$(curl -sf "${auth[@]}" "${json[@]}" -d '{"title":"Big folder"}' "$url/api/coffer/projects" | field id)
{
  for n in $(seq -f '%05g' 1 "$documents"); do
    [[ $n == 00001 ]] || echo next
    printf 'url = "%s/control/items"\nheader = "Content-Type: application/json"\n' "$url"
    printf 'data = "{\\"user\\":\\"bench\\",\\"name\\":\\"doc-%s.txt\\",\\"parentId\\":\\"%s\\",\\"content\\":\\"%s\\"}"\n' "$n" "$project" "$n"
    printf 'output = "/dev/null"\n'
  done
} >"$work/plant.cfg"
start=$(date +%s.%N)
curl -sf -K "$work/plant.cfg"
planted=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')

# Latency of every page of a listing, one curl process (one connection).
list_pages() {  # path limit
  : >"$work/pages.cfg"
  for ((offset = 0; offset < documents; offset += $2)); do
    ((offset == 0)) || echo next >>"$work/pages.cfg"
    printf 'url = "%s%s&offset=%d&limit=%d"\noutput = "/dev/null"\nheader = "Authorization: Bearer %s"\nwrite-out = "%%{time_total}\\n"\n' \
      "$url" "$1" "$offset" "$2" "$token" >>"$work/pages.cfg"
  done
  curl -sf -K "$work/pages.cfg" |
    awk '{ s += $1; if ($1 > m) m = $1 } END { printf "mean %.1f ms, slowest %.1f ms, all %d pages %.0f ms", s / NR * 1000, m * 1000, NR, s * 1000 }'
}
echo "  listing $documents documents (planted in ${planted} s):"
printf '    documents listing, 100 per page:   %s\n' "$(list_pages "/api/coffer/documents?parentId=$project" 100)"
printf '    documents listing, 1000 per page:  %s\n' "$(list_pages "/api/coffer/documents?parentId=$project" 1000)"
printf '    project container, 100 per page:   %s\n' "$(list_pages "/api/coffer/projects/$project?x=" 100)"
