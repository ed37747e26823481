#include "platform/ui/DesktopSettingsRead.h"

#include "platform/base/RuntimeLibrary.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string_view>

namespace vorn {

namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

// GIO's settings store, opened when the settings are read rather than linked: the terminal
// program, which starts the read for the window program, links GLib alone.
#define VORN_SETTINGS_FUNCTIONS(F)                                                                                               \
    F(defaultSource, g_settings_schema_source_get_default)                                                                       \
    F(lookup, g_settings_schema_source_lookup)                                                                                   \
    F(hasKey, g_settings_schema_has_key)                                                                                         \
    F(unrefSchema, g_settings_schema_unref)                                                                                      \
    F(newSettings, g_settings_new)                                                                                               \
    F(getValue, g_settings_get_value)                                                                                            \
    F(unref, g_object_unref)

struct SettingsFunctions {
    VORN_RUNTIME_FUNCTIONS(VORN_SETTINGS_FUNCTIONS)
};

const SettingsFunctions* settingsFunctions()
{
    return loadRuntimeFunctions<SettingsFunctions>({"libgio-2.0.so.0"}).value_or(nullptr);
}

// The keys of the interface schema that GDK's Wayland backend turns into GTK's settings.
constexpr const char* kKeys[] = {
    "gtk-theme", "icon-theme",          "cursor-theme",      "cursor-size",
    "font-name", "text-scaling-factor", "enable-animations", "cursor-blink",
};

// sd-bus for the portal, opened at run time as GIO is: a connection of GDBus costs its worker
// thread and took 8 to 20 ms to set up under load, sd-bus's a fraction of that.
#define VORN_PORTAL_FUNCTIONS(F)                                                                                                 \
    F(openUser, sd_bus_open_user)                                                                                                \
    F(closeUnref, sd_bus_close_unref)                                                                                            \
    F(newMethodCall, sd_bus_message_new_method_call)                                                                             \
    F(append, sd_bus_message_append)                                                                                             \
    F(setAutoStart, sd_bus_message_set_auto_start)                                                                               \
    F(call, sd_bus_call)                                                                                                         \
    F(enterContainer, sd_bus_message_enter_container)                                                                            \
    F(peekType, sd_bus_message_peek_type)                                                                                        \
    F(read, sd_bus_message_read)                                                                                                 \
    F(messageUnref, sd_bus_message_unref)                                                                                        \
    F(errorHasName, sd_bus_error_has_name)                                                                                       \
    F(errorFree, sd_bus_error_free)

struct PortalFunctions {
    VORN_RUNTIME_FUNCTIONS(VORN_PORTAL_FUNCTIONS)
};

// What the settings portal and GNOME call the dark and light preferences.
enum class ColorScheme { none, dark, light };

// The color-scheme in a portal's answer: 1 prefers dark, 2 light, 0 (or anything else)
// nothing. Older portals wrap the value in a variant of its own.
ColorScheme colorSchemeOf(const PortalFunctions& sd, sd_bus_message* reply)
{
    char type = 0;
    const char* contents = nullptr;
    while (sd.peekType(reply, &type, &contents) > 0 && type == SD_BUS_TYPE_VARIANT) {
        if (sd.enterContainer(reply, SD_BUS_TYPE_VARIANT, contents) < 0)
            return ColorScheme::none;
    }
    std::uint32_t number = 0;
    if (type != SD_BUS_TYPE_UINT32 || sd.read(reply, "u", &number) < 0)
        return ColorScheme::none;
    return number == 1 ? ColorScheme::dark : number == 2 ? ColorScheme::light : ColorScheme::none;
}

// The portal's color-scheme; nothing when no portal answers. A portal that is not running is
// not started for this: the bus answers at once that nobody has the name.
std::optional<ColorScheme> portalColorScheme()
{
    const PortalFunctions* sd = loadRuntimeFunctions<PortalFunctions>({"libsystemd.so.0"}).value_or(nullptr);
    sd_bus* bus = nullptr;
    if (!sd || sd->openUser(&bus) < 0)
        return std::nullopt;
    std::optional<ColorScheme> scheme;
    for (const char* method : {"ReadOne", "Read"}) {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        bool older = false;
        if (sd->newMethodCall(bus, &call, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.freedesktop.portal.Settings", method)
                >= 0
            && sd->append(call, "ss", "org.freedesktop.appearance", "color-scheme") >= 0 && sd->setAutoStart(call, 0) >= 0) {
            if (sd->call(bus, call, std::uint64_t {kPortalReplyMilliseconds} * 1000, &error, &reply) >= 0)
                scheme = colorSchemeOf(*sd, reply);
            else
                older = sd->errorHasName(&error, "org.freedesktop.DBus.Error.UnknownMethod") > 0;
        }
        sd->errorFree(&error);
        if (reply)
            sd->messageUnref(reply);
        if (call)
            sd->messageUnref(call);
        if (!older)
            break;
    }
    sd->closeUnref(bus);
    return scheme;
}

// GNOME's own key (GNOME 42 and later): 'default', 'prefer-dark' or 'prefer-light'.
ColorScheme gnomeColorScheme(const SettingsFunctions& gio, GSettings* settings, GSettingsSchema* schema)
{
    if (!gio.hasKey(schema, "color-scheme"))
        return ColorScheme::none;
    GVariant* value = gio.getValue(settings, "color-scheme");
    std::string_view name = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    ColorScheme scheme = name == "prefer-dark" ? ColorScheme::dark
        : name == "prefer-light"               ? ColorScheme::light
                                               : ColorScheme::none;
    g_variant_unref(value);
    return scheme;
}

bool isSet(const char* value)
{
    return value && *value;
}

// Whether the variable, a list of names split by `separator`, holds one of `names`.
bool listHolds(const char* list, char separator, std::initializer_list<std::string_view> names)
{
    std::istringstream entries(list);
    for (std::string entry; std::getline(entries, entry, separator);) {
        if (std::find(names.begin(), names.end(), entry) != names.end())
            return true;
    }
    return false;
}

// XDG_CURRENT_DESKTOP is a list of names separated by colons ("ubuntu:GNOME").
bool desktopIsGnome()
{
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    return isSet(desktops) && listHolds(desktops, ':', {"GNOME"});
}

// GDK_BACKEND is a list of backends to try, "*" standing for any.
bool backendsAllowWayland()
{
    const char* backends = std::getenv("GDK_BACKEND");
    return !isSet(backends) || listHolds(backends, ',', {"wayland", "*"});
}

}  // namespace

bool desktopSessionNamed()
{
    return isSet(std::getenv("XDG_CURRENT_DESKTOP"));
}

bool desktopSettingsApply()
{
    if (!backendsAllowWayland())
        return false;
    if (isSet(std::getenv("WAYLAND_SOCKET")))
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* name = std::getenv("WAYLAND_DISPLAY");
    std::string socket = isSet(name) ? name : "wayland-0";
    if (socket.front() != '/') {
        if (!isSet(runtime))
            return false;
        socket = std::string(runtime) + "/" + socket;
    }
    struct stat status { };
    return ::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

std::string readDesktopSettings(bool interfaceKeys)
{
    std::string text;
    // The portal speaks for the desktop wherever one runs (KDE's, GNOME's, others'). GNOME's
    // store is asked when none answers, on GNOME: loading GIO and opening the store cost the
    // window's start some 6 ms on X11, where nothing else is read from it.
    std::optional<ColorScheme> scheme = portalColorScheme();
    const bool readsStore = interfaceKeys || (!scheme && desktopIsGnome());
    const SettingsFunctions* gio = readsStore ? settingsFunctions() : nullptr;
    GSettingsSchemaSource* source = gio ? gio->defaultSource() : nullptr;
    GSettingsSchema* schema = source ? gio->lookup(source, kInterfaceSchema, TRUE) : nullptr;
    GSettings* settings = schema ? gio->newSettings(kInterfaceSchema) : nullptr;
    if (!scheme && settings && desktopIsGnome())
        scheme = gnomeColorScheme(*gio, settings, schema);
    for (const char* key : kKeys) {
        if (!interfaceKeys || !settings || !gio->hasKey(schema, key))
            continue;
        GVariant* value = gio->getValue(settings, key);
        // GVariant's text form writes a line break in a string as an escape.
        char* printed = g_variant_print(value, TRUE);
        text += std::string(key) + "=" + printed + "\n";
        g_free(printed);
        g_variant_unref(value);
    }
    if (scheme == ColorScheme::dark)
        text += std::string(kPreferDarkSetting) + "=true\n";
    if (settings)
        gio->unref(settings);
    if (schema)
        gio->unrefSchema(schema);
    return text;
}

}  // namespace vorn
