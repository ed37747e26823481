#!/bin/sh
# Runs a command against a keyring of its own: a private D-Bus session bus, a new
# gnome-keyring unlocked with a throwaway password, and HOME and the XDG folders in a
# temporary folder, so that no user's real keyring is ever read or changed.
set -eu
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed (scripts/install-deps installs it)" >&2
        exit 77
    fi
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
export VORN_PRIVATE_KEYRING="$scratch"
dbus-run-session -- sh -c '
    printf %s throwaway-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' sh "$@"
