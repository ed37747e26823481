#include "platform/ui/DesktopSettingsRead.h"

#include "platform/base/RuntimeLibrary.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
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
    F(unref, g_object_unref)                                                                                                     \
    F(busGet, g_bus_get_sync)                                                                                                    \
    F(callSync, g_dbus_connection_call_sync)                                                                                     \
    F(remoteError, g_dbus_error_get_remote_error)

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

// What the settings portal and GNOME call the dark and light preferences.
enum class ColorScheme { none, dark, light };

// The portal's color-scheme: 1 prefers dark, 2 light, 0 (or anything else) nothing. Older
// portals answer Read alone, with the value in a variant of its own.
std::optional<ColorScheme> portalColorScheme(const SettingsFunctions& gio)
{
    GDBusConnection* bus = gio.busGet(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return std::nullopt;
    GVariant* reply = nullptr;
    for (const char* method : {"ReadOne", "Read"}) {
        GError* error = nullptr;
        reply = gio.callSync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                             "org.freedesktop.portal.Settings", method,
                             g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalReplyMilliseconds, nullptr, &error);
        if (reply)
            break;
        char* name = gio.remoteError(error);
        const bool older = name && std::string_view(name) == "org.freedesktop.DBus.Error.UnknownMethod";
        g_free(name);
        g_error_free(error);
        if (!older)
            break;
    }
    gio.unref(bus);
    if (!reply)
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    ColorScheme scheme = ColorScheme::none;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        guint32 number = g_variant_get_uint32(value);
        scheme = number == 1 ? ColorScheme::dark : number == 2 ? ColorScheme::light : ColorScheme::none;
    }
    g_variant_unref(value);
    return scheme;
}

// GNOME's own key (GNOME 42 and later): 'default', 'prefer-dark' or 'prefer-light'.
ColorScheme gnomeColorScheme(const SettingsFunctions& gio, GSettings* settings, GSettingsSchema* schema)
{
    if (!settings || !gio.hasKey(schema, "color-scheme"))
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

// GDK_BACKEND is a list of backends to try, "*" standing for any.
bool backendsAllowWayland()
{
    const char* backends = std::getenv("GDK_BACKEND");
    if (!isSet(backends))
        return true;
    std::istringstream list(backends);
    for (std::string backend; std::getline(list, backend, ',');) {
        if (backend == "wayland" || backend == "*")
            return true;
    }
    return false;
}

}  // namespace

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
    const SettingsFunctions* gio = settingsFunctions();
    if (!gio)
        return {};
    std::string text;
    // The portal speaks for the desktop wherever one runs (KDE's, GNOME's, others'); GNOME's
    // store is asked only when none answers.
    std::optional<ColorScheme> scheme = portalColorScheme(*gio);
    GSettingsSchemaSource* source = gio->defaultSource();
    GSettingsSchema* schema = source ? gio->lookup(source, kInterfaceSchema, TRUE) : nullptr;
    GSettings* settings = schema ? gio->newSettings(kInterfaceSchema) : nullptr;
    if (!scheme)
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
