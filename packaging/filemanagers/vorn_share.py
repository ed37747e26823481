# Nautilus (through nautilus-python): "Share to Vorn" in the context menu of local files.
# The selected files go to one run, in the order of the selection.

from gi.repository import GLib, GObject, Nautilus

_TITLES = {"de": "An Vorn senden"}

def _title():
    for language in GLib.get_language_names():
        title = _TITLES.get(language.split("_")[0].split(".")[0])
        if title:
            return title
    return "Share to Vorn"

class VornShareMenu(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, files):
        paths = []
        for info in files:
            location = info.get_location()
            path = location.get_path() if location else None
            # Folders and files not on this machine can't be shared as one file.
            if not path or info.is_directory():
                return []
            paths.append(path)
        if not paths:
            return []
        item = Nautilus.MenuItem(name="VornShareMenu::share", label=_title(), icon="ai.quintrel.VornMac.share")
        item.connect("activate", self._share, paths)
        return [item]

    def get_background_items(self, *args):
        return []

    def _share(self, _item, paths):
        GLib.spawn_async(["vorn-share", *paths], flags=GLib.SpawnFlags.SEARCH_PATH)
