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

. "$here/common.sh"
start_signed_in_service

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
report "exec to first window mapped, median of $runs runs (cairo renderer, no GL):"
