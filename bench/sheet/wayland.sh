#!/usr/bin/env bash
# The sheet's start-up on Wayland: exec to the first frame, for `vorn-share --text` (the sheet,
# credentials and desktop settings read before the window) next to a bare GTK 4 window with the
# same renderer settings (cairo, no GL), on weston's headless backend. The first frame is the
# first commit of a surface after a buffer was attached to it, as libwayland's own log
# (WAYLAND_DEBUG=client) shows it, timed against the clock read just before the exec. Medians
# over RUNS runs (default 15), taken in turns. Runs itself in scripts/test-env (a private bus
# and keyring; the X display is not used).
#
#   bench/sheet/wayland.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin
runs=${RUNS:-15}
if [ "${VORN_TEST_ENV:-}" != 1 ]; then
  exec "$root/scripts/test-env" "$0" "$build"
fi
for tool in vorn-bare-gtk-window vorn-share vorn-share-gtk vorn-devservice; do
  [ -x "$bin/$tool" ] || { echo "missing $bin/$tool: build it first" >&2; exit 2; }
done
command -v weston >/dev/null || { echo "needs weston" >&2; exit 2; }
work=$(mktemp -d)
service_pid= weston_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/common.sh"
start_signed_in_service

weston --backend=headless-backend.so --socket=vorn-bench --idle-time=0 --no-config \
  --width=640 --height=480 >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/vorn-bench" ] && break; sleep 0.05; done
export WAYLAND_DISPLAY=vorn-bench GDK_BACKEND=wayland GSK_RENDERER=cairo GDK_DEBUG=gl-disable
unset DISPLAY

# libwayland stamps each message with the real-time clock in microseconds, modulo 2^32, shown
# in milliseconds and padded to seven digits ("[ 523690.707]"); the start is read the same way.
first_frame() {
  local start
  start=$(date +%s%6N)
  WAYLAND_DEBUG=client timeout 2 "$@" 2>"$work/wayland.log" >/dev/null || true
  awk -v start="$start" '
    BEGIN { origin = (start % 4294967296) / 1000.0 }
    /-> wl_surface@[0-9]+\.attach\(wl_buffer/ { attached = 1 }
    attached && /-> wl_surface@[0-9]+\.commit\(\)/ {
      t = substr($0, 2, index($0, "]") - 2) + 0 - origin
      if (t < 0) t += 4294967.296
      printf "%.1f\n", t
      exit
    }' "$work/wayland.log"
}
: >"$work/sheet"; : >"$work/bare"
for _ in 1 2; do
  first_frame "$bin/vorn-share" --text warm-up >/dev/null
  first_frame "$bin/vorn-bare-gtk-window" >/dev/null
done
for _ in $(seq "$runs"); do
  first_frame "$bin/vorn-share" --text "bench" >>"$work/sheet"
  first_frame "$bin/vorn-bare-gtk-window" >>"$work/bare"
done
report "exec to first frame on weston (headless), median of $runs runs (cairo renderer, no GL):"
