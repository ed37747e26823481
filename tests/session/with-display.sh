#!/bin/sh
# Runs a command with an X display: the one given in DISPLAY, else a private Xvfb; and
# with a private session bus when there is none, so GTK starts no bus of its own.
set -eu
export GDK_BACKEND=x11 GTK_A11Y=none NO_AT_BRIDGE=1
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
    exec dbus-run-session -- "$0" "$@"
fi
if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "skipped: no DISPLAY and xvfb-run is not installed (scripts/install-deps installs it)" >&2
    exit 77
fi
# -noreset, as in scripts/test-env: no reset, and no dropped connections, when the last
# client leaves for a moment.
exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$@"
