# A stand-in for the settings portal on the test's private session bus: it owns
# org.freedesktop.portal.Desktop and answers org.freedesktop.portal.Settings' ReadOne and Read
# for org.freedesktop.appearance color-scheme as a portal does (Read wraps the value in a
# variant of its own), with the number given. No portal backend runs without a desktop, so
# this one stands in for xdg-desktop-portal and its backend. Ready once it owns its name.
#
#   python3 settings-portal.py COLOR_SCHEME
import sys

from gi.repository import Gio, GLib

SCHEME = int(sys.argv[1])
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
    namespace, key = parameters.unpack()
    if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        return
    value = GLib.Variant("u", SCHEME)
    if method == "Read":
        value = GLib.Variant("v", value)
    invocation.return_value(GLib.Variant("(v)", (value,)))


def on_property(*_args):
    return GLib.Variant("u", 2)


loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
bus.register_object("/org/freedesktop/portal/desktop", node.interfaces[0], on_call, on_property, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, None, None)
loop.run()
