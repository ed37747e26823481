#!/usr/bin/env bash
# The AppStream metainfo as a software centre's catalog reads it: installed by `cmake --install`
# with the share tool (its command and desktop files), validated where it lands, and the
# command it names as provided is the one installed beside it.
#
#   metainfo.sh BUILD_DIR
set -euo pipefail
build=$1
. "$(dirname "$0")/../support/facility.sh"
command -v appstreamcli >/dev/null || missing appstreamcli "appstreamcli (scripts/install-deps installs appstream)"

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-metainfo.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
for part in packaging/share apps/vorn-share; do
  cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$build/$part/cmake_install.cmake" >/dev/null
done
metainfo=$prefix/share/metainfo/ai.quintrel.VornMac.share.metainfo.xml
[ -f "$metainfo" ] || { echo "FAIL: not installed: share/metainfo/${metainfo##*/}"; exit 1; }

appstreamcli validate --no-net "$metainfo"
# The whole installed tree, as a catalog is composed from it: metainfo and desktop entries
# together.
appstreamcli validate-tree --no-net "$work"

binary=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo")
[ "$binary" = vorn-share ] || { echo "FAIL: the metainfo provides '$binary', not vorn-share"; exit 1; }
[ -x "$prefix/bin/$binary" ] || { echo "FAIL: the provided command bin/$binary is not installed"; exit 1; }
