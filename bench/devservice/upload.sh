#!/usr/bin/env bash
# Uploads 50 MiB and 500 MiB files to vorn-devservice's "attachments" with curl and prints, per
# size: wall time, throughput, the service's peak resident memory, and beside them the time of a
# plain copy of the same file on the same disk (what the upload cannot beat).
#
#   bench/devservice/upload.sh [BIN_DIR]      (default: build/bin)
set -euo pipefail

bin_dir=${1:-build/bin}
[ -x "$bin_dir/vorn-devservice" ] || { echo "no $bin_dir/vorn-devservice; build it first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench-upload-XXXXXX")
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

token=bench-token
"$bin_dir/vorn-devservice" --token "$token" --inbox "$work/inbox" >"$work/url" 2>/dev/null &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.05; done
base=$(head -n1 "$work/url")

rss_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$service_pid/status"; }

printf '%-8s %10s %12s %16s %12s\n' size upload_s MiB_per_s service_peak_MiB copy_s
printf '%-8s %10s %12s %16s %12s\n' idle - - "$(( $(rss_kib) / 1024 ))" -
for mib in 50 500; do
  file="$work/file-$mib.bin"
  head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
  start=$(date +%s.%N)
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" \
    -F "filename=file-$mib.bin" -F "file=@$file" "${base}attachments")
  end=$(date +%s.%N)
  [ "$status" = 201 ] || { echo "upload of $mib MiB answered $status" >&2; exit 1; }
  copy_start=$(date +%s.%N)
  cp "$file" "$work/copy.bin" && sync "$work/copy.bin"
  copy_end=$(date +%s.%N)
  rm -f "$work/copy.bin" "$work"/inbox/*-file-"$mib".bin
  awk -v mib="$mib" -v s="$start" -v e="$end" -v cs="$copy_start" -v ce="$copy_end" -v rss="$(rss_kib)" \
    'BEGIN { printf "%-8s %10.2f %12.1f %16d %12.2f\n", mib "MiB", e - s, mib / (e - s), rss / 1024, ce - cs }'
  rm -f "$file"
done
