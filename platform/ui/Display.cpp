#include "platform/ui/Display.h"

#include "platform/i18n/Catalog.h"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

#include "platform/posix/FileDescriptor.h"

namespace vorn {

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// What connecting to the Unix socket at `path` says (abstract when `path` starts with '@');
// nothing when nobody serves it.
std::optional<std::string> connectingSays(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return path + ": the name is too long";
    path.copy(address.sun_path, path.size());
    socklen_t length = sizeof address;
    if (path.front() == '@') {
        address.sun_path[0] = '\0';
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    }
    const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return std::string("no socket can be made: ") + std::strerror(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0)
        return path + " takes connections, yet the toolkit did not open the display";
    if (errno == ENOENT || errno == ECONNREFUSED)
        return std::nullopt;
    return "connecting to " + path + " fails: " + std::strerror(errno);
}

// Why the display named could not be opened; empty when nobody serves it.
std::string whyNotOpened()
{
    std::string variable = "WAYLAND_DISPLAY";
    std::vector<std::string> sockets;
    if (isSet("WAYLAND_DISPLAY")) {
        std::string name = std::getenv("WAYLAND_DISPLAY");
        if (name.front() != '/' && isSet("XDG_RUNTIME_DIR"))
            name = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + name;
        sockets = {name};
    } else {
        const std::string display = std::getenv("DISPLAY");
        variable = "DISPLAY " + display;
        // ":N" or ":N.S" is a local X server, at an abstract socket and a file of that name;
        // another form goes over the network, which is not probed here.
        if (display.front() != ':')
            return variable + ": the toolkit did not open it";
        const std::string socket = "/tmp/.X11-unix/X" + display.substr(1, display.find('.') - 1);
        sockets = {"@" + socket, socket};
    }
    std::string said;
    for (const std::string& socket : sockets) {
        if (auto says = connectingSays(socket))
            said += (said.empty() ? "" : "; ") + *says;
    }
    return said.empty() ? said : variable + ": " + said;
}

void onActivate(GApplication*, gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

Result<void> openDisplay()
{
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY"))
        return Failure("");
    // GTK would set the locale from the environment once more, and so lose the language that
    // LANGUAGE alone chose: the texts that follow, the sheet's included, would be English.
    useEnvironmentLocale();
    gtk_disable_setlocale();
    if (!gtk_init_check())
        return Failure(whyNotOpened());
    return {};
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

void showWindowIcon(const std::string& iconName)
{
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        return;
    // Not in the frame's own handlers: GDK sends the window's map to the X server only after
    // them, and the icon would hold it back. A moment later, once the server has it.
    g_timeout_add_full(
        G_PRIORITY_LOW, 100,
        [](gpointer name) -> gboolean {
            const char* icon = static_cast<const char*>(name);
            gtk_window_set_default_icon_name(icon);
            GList* windows = gtk_window_list_toplevels();
            for (GList* each = windows; each; each = each->next)
                gtk_window_set_icon_name(GTK_WINDOW(each->data), icon);
            g_list_free(windows);
            return G_SOURCE_REMOVE;
        },
        g_strdup(iconName.c_str()), g_free);
#else
    (void)iconName;
#endif
}

void quitGtkApplication()
{
    if (GApplication* application = g_application_get_default())
        g_application_quit(application);
}

}  // namespace vorn
