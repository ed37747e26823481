#!/usr/bin/env bash
# The helper's systemd units as systemd reads them: both load without complaint, and the
# service's sandbox keeps its exposure score at 2.5 or lower.
#
#   systemd-units-test.sh UNIT_SOURCE_DIR HELPER_BINARY
set -euo pipefail

units=$1
helper=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "no systemd-analyze: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

name=ai.quintrel.VornMac.WakeHelper
sed "s|@VORN_HELPER_PATH@|$helper|" "$units/$name.service.in" >"$work/$name.service"
cp "$units/$name.socket" "$work/"

systemd-analyze verify "$work/$name.socket" "$work/$name.service"
systemd-analyze security --offline=yes --threshold=25 "$work/$name.service" | tail -n 1
