#include "platform/ui/DesktopSettings.h"
#include "platform/ui/DesktopSettingsRead.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <sstream>

namespace vorn {

namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

// Whether the settings handed over ask for the dark style.
bool prefersDark = false;

}  // namespace

void useSettingsHandedOver()
{
    // The memory backend: GTK's own settings lookups find what was handed over, else the
    // defaults, silently.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

void applyDesktopSettings(const std::string& settings)
{
    useSettingsHandedOver();
    prefersDark = settings.find(std::string(kPreferDarkSetting) + "=true\n") != std::string::npos;
    if (settings.empty())
        return;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE) : nullptr;
    if (!schema)
        return;
    // Written into this process's memory backend, where GDK reads them when it opens the display:
    // set afterwards, each would reload the theme, the icons or the fonts GTK had just loaded.
    GSettings* store = g_settings_new(kInterfaceSchema);
    std::istringstream lines(settings);
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        if (!g_settings_schema_has_key(schema, key.c_str()))
            continue;
        GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(schema, key.c_str());
        GVariant* value = g_variant_parse(g_settings_schema_key_get_value_type(schemaKey), line.c_str() + equals + 1, nullptr,
                                          nullptr, nullptr);
        if (value && g_settings_schema_key_range_check(schemaKey, value))
            g_settings_set_value(store, key.c_str(), value);
        if (value)
            g_variant_unref(value);
        g_settings_schema_key_unref(schemaKey);
    }
    g_object_unref(store);
    g_settings_schema_unref(schema);
}

void applyStylePreference()
{
    // Set by the application, the preference outweighs what the X server's or the Wayland
    // backend's settings say; GTK 4.8 reads no color-scheme of its own.
    if (!prefersDark)
        return;
    if (GtkSettings* gtk = gtk_settings_get_default())
        g_object_set(gtk, kPreferDarkSetting, TRUE, nullptr);
}

}  // namespace vorn
