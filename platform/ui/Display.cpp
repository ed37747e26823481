#include "platform/ui/Display.h"

#include "platform/i18n/Catalog.h"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace vorn {

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

void onActivate(GApplication*, gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

bool openDisplay()
{
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY"))
        return false;
    // GTK would set the locale from the environment once more, and so lose the language that
    // LANGUAGE alone chose: the texts that follow, the sheet's included, would be English.
    useEnvironmentLocale();
    gtk_disable_setlocale();
    return gtk_init_check();
}

void prepareFonts()
{
    FcInit();
}

int runGtkApplication(const std::string& applicationId, std::function<void()> activate)
{
    // Not unique: a second share must not be handed to the first one's process.
    GtkApplication* application = gtk_application_new(applicationId.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), &activate);
    // The command line was read already; GApplication must not parse it again.
    int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);
    return status;
}

void quitGtkApplication()
{
    if (GApplication* application = g_application_get_default())
        g_application_quit(application);
}

}  // namespace vorn
