#include "platform/ui/DesktopSettingsRead.h"

#include "platform/base/RuntimeLibrary.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace vorn {

namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

// GIO's settings store, opened when the settings are read rather than linked: the terminal
// program, which starts the read for the window program, links GLib alone.
struct SettingsFunctions {
    decltype(&g_settings_schema_source_get_default) defaultSource = nullptr;
    decltype(&g_settings_schema_source_lookup) lookup = nullptr;
    decltype(&g_settings_schema_has_key) hasKey = nullptr;
    decltype(&g_settings_schema_unref) unrefSchema = nullptr;
    decltype(&g_settings_new) newSettings = nullptr;
    decltype(&g_settings_get_value) getValue = nullptr;
    decltype(&g_settings_get_double) getDouble = nullptr;
    decltype(&g_object_unref) unref = nullptr;
};

const SettingsFunctions* settingsFunctions()
{
    static const SettingsFunctions* loaded = []() -> const SettingsFunctions* {
        void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!gio)
            return nullptr;
        static SettingsFunctions functions;
        const bool complete = resolveFunction(gio, functions.defaultSource, "g_settings_schema_source_get_default")
            && resolveFunction(gio, functions.lookup, "g_settings_schema_source_lookup")
            && resolveFunction(gio, functions.hasKey, "g_settings_schema_has_key")
            && resolveFunction(gio, functions.unrefSchema, "g_settings_schema_unref")
            && resolveFunction(gio, functions.newSettings, "g_settings_new")
            && resolveFunction(gio, functions.getValue, "g_settings_get_value")
            && resolveFunction(gio, functions.getDouble, "g_settings_get_double")
            && resolveFunction(gio, functions.unref, "g_object_unref");
        return complete ? &functions : nullptr;
    }();
    return loaded;
}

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
    const SettingsFunctions* gio = settingsFunctions();
    if (!gio)
        return {};
    GSettingsSchemaSource* source = gio->defaultSource();
    GSettingsSchema* schema = source ? gio->lookup(source, kInterfaceSchema, TRUE) : nullptr;
    if (!schema)
        return {};
    GSettings* settings = gio->newSettings(kInterfaceSchema);
    std::string text;
    for (const auto& pairing : kPairings) {
        if (!gio->hasKey(schema, pairing.key))
            continue;
        GVariant* value = gio->getValue(settings, pairing.key);
        if (auto shown = valueText(value); !shown.empty() && shown.find('\n') == std::string::npos)
            text += std::string(pairing.property) + "=" + shown + "\n";
        g_variant_unref(value);
    }
    if (gio->hasKey(schema, "text-scaling-factor")) {
        double factor = gio->getDouble(settings, "text-scaling-factor");
        if (factor > 0 && factor < 10) {
            // GTK's font resolution is in 1/1024 dots per inch.
            text += "gtk-xft-dpi=" + std::to_string(std::lround(kBaseDpi * factor * 1024)) + "\n";
        }
    }
    gio->unref(settings);
    gio->unrefSchema(schema);
    return text;
}

}  // namespace vorn
