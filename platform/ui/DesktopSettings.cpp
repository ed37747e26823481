#include "platform/ui/DesktopSettings.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include <cmath>
#include <cstdlib>
#include <sstream>

#include <sys/stat.h>

namespace vorn {

namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

// GTK's setting and the key of the interface schema it follows, as GDK's Wayland backend pairs
// them; text scaling becomes the font resolution, as it does there.
struct Pairing {
    const char* property;
    const char* key;
};
constexpr Pairing kPairings[] = {
    {"gtk-theme-name", "gtk-theme"},
    {"gtk-icon-theme-name", "icon-theme"},
    {"gtk-cursor-theme-name", "cursor-theme"},
    {"gtk-cursor-theme-size", "cursor-size"},
    {"gtk-font-name", "font-name"},
    {"gtk-enable-animations", "enable-animations"},
    {"gtk-cursor-blink", "cursor-blink"},
};

constexpr double kBaseDpi = 96.0;

std::string valueText(GVariant* value)
{
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return g_variant_get_string(value, nullptr);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return std::to_string(g_variant_get_int32(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return g_variant_get_boolean(value) ? "true" : "false";
    return {};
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

std::string readDesktopSettings()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE) : nullptr;
    if (!schema)
        return {};
    GSettings* settings = g_settings_new(kInterfaceSchema);
    std::string text;
    for (const auto& pairing : kPairings) {
        if (!g_settings_schema_has_key(schema, pairing.key))
            continue;
        GVariant* value = g_settings_get_value(settings, pairing.key);
        if (auto shown = valueText(value); !shown.empty() && shown.find('\n') == std::string::npos)
            text += std::string(pairing.property) + "=" + shown + "\n";
        g_variant_unref(value);
    }
    if (g_settings_schema_has_key(schema, "text-scaling-factor")) {
        double factor = g_settings_get_double(settings, "text-scaling-factor");
        if (factor > 0 && factor < 10) {
            // GTK's font resolution is in 1/1024 dots per inch.
            text += "gtk-xft-dpi=" + std::to_string(std::lround(kBaseDpi * factor * 1024)) + "\n";
        }
    }
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return text;
}

void useSettingsHandedOver()
{
    // The memory backend: GTK's own settings lookups find the defaults, silently.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

void applyDesktopSettings(const std::string& settings)
{
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display))
        return;
    GtkSettings* gtkSettings = gtk_settings_get_for_display(display);
    std::istringstream lines(settings);
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string property = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(gtkSettings), property.c_str());
        if (!spec)
            continue;
        if (spec->value_type == G_TYPE_STRING)
            g_object_set(gtkSettings, property.c_str(), value.c_str(), nullptr);
        else if (spec->value_type == G_TYPE_INT)
            g_object_set(gtkSettings, property.c_str(), std::atoi(value.c_str()), nullptr);
        else if (spec->value_type == G_TYPE_BOOLEAN)
            g_object_set(gtkSettings, property.c_str(), value == "true", nullptr);
    }
#else
    (void)settings;
#endif
}

}  // namespace vorn
