#include "platform/ui/DesktopSettingsRead.h"

#include "platform/base/RuntimeLibrary.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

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
    for (const char* key : kKeys) {
        if (!gio->hasKey(schema, key))
            continue;
        GVariant* value = gio->getValue(settings, key);
        // GVariant's text form writes a line break in a string as an escape.
        char* printed = g_variant_print(value, TRUE);
        text += std::string(key) + "=" + printed + "\n";
        g_free(printed);
        g_variant_unref(value);
    }
    gio->unref(settings);
    gio->unrefSchema(schema);
    return text;
}

}  // namespace vorn
