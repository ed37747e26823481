#!/bin/sh
# Runs a command against a keyring of its own: a private D-Bus session bus, a new
# gnome-keyring unlocked with a throwaway password, and HOME and the XDG folders in a
# temporary folder, so that no user's real keyring is ever read or changed. The bus
# starts no services by itself, so the keyring below is the only Secret Service, and
# it is stopped with the command: nothing is left running.
set -eu
for tool in dbus-run-session gnome-keyring-daemon gdbus; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed (scripts/install-deps installs it)" >&2
        exit 77
    fi
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
cat > "$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
export VORN_PRIVATE_KEYRING="$scratch"
status=0
dbus-run-session --config-file="$scratch/bus.conf" -- sh -c '
    printf %s throwaway-password |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    gdbus wait --session --timeout 10 org.freedesktop.secrets
    status=0
    "$@" || status=$?
    kill "$keyring" 2>/dev/null || true
    wait "$keyring" 2>/dev/null || true
    exit "$status"' sh "$@" || status=$?
exit "$status"
