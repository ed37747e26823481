#!/usr/bin/env bash
# The helper's systemd units as systemd reads them: all three load without complaint, and the
# service's sandbox keeps its exposure score at 2.5 or lower.
#
#   systemd-units-test.sh UNIT_SOURCE_DIR HELPER_BINARY
set -euo pipefail

units=$1
helper=$2
. "$(dirname "$0")/../support/facility.sh"
command -v systemd-analyze >/dev/null || missing systemd-analyze "systemd-analyze (package systemd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

name=ai.quintrel.VornMac.WakeHelper
for kind in service socket path; do
  sed -e "s|@VORN_HELPER_PATH@|$helper|" -e "s|@VORN_ANCHOR_CERT@|$work/anchor.pem|" \
    "$units/$name.$kind.in" >"$work/$name.$kind"
done

# The manual pages are installed with the package, not here.
systemd-analyze verify --man=no "$work/$name.socket" "$work/$name.service" "$work/$name.path"
systemd-analyze security --offline=yes --threshold=25 "$work/$name.service" | tail -n 1
