#include "platform/ui/DesktopSettings.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include <cstdlib>
#include <sstream>

namespace vorn {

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
