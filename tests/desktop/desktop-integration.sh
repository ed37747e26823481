#!/usr/bin/env bash
# Installs the share tool's desktop files into a clean prefix and checks them as a desktop
# would use them:
#  - with no default set anywhere, GIO and xdg-mime name no opener from this project for the
#    kinds of file the tool shares (a double-click must never upload a file);
#  - desktop-file-validate accepts the desktop entry; Nemo's action and Dolphin's service menu
#    hold what their loaders require; nautilus-python loads the Nautilus extension;
#  - several selected files become one run each, with names that need quoting.
#
#   desktop-integration.sh BUILD_DIR NAUTILUS_LOADER
set -euo pipefail
build=$1
nautilus_loader=$2
. "$(dirname "$0")/../support/facility.sh"

for tool in gio update-desktop-database desktop-file-validate xdg-mime; do
  command -v "$tool" >/dev/null || missing "$tool" "$tool (scripts/install-deps installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-desktop.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$build/packaging/share/cmake_install.cmake" >/dev/null
share=$prefix/share
entry=$share/applications/ai.quintrel.VornMac.share.desktop
servicemenu=$share/kio/servicemenus/ai.quintrel.VornMac.share.desktop
nemo_action=$share/nemo/actions/vorn-share.nemo_action
nautilus_extension=$share/nautilus-python/extensions/vorn_share.py
for file in "$entry" "$servicemenu" "$nemo_action" "$nautilus_extension"; do
  [ -f "$file" ] || fail "not installed: ${file#"$prefix"/}"
done
[ -x "$servicemenu" ] || fail "KIO runs service menus only from executable files"

# A desktop with nothing but this prefix and the system's MIME database: no user defaults, no
# other applications that could hide a default of ours.
update-desktop-database "$share/applications"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_DATA_DIRS=$share:/usr/share
export XDG_CONFIG_DIRS=$work/etc-xdg XDG_CURRENT_DESKTOP=GNOME HOME=$work/home
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CONFIG_DIRS" "$HOME"
# GIO passes over an entry whose command is not on PATH: the installed one is.
export PATH=$prefix/bin:$PATH
types=(text/plain application/pdf image/png image/jpeg audio/ogg audio/mpeg video/mp4
       application/zip application/octet-stream text/html)
for type in "${types[@]}"; do
  answer=$(gio mime "$type" 2>&1)
  case $answer in
    *ai.quintrel*) fail "gio mime $type names this project's entry: $answer" ;;
  esac
  default=$(xdg-mime query default "$type" 2>/dev/null || true)
  case $default in
    *ai.quintrel*) fail "xdg-mime names $default as default for $type" ;;
  esac
done
grep -q '^MimeType=' "$entry" && fail "the desktop entry declares file types"

desktop-file-validate "$entry" || fail "desktop-file-validate rejects the desktop entry"

# Runs are recorded by a stand-in vorn-share first on PATH: one line per run, its arguments
# separated by "|".
fake=$work/bin
mkdir -p "$fake"
runs=$work/runs
cat >"$fake/vorn-share" <<FAKE
#!/bin/sh
( IFS='|'; printf '%s\n' "\$*" ) >>"$runs"
FAKE
chmod +x "$fake/vorn-share"
export PATH=$fake:$PATH

files=("$work/a report.pdf" "$work/it's \"quoted\" \$HOME.txt" "$work/plain.png")
touch "${files[@]}"
expected=$(printf '%s\n' "${files[@]}")

# The desktop entry, launched with three files the way GIO launches it: one run each.
: >"$runs"
gio launch "$entry" "${files[@]}" >/dev/null 2>&1 || fail "gio launch failed"
for _ in $(seq 50); do [ "$(wc -l <"$runs")" -ge 3 ] && break; sleep 0.1; done
# %u hands each run one file:// URI.
sorted_runs=$(/usr/bin/python3 -c 'import sys, urllib.parse
for line in sys.stdin:
    print(urllib.parse.unquote(line.rstrip("\n").removeprefix("file://")))' <"$runs" | sort)
[ "$sorted_runs" = "$(printf '%s\n' "${files[@]}" | sort)" ] || fail "desktop entry runs: $(cat "$runs")"

# Nemo: what its loader requires (GKeyFile group "Nemo Action" with Name, Exec and Extensions),
# then the command it spawns for a selection, built as Nemo builds it: each path with its
# double quotes escaped and put in double quotes (Quote=double), joined by spaces in place of
# %F, the line split by g_shell_parse_argv.
: >"$runs"
/usr/bin/python3 - "$nemo_action" "${files[@]}" <<'PY' || fail "Nemo's action"
import subprocess, sys
from gi.repository import GLib
path, files = sys.argv[1], sys.argv[2:]
keys = GLib.KeyFile()
keys.load_from_file(path, GLib.KeyFileFlags.NONE)
group = "Nemo Action"
for key in ("Name", "Exec", "Extensions", "Selection"):
    assert keys.get_string(group, key), key
assert keys.get_string(group, "Selection").lower() in ("notnone", "any", "m"), "must take several files"
assert keys.get_string(group, "Quote") == "double"
exec_line = keys.get_string(group, "Exec")
assert exec_line.count("%F") == 1
quoted = " ".join('"' + f.replace('"', '\\"') + '"' for f in files)
ok, argv = GLib.shell_parse_argv(exec_line.replace("%F", quoted))
subprocess.run(argv, check=True)
PY
[ "$(cat "$runs")" = "$expected" ] || fail "Nemo action runs: $(cat "$runs")"

# Dolphin: KIO's loader takes a service menu of Type=Service for KonqPopupMenu/Plugin whose
# listed actions each have a group with Name and Exec; %u makes KIO start one run per file.
/usr/bin/python3 - "$servicemenu" <<'PY' || fail "Dolphin's service menu"
import sys
from gi.repository import GLib
keys = GLib.KeyFile()
keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
main = "Desktop Entry"
assert keys.get_string(main, "Type") == "Service"
assert "KonqPopupMenu/Plugin" in keys.get_string_list(main, "X-KDE-ServiceTypes")
assert keys.get_string_list(main, "MimeType")
actions = [a for a in keys.get_string_list(main, "Actions") if a]
assert actions
for action in actions:
    group = "Desktop Action " + action
    assert keys.get_locale_string(group, "Name", None)
    ok, argv = GLib.shell_parse_argv(keys.get_string(group, "Exec"))
    assert argv == ["vorn-share", "%u"], argv
PY

# Nautilus: nautilus-python imports the module and asks its MenuProvider for the items of a
# selection; activating the item runs the tool once per file. Folders get no item.
: >"$runs"
if /usr/bin/python3 -c 'import gi; gi.require_version("Nautilus", "4.0")' 2>/dev/null; then
  /usr/bin/python3 "$nautilus_loader" "$nautilus_extension" "${files[@]}" || fail "Nautilus extension"
  for _ in $(seq 50); do [ "$(wc -l <"$runs")" -ge 3 ] && break; sleep 0.1; done
  [ "$(sort "$runs")" = "$(printf '%s\n' "${files[@]}" | sort)" ] || fail "Nautilus runs: $(cat "$runs")"
elif may_skip_without python3-nautilus; then
  echo "may skip the Nautilus extension without python3-nautilus"
else
  fail "the Nautilus extension needs python3-nautilus (scripts/install-deps installs it; VORN_TEST_MAY_SKIP=python3-nautilus lets it go without)"
fi

[ "$failures" -eq 0 ] || exit 1
echo "desktop integration: all checks passed"
