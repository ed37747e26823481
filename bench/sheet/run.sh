#!/usr/bin/env bash
# Start-up of the GTK sheet: exec to the first window mapped, for `vorn-share --text` with a
# display (the sheet, credentials read before the window) next to a bare GTK 4 window with
# the same renderer settings (cairo, no GL). Medians over RUNS runs (default 15), taken in
# turns. Runs itself in scripts/test-env (Xvfb, a private bus and keyring).
#
#   bench/sheet/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin
runs=${RUNS:-15}
if [ "${VORN_TEST_ENV:-}" != 1 ]; then
  exec "$root/scripts/test-env" "$0" "$build"
fi
for tool in vorn-map-time vorn-bare-gtk-window vorn-share vorn-share-gtk vorn-devservice; do
  [ -x "$bin/$tool" ] || { echo "missing $bin/$tool: build it first" >&2; exit 2; }
done
work=$(mktemp -d)
service_pid=
cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$bin/vorn-devservice" --token tok --inbox "$work/inbox" >"$work/service.out" 2>/dev/null &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/service.out" ] && break; sleep 0.05; done
base=$(head -1 "$work/service.out")
store() {
  printf %s "$2" | secret-tool store --label="vorn $1" service ai.quintrel.vorn.vault account "$1" \
    access_group R8KQ2ZT6WN.ai.quintrel.vorn.shared
}
for attempt in $(seq 50); do store session_token tok 2>/dev/null && break; sleep 0.1; done
store api_host "$base"

export GSK_RENDERER=cairo GDK_DEBUG=gl-disable
: >"$work/sheet" ; : >"$work/bare"
for _ in 1 2; do
  "$bin/vorn-map-time" "$bin/vorn-share" --text warm-up >/dev/null || true
  "$bin/vorn-map-time" "$bin/vorn-bare-gtk-window" >/dev/null || true
done
for _ in $(seq "$runs"); do
  "$bin/vorn-map-time" "$bin/vorn-share" --text "bench" >>"$work/sheet"
  "$bin/vorn-map-time" "$bin/vorn-bare-gtk-window" >>"$work/bare"
done
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
sheet=$(median <"$work/sheet")
bare=$(median <"$work/bare")
echo "exec to first window mapped, median of $runs runs (cairo renderer, no GL):"
printf '  %-40s %8s ms\n' "bare GTK 4 window" "$bare" "vorn-share --text (sheet)" "$sheet"
awk -v s="$sheet" -v b="$bare" 'BEGIN { printf "  ratio sheet / bare: %.2f (goal: at most 1.20)\n", s / b }'
