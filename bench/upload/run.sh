#!/usr/bin/env bash
# Upload figures: the share tool next to curl doing the same upload, against
# vorn-devservice on 127.0.0.1. Prints median wall times, the ratio to curl, and peak
# resident memory (the largest over the runs, as /usr/bin/time reports it).
#
#   bench/upload/run.sh [BUILD_DIR]        RUNS=5 by default (RUNS_LARGE=3 for 500 MiB)
#   bench/upload/run.sh --progress [BUILD_DIR]
#                                          what the progress meter costs: RUNS_PROGRESS=11
#                                          pairs by default (see the end of this header)
#
# Rows:
#   - a 50 MiB and a 500 MiB file: `curl -F filename=NAME -F file=@PATH` to "attachments",
#     `vorn-share --no-gui PATH` (the whole share, chat message included; the 500 MiB
#     file is over the 50 MiB limit, so that row shows the refusal), and
#     `vorn-upload-bench` (the same share without the sheet; its "attachment" mode streams
#     the 500 MiB file without the limit, to show memory does not grow with the file);
#   - a 200,000,000-byte recording and a 7,900,000-byte image.
# Goals: every upload whose source is a file peaks under 16 MiB, whatever its size, and
# takes at most 1.1 times curl's wall time.
# With --progress, only this: `vorn-share --no-gui` on a pseudo-terminal (script(1)), so that
# its meter is drawn, and the same with --no-progress, in pairs whose order alternates, for a
# 50 MiB file and the 200,000,000-byte recording; curl's upload of the same file beside them.
# Printed: the median and the spread (lowest to highest) of each, and the median of the
# pairs' differences.
# vorn-share reads its credentials from the Secret Service, so the script runs itself in
# scripts/test-env (a private D-Bus session with a throwaway keyring) when that exists.
# Rows whose program is missing from BUILD_DIR/bin are skipped.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=all
if [ "${1:-}" = --progress ]; then
  mode=progress
  shift
fi
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin
runs=${RUNS:-5}
runs_large=${RUNS_LARGE:-3}

if [ "${VORN_TEST_ENV:-}" != 1 ] && [ -x "$bin/vorn-share" ] && [ -x "$root/scripts/test-env" ]; then
  [ "$mode" = progress ] && exec "$root/scripts/test-env" "$0" --progress "$build"
  exec "$root/scripts/test-env" "$0" "$build"
fi

for tool in vorn-devservice vorn-upload-bench; do
  [ -x "$bin/$tool" ] || { echo "missing $bin/$tool: build it first" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package: time)" >&2; exit 2; }
command -v curl >/dev/null || { echo "missing curl" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-upload-bench.XXXXXX")
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

token=bench-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
"$bin/vorn-devservice" --token "$token" --inbox "$work/inbox" >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 100); do
  [ -s "$work/service.out" ] && break
  sleep 0.05
done
base=$(head -1 "$work/service.out")
[ -n "$base" ] || { echo "vorn-devservice did not start: $(cat "$work/service.err")" >&2; exit 1; }
base=${base%/}/

have_share=
if [ -x "$bin/vorn-share" ] && command -v secret-tool >/dev/null; then
  store() {
    printf %s "$2" | secret-tool store --label="vorn $1" service ai.quintrel.vorn.vault account "$1" \
      access_group R8KQ2ZT6WN.ai.quintrel.vorn.shared
  }
  if store api_host "$base" && store session_token "$token"; then
    have_share=1
  else
    echo "no Secret Service to hold vorn-share's credentials: its rows are skipped" >&2
  fi
fi

echo "making test files in $work ..."
mkdir -p "$work/files"
head -c 52428800 /dev/urandom >"$work/files/report-50MiB.bin"
[ "$mode" = all ] && head -c 524288000 /dev/urandom >"$work/files/archive-500MiB.bin"
head -c 200000000 /dev/urandom >"$work/files/meeting-200MB.m4a"
# A JPEG goes as it is, byte for byte: the file starts as one does (any other bytes would be
# decoded, fail, and go as an attachment instead).
{ printf '\xff\xd8\xff\xe0'; head -c 7899996 /dev/urandom; } >"$work/files/photo-7.9MB.jpg"
printf 'tiny\n' >"$work/files/note-5B.txt"

# The bodies the service keeps would fill the disk over many runs; their records stay.
clean_inbox() {
  find "$work/inbox" -maxdepth 1 -type f ! -name '*.json' ! -name '.incoming-*' -delete 2>/dev/null || true
}

# measure KEY COMMAND...: one run; appends "seconds peak-KiB exit-status" to KEY's figures.
measure() {
  local key=$1 status=0
  shift
  /usr/bin/time -f "%e %M" -o "$work/one" "$@" >"$work/out" 2>"$work/err" || status=$?
  echo "$(tail -1 "$work/one") $status" >>"$work/$key.runs"
  cp "$work/out" "$work/$key.last-out"
  cat "$work/err" >>"$work/$key.last-out"
  clean_inbox
}

# Real programs, not shell functions: /usr/bin/time must measure the tool itself.
bench=(env "VORN_BENCH_TOKEN=$token" "$bin/vorn-upload-bench")
curl=(curl -sS --fail -o /dev/null -H "Authorization: Bearer $token")

f50=$work/files/report-50MiB.bin
f500=$work/files/archive-500MiB.bin
recording=$work/files/meeting-200MB.m4a
image=$work/files/photo-7.9MB.jpg
tiny=$work/files/note-5B.txt

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { awk '{ print $1 }' "$work/$1.runs" | median; }
peak() { awk '$2 > m { m = $2 } END { print m }' "$work/$1.runs"; }
failures() { awk '$3 != 0 { n++ } END { print n + 0 }' "$work/$1.runs"; }

if [ "$mode" = progress ]; then
  [ -n "$have_share" ] || { echo "vorn-share is needed, with a Secret Service for its credentials" >&2; exit 2; }
  command -v script >/dev/null || { echo "missing script (Debian package: bsdutils)" >&2; exit 2; }
  pairs=${RUNS_PROGRESS:-11}
  # on_terminal KEY ARGS...: one run of vorn-share --no-gui on a pseudo-terminal.
  on_terminal() {
    local key=$1
    shift
    measure "$key" script -qefc "$(printf '%q ' "$bin/vorn-share" --no-gui "$@")" "$work/$key.typescript"
  }
  echo "running: $pairs pairs on a pseudo-terminal, order alternating ..."
  for i in $(seq "$pairs"); do
    for size in 50 rec; do
      file=$f50
      [ "$size" = rec ] && file=$recording
      if [ $((i % 2)) = 1 ]; then
        on_terminal "meter$size" "$file"
        on_terminal "quiet$size" --no-progress "$file"
      else
        on_terminal "quiet$size" --no-progress "$file"
        on_terminal "meter$size" "$file"
      fi
    done
    measure curl50 "${curl[@]}" -F filename=report-50MiB.bin -F "file=@$f50" "${base}attachments"
    measure curlrec "${curl[@]}" -F meeting_title=meeting-200MB -F "file=@$recording;type=audio/mpeg" \
      "${base}meetings/upload"
  done
  # Lowest to highest, and the median of the pairs' differences (meter minus none).
  spread() { sort -n "$work/$1.runs" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
  paired() {
    paste -d' ' <(awk '{ print $1 }' "$work/meter$1.runs") <(awk '{ print $1 }' "$work/quiet$1.runs") |
      awk '{ printf "%.3f\n", $1 - $2 }' | median
  }
  drawn() { tr '\r' '\n' <"$work/meter$1.typescript" | grep -c 'ETA' || true; }
  prow() { # KEY LABEL
    printf '  %-50s %6s s  spread %-11s  %s\n' "$2" "$(seconds "$1")" "$(spread "$1")" \
      "$([ "$(failures "$1")" = 0 ] || echo "[exit != 0: $(tail -1 "$work/$1.last-out")]")"
  }
  echo
  echo "median wall time and spread (lowest-highest) over $pairs runs each; paired in one sitting"
  for size in 50 rec; do
    echo
    [ "$size" = 50 ] && echo "50 MiB file (attachment + chat message)" || echo "recording, 200,000,000 bytes"
    prow "meter$size" "vorn-share --no-gui on a terminal (meter)"
    prow "quiet$size" "vorn-share --no-gui --no-progress on a terminal"
    prow "curl$size" "curl -F (reference)"
    echo "  median of the pairs' differences (meter - none): $(paired "$size") s;" \
      "meter lines in the last run: $(drawn "$size")"
  done
  exit 0
fi

# Runs are interleaved so that load from elsewhere on the machine falls on every tool alike.
echo "running: $runs runs (50 MiB, recording, image), $runs_large runs (500 MiB) ..."
for _ in $(seq "$runs"); do
  measure curl50 "${curl[@]}" -F filename=report-50MiB.bin -F "file=@$f50" "${base}attachments"
  [ -n "$have_share" ] && measure share50 "$bin/vorn-share" --no-gui "$f50"
  measure bench50 "${bench[@]}" file "$base" "$f50"
  measure curltiny "${curl[@]}" -F filename=note-5B.txt -F "file=@$tiny" "${base}attachments"
  measure benchtiny "${bench[@]}" file "$base" "$tiny"
  measure curlrec "${curl[@]}" -F meeting_title=meeting-200MB -F "file=@$recording;type=audio/mpeg" \
    "${base}meetings/upload"
  [ -n "$have_share" ] && measure sharerec "$bin/vorn-share" --no-gui "$recording"
  measure benchrec "${bench[@]}" meeting "$base" "$recording"
  measure curlimg "${curl[@]}" -F "message=I've shared an image with you." \
    -F "file=@$image;filename=shared.jpg;type=image/jpeg" "${base}upload"
  [ -n "$have_share" ] && measure shareimg "$bin/vorn-share" --no-gui "$image"
  measure benchimg "${bench[@]}" image "$base" "$image"
done
for _ in $(seq "$runs_large"); do
  measure curl500 "${curl[@]}" -F filename=archive-500MiB.bin -F "file=@$f500" "${base}attachments"
  [ -n "$have_share" ] && measure share500 "$bin/vorn-share" --no-gui "$f500"
  measure bench500 "${bench[@]}" attachment "$base" "$f500"
done


row() { # KEY LABEL REFERENCE-KEY NOTE
  local key=$1 label=$2 reference=$3 note=${4:-}
  [ -s "$work/$key.runs" ] || return 0
  local s ref ratio
  s=$(seconds "$key")
  ref=$(seconds "$reference")
  ratio=$(awk -v a="$s" -v b="$ref" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  local failed
  failed=$(failures "$key")
  [ "$failed" != 0 ] && note="$note [exit != 0 in $failed run(s): $(tail -1 "$work/$key.last-out")]"
  printf '  %-34s %9s s %7s x %9s KiB  %s\n' "$label" "$s" "$ratio" "$(peak "$key")" "$note"
}

echo
echo "median wall time, ratio to curl, peak resident memory (max over runs)"
echo
echo "50 MiB file (52,428,800 bytes) to attachments; goal: <= 1.1 x curl, peak < 16384 KiB"
row curl50 "curl -F" curl50
row share50 "vorn-share --no-gui" curl50 "(whole share, chat included)"
row bench50 "vorn-upload-bench file" curl50 "(whole share, chat included)"
echo
echo "500 MiB file (524,288,000 bytes); goal: peak < 16384 KiB whatever the size"
row curl500 "curl -F" curl500
row share500 "vorn-share --no-gui" curl500 "(over the 50 MiB limit: refused, nothing sent)"
row bench500 "vorn-upload-bench attachment" curl500 "(the attachment upload alone, no limit)"
echo
echo "5-byte file: the fixed cost (program, libraries, HTTP) that every size pays"
row curltiny "curl -F" curltiny
row benchtiny "vorn-upload-bench file" curltiny "(whole share, chat included)"
echo
echo "recording, 200,000,000 bytes, to meetings/upload; goal: <= 1.1 x curl, peak < 16384 KiB"
row curlrec "curl -F" curlrec
row sharerec "vorn-share --no-gui" curlrec
row benchrec "vorn-upload-bench meeting" curlrec
echo
echo "image, 7,900,000 bytes, to upload; goal: <= 1.1 x curl, peak < 16384 KiB"
row curlimg "curl -F" curlimg
row shareimg "vorn-share --no-gui" curlimg
row benchimg "vorn-upload-bench image" curlimg
if [ -z "$have_share" ]; then
  echo
  echo "(vorn-share rows skipped: $bin/vorn-share not built, or no Secret Service for its credentials)"
fi
