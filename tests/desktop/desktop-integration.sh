#!/usr/bin/env bash
# Installs the share tool's desktop files into a clean prefix and checks them as a desktop
# would use them:
#  - with no default set anywhere, GIO and xdg-mime name no opener from this project for the
#    kinds of file the tool shares (a double-click must never upload a file);
#  - desktop-file-validate accepts the desktop entry; Nemo's action and Dolphin's service menu
#    hold what their loaders require; nautilus-python loads the Nautilus extension;
#  - the entry, the actions and the window have one name ("Share to Vorn", German "An Vorn
#    senden") and one icon, installed in the hicolor theme;
#  - several selected files become one run with all of them, in the order of the selection,
#    names that need quoting included; Nemo offers its action only on files that are there.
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
nemo_condition=$share/nemo/actions/vorn-share-local-files
icon=ai.quintrel.VornMac.share
icons=("$share/icons/hicolor/scalable/apps/$icon.svg" "$share/icons/hicolor/48x48/apps/$icon.png")
for file in "$entry" "$servicemenu" "$nemo_action" "$nemo_condition" "$nautilus_extension" "${icons[@]}"; do
  [ -f "$file" ] || fail "not installed: ${file#"$prefix"/}"
done
[ -x "$servicemenu" ] || fail "KIO runs service menus only from executable files"
[ -x "$nemo_condition" ] || fail "Nemo runs its action's condition as a program"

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

# One name and one icon: the entry's, the actions' and the Nautilus extension's. The icon is
# found where a shell looks for it (GTK's icon theme over XDG_DATA_DIRS), at a menu's size and
# a launcher's; the window names it too (tests/e2e/ShareDesktopTest.cpp).
/usr/bin/python3 - "$entry" "$servicemenu" "$nemo_action" "$nautilus_extension" "$icon" <<'PY' || fail "names and icons"
import re, sys
from gi.repository import GLib
entry, servicemenu, nemo, extension, icon = sys.argv[1:]
names = {"": "Share to Vorn", "de": "An Vorn senden"}
for path, group, icon_key in ((entry, "Desktop Entry", "Icon"), (servicemenu, "Desktop Action shareToVorn", "Icon"),
                              (nemo, "Nemo Action", "Icon-Name")):
    keys = GLib.KeyFile()
    keys.load_from_file(path, GLib.KeyFileFlags.KEEP_TRANSLATIONS)
    for language, name in names.items():
        key = "Name[%s]" % language if language else "Name"
        assert keys.get_string(group, key) == name, (path, key, keys.get_string(group, key))
    assert keys.get_string(group, icon_key) == icon, (path, icon_key)
source = open(extension).read()
for name in names.values():
    assert '"%s"' % name in source, (extension, name)
assert 'icon="%s"' % icon in source, extension
PY
if /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "4.0")' 2>/dev/null; then
  /usr/bin/python3 - "$icon" <<'PY' || fail "the icon theme does not find the icon"
import sys
import gi
gi.require_version("Gtk", "4.0")
from gi.repository import Gtk
theme = Gtk.IconTheme()
theme.set_theme_name("hicolor")
assert theme.has_icon(sys.argv[1]), theme.get_search_path()
PY
fi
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

# What one run with all the files records.
one_run=$(IFS='|'; printf '%s\n' "${files[*]}")

# The desktop entry, launched with three files the way GIO launches it: one run with all of
# them, in the order given, as file:// URIs (%U).
: >"$runs"
gio launch "$entry" "${files[@]}" >/dev/null 2>&1 || fail "gio launch failed"
for _ in $(seq 50); do [ -s "$runs" ] && break; sleep 0.1; done
sleep 0.2
launched=$(/usr/bin/python3 -c 'import sys, urllib.parse
for line in sys.stdin:
    print("|".join(urllib.parse.unquote(uri.removeprefix("file://")) for uri in line.rstrip("\n").split("|")))' <"$runs")
[ "$launched" = "$one_run" ] || fail "desktop entry runs: $(cat "$runs")"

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
[ "$(cat "$runs")" = "$one_run" ] || fail "Nemo action runs: $(cat "$runs")"

# Nemo's condition: the program it names (in "<>": from the action's folder) gets the paths of
# the selection and passes only files that are there. A file in Nemo's Trash has no path, and
# the list ends at it: no paths at all.
/usr/bin/python3 - "$nemo_action" <<'PY' || fail "Nemo's condition"
import sys
from gi.repository import GLib
keys = GLib.KeyFile()
keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
assert keys.get_string_list("Nemo Action", "Conditions") == ["exec <vorn-share-local-files>"], \
    keys.get_string_list("Nemo Action", "Conditions")
PY
mkdir -p "$work/a folder"
condition_cases=(
  "0|three files|${files[0]}|${files[1]}|${files[2]}"
  "1|a file in the Trash (no path)"
  "1|a file removed since|${files[0]}|$work/gone.pdf"
  "1|a folder|$work/a folder"
)
for case in "${condition_cases[@]}"; do
  IFS='|' read -r -a fields <<<"$case"
  status=0
  "$nemo_condition" "${fields[@]:2}" || status=$?
  [ "$status" -eq "${fields[0]}" ] || fail "Nemo's condition for ${fields[1]}: $status"
done

# Dolphin: KIO's loader takes a service menu of Type=Service for KonqPopupMenu/Plugin whose
# listed actions each have a group with Name and Exec; %F makes KIO start one run with the
# paths of the whole selection, in its order.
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
    assert argv == ["vorn-share", "%F"], argv
PY

# Nautilus: nautilus-python imports the module and asks its MenuProvider for the items of a
# selection; activating the item runs the tool once with all the files. Folders get no item.
: >"$runs"
if /usr/bin/python3 -c 'import gi; gi.require_version("Nautilus", "4.0")' 2>/dev/null; then
  /usr/bin/python3 "$nautilus_loader" "$nautilus_extension" "${files[@]}" || fail "Nautilus extension"
  for _ in $(seq 50); do [ -s "$runs" ] && break; sleep 0.1; done
  sleep 0.2
  [ "$(cat "$runs")" = "$one_run" ] || fail "Nautilus runs: $(cat "$runs")"
elif may_skip_without python3-nautilus; then
  echo "may skip the Nautilus extension without python3-nautilus"
else
  fail "the Nautilus extension needs python3-nautilus (scripts/install-deps installs it; VORN_TEST_MAY_SKIP=python3-nautilus lets it go without)"
fi

[ "$failures" -eq 0 ] || exit 1
echo "desktop integration: all checks passed"
