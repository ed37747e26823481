# Loads a nautilus-python extension as Nautilus does (imports the module, makes each
# MenuProvider) and asks it for the context-menu items of a selection, with file infos that
# answer as Nautilus's do. Activates the one item for the given files; a folder gets none.
#
#   python3 nautilus-load.py EXTENSION FILE...
import importlib.util
import sys

import gi

gi.require_version("Nautilus", "4.0")
from gi.repository import Gio, GLib, GObject, Nautilus  # noqa: E402


class FileInfo(GObject.GObject, Nautilus.FileInfo):
    def __init__(self, path, directory=False):
        super().__init__()
        self._file = Gio.File.new_for_path(path)
        self._directory = directory

    def do_get_location(self):
        return self._file

    def do_is_directory(self):
        return self._directory


spec = importlib.util.spec_from_file_location("extension", sys.argv[1])
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)
providers = [cls() for cls in vars(module).values()
             if isinstance(cls, type) and issubclass(cls, Nautilus.MenuProvider) and cls is not Nautilus.MenuProvider]
assert len(providers) == 1, providers
provider = providers[0]

assert provider.get_file_items([FileInfo("/tmp", directory=True)]) == [], "a folder can't be shared"
items = provider.get_file_items([FileInfo(path) for path in sys.argv[2:]])
assert len(items) == 1, items
assert items[0].props.label
items[0].activate()
# The runs are started asynchronously; let their child watches run.
context = GLib.MainContext.default()
while context.pending():
    context.iteration(False)
